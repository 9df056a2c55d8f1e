// IPTC-NAA datasets as the 1028 resource holds them: 0x1C, record, dataset, length
// (15 bits, or an extended length of up to four bytes), data.

#include "codecs/io/byte_reader.h"
#include "codecs/psd/psd.h"

namespace px {

void ParseIptcRecords(std::span<const uint8_t> data, TPxIPTCInfoList& out) {
  out.records.clear();
  out.userChanged = false;
  size_t i = 0;
  // Parsing stops at the first byte that is not the 0x1C tag or when fewer than five header bytes
  // remain, so trailing padding ends the list quietly.
  while (i + 5 <= data.size() && data[i] == 0x1C) {
    TPxIPTCRecord r;
    r.record = data[i + 1];
    r.dataset = data[i + 2];
    uint64_t length = LoadU16BE(&data[i + 3]);
    i += 5;
    // With the top bit set, the low 15 bits count the length bytes that follow; more than 8 could
    // not fit in 64 bits.
    if (length & 0x8000) {
      const size_t lengthBytes = length & 0x7FFF;
      if (lengthBytes > 8 || i + lengthBytes > data.size()) break;
      length = 0;
      for (size_t k = 0; k < lengthBytes; ++k) length = length << 8 | data[i + k];
      i += lengthBytes;
    }
    // Compared with what is left rather than by adding to i, so the check itself cannot overflow.
    if (length > data.size() - i) break;
    r.data.assign(data.begin() + static_cast<ptrdiff_t>(i), data.begin() + static_cast<ptrdiff_t>(i + length));
    i += static_cast<size_t>(length);
    out.records.push_back(std::move(r));
  }
}

std::vector<uint8_t> SerializeIptcRecords(const TPxIPTCInfoList& records) {
  std::vector<uint8_t> out;
  for (const TPxIPTCRecord& r : records.records) {
    out.insert(out.end(), {0x1C, r.record, r.dataset});
    const uint64_t n = r.data.size();
    if (n < 0x8000) {
      out.insert(out.end(), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
      // Lengths from 0x8000 take the extended form with four length bytes: 40000 is written 80 04
      // 00 00 9C 40.
      out.insert(out.end(), {0x80, 0x04, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out;
}

}  // namespace px
