/*
 * Reads and writes IPTC records, either bare or inside a Photoshop APP13 payload of 8BIM
 * resources. ParseIptc finds the IPTC resource by a byte search instead of walking the resources,
 * then reads 0x1C-tagged records up to the first one that does not fit. The writers walk the
 * resource list with Resources: ReplaceIptcInApp13 copies each resource into a fresh payload
 * through AppendResource and swaps in records built by AppendRecords. SetApp13Resolution
 * overwrites resolution bytes in place.
 */
#include "codecs/metadata/iptc.h"

#include <algorithm>
#include <cstring>

#include "codecs/io/byte_reader.h"

namespace px {

namespace {

constexpr char kPhotoshop[] = "Photoshop 3.0";  // 13 characters, then a zero byte
constexpr uint8_t kIptcResource[] = {'8', 'B', 'I', 'M', 0x04, 0x04};

bool StartsWithPhotoshop(std::span<const uint8_t> p) {
  return p.size() >= 13 && std::memcmp(p.data(), kPhotoshop, 13) == 0;
}

void PutU32BE(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x >> 24);
  v[at + 1] = uint8_t(x >> 16);
  v[at + 2] = uint8_t(x >> 8);
  v[at + 3] = uint8_t(x);
}

// One Photoshop image resource inside an APP13 payload.
struct Resource {
  uint16_t id = 0;
  std::vector<uint8_t> name;  // Pascal string as stored, with its padding
  size_t dataAt = 0;          // offset of the data in the payload
  uint32_t size = 0;
};

// The resources after the "Photoshop 3.0" header; stops at the first damaged one.
std::vector<Resource> Resources(std::span<const uint8_t> p) {
  std::vector<Resource> out;
  // Offset 14 skips "Photoshop 3.0" and its zero byte; 12 bytes is the smallest resource head:
  // signature, id, a two-byte empty name and the size.
  size_t at = 14;
  while (at + 12 <= p.size() && std::memcmp(p.data() + at, "8BIM", 4) == 0) {
    Resource r;
    r.id = LoadU16BE(p.data() + at + 4);
    const size_t nameLen = p[at + 6];
    // Example: a 3-character name takes 1 + 3 = 4 bytes, and a 4-character one takes 1 + 4 plus a
    // pad byte, 6.
    const size_t namePadded = (nameLen + 2) & ~size_t{1};  // length byte and name, padded to even
    if (at + 6 + namePadded + 4 > p.size()) break;
    r.name.assign(p.begin() + static_cast<std::ptrdiff_t>(at + 6), p.begin() + static_cast<std::ptrdiff_t>(at + 6 + namePadded));
    r.size = LoadU32BE(p.data() + at + 6 + namePadded);
    r.dataAt = at + 6 + namePadded + 4;
    // Comparing against the bytes left, not adding to the offset, keeps a size near 2^32 from
    // wrapping.
    if (r.size > p.size() - r.dataAt) break;
    out.push_back(r);
    // Data is padded to an even length too, so an odd size skips one more byte.
    at = r.dataAt + r.size + (r.size & 1);
  }
  return out;
}

void AppendResource(std::vector<uint8_t>& out, uint16_t id, std::span<const uint8_t> name,
                    std::span<const uint8_t> data) {
  out.insert(out.end(), {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id)});
  // An empty name is written as a zero length byte and its pad byte.
  if (name.empty()) out.insert(out.end(), {0, 0});
  else out.insert(out.end(), name.begin(), name.end());
  const size_t sizeAt = out.size();
  out.resize(out.size() + 4);
  PutU32BE(out, sizeAt, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

// Records only, unpadded; the length of what was written.
size_t AppendRecords(const TPxIPTCInfoList& list, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  for (const auto& r : list.records) {
    // Empty records and dataset 2:0 are left out, and nothing writes a 2:0 in their place.
    if (r.data.empty() || (r.record == 2 && r.dataset == 0)) continue;
    out.insert(out.end(), {0x1C, r.record, r.dataset});
    const size_t n = r.data.size();
    // Lengths below 32768 fit two bytes with the top bit clear; larger ones take the extended form
    // with four length bytes, e.g. 40000 gives 80 04 00 00 9C 40.
    if (n < 32768) {
      out.insert(out.end(), {uint8_t(n >> 8), uint8_t(n)});
    } else {
      out.insert(out.end(), {0x80, 0x04, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    }
    out.insert(out.end(), r.data.begin(), r.data.end());
  }
  return out.size() - start;
}

}  // namespace

bool ParseIptc(std::span<const uint8_t> payload, TPxIPTCInfoList& list) {
  list.records.clear();
  list.userChanged = false;
  if (payload.empty()) return false;
  size_t at = 0;
  if (StartsWithPhotoshop(payload)) {
    const auto it = std::search(payload.begin(), payload.end(), std::begin(kIptcResource), std::end(kIptcResource));
    if (it == payload.end()) return false;
    at = static_cast<size_t>(it - payload.begin()) + sizeof kIptcResource;
  }
  while (at < payload.size() && payload[at] != 0x1C) ++at;
  while (at + 1 < payload.size() && payload[at + 1] == 0x1C) ++at;
  // Having skipped to the first 0x1C and then to the last of a run of them, each record needs five
  // header bytes: marker, record, dataset and a 16-bit length.
  while (at + 5 <= payload.size() && payload[at] == 0x1C) {
    TPxIPTCRecord r;
    r.record = payload[at + 1];
    r.dataset = payload[at + 2];
    uint64_t len = LoadU16BE(payload.data() + at + 3);
    at += 5;
    if (len & 0x8000) {
      // Extended form: the low bits count the bytes of the real length that follow.
      const size_t lenBytes = len & 0x7FFF;
      // Up to 8 length bytes fit the 64-bit len; a zero or larger count ends parsing and keeps the
      // records read so far.
      if (lenBytes == 0 || lenBytes > 8 || at + lenBytes > payload.size()) break;
      len = 0;
      for (size_t i = 0; i < lenBytes; ++i) len = len << 8 | payload[at + i];
      at += lenBytes;
    }
    // Truncated data ends parsing instead of failing it, so earlier records survive.
    if (len > payload.size() - at) break;
    r.data.assign(payload.begin() + static_cast<std::ptrdiff_t>(at), payload.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += static_cast<size_t>(len);
    list.records.push_back(std::move(r));
  }
  return !list.records.empty();
}

std::vector<uint8_t> BuildIptcRecords(const TPxIPTCInfoList& list) {
  std::vector<uint8_t> out;
  AppendRecords(list, out);
  if (out.size() & 1) out.push_back(0);
  return out;
}

std::vector<uint8_t> BuildIptcApp13(const TPxIPTCInfoList& list) {
  std::vector<uint8_t> records;
  AppendRecords(list, records);
  if (records.empty()) return {};
  std::vector<uint8_t> out(kPhotoshop, kPhotoshop + 14);  // with its zero byte
  AppendResource(out, 0x0404, {}, records);
  return out;
}

std::vector<uint8_t> ReplaceIptcInApp13(std::span<const uint8_t> payload, const TPxIPTCInfoList& list) {
  if (!StartsWithPhotoshop(payload)) return BuildIptcApp13(list);
  std::vector<uint8_t> records;
  AppendRecords(list, records);
  std::vector<uint8_t> out(kPhotoshop, kPhotoshop + 14);
  bool placed = false;
  for (const Resource& r : Resources(payload)) {
    if (r.id == 0x0404) {
      // Only the first IPTC resource is replaced, in its own position and with its name; later
      // ones are dropped, and with no records all of them go.
      if (!placed && !records.empty()) AppendResource(out, 0x0404, r.name, records);
      placed = true;
      continue;
    }
    AppendResource(out, r.id, r.name, payload.subspan(r.dataAt, r.size));
  }
  if (!placed && !records.empty()) AppendResource(out, 0x0404, {}, records);
  // A payload of just the 14-byte header holds no resources.
  return out.size() > 14 ? out : std::vector<uint8_t>{};
}

bool SetApp13Resolution(std::vector<uint8_t>& payload, int dpiX, int dpiY) {
  if (!StartsWithPhotoshop(payload)) return false;
  for (const Resource& r : Resources(payload)) {
    if (r.id != 0x03ED || r.size < 16) continue;
    uint8_t* d = payload.data() + r.dataAt;
    // The integer dpi, clamped to 0..32767, fills the upper 16 bits of a 16.16 fixed-point value
    // with a zero fraction; e.g. 300 becomes 01 2C 00 00.
    auto fixed = [](int dpi) { return static_cast<uint32_t>(std::clamp(dpi, 0, 32767)) << 16; };
    // Each value is followed by two 16-bit words of 1, horizontal first, then vertical.
    const uint8_t x[16] = {uint8_t(fixed(dpiX) >> 24), uint8_t(fixed(dpiX) >> 16), 0, 0, 0, 1, 0, 1,
                           uint8_t(fixed(dpiY) >> 24), uint8_t(fixed(dpiY) >> 16), 0, 0, 0, 1, 0, 1};
    // Only the first fitting resource is overwritten; the payload's length does not change.
    std::memcpy(d, x, 16);
    return true;
  }
  return false;
}

}  // namespace px
