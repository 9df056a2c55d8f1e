/*
 * Parses the TIFF container. The header fixes byte order and the classic or BigTIFF layout, Chain
 * walks the linked list of top-level directories, ReadDirectory decodes one directory's entries,
 * and the value readers fetch an entry's data from its inline field or from its offset. ReadHeader
 * must run first, because every multi-byte load and every count, offset and field width depends on
 * the bigEndian_ and bigTiff_ flags it sets. Offsets are relative to base_ and become stream
 * positions through Position, and the readers seek the shared stream themselves.
 */
#include "codecs/tiff/tiff_ifd.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecs/io/byte_reader.h"

namespace px::tiff {

// Bytes per value for type codes 0..18. Codes 0, 14, 15 and anything past 18 give 0, which
// ReadDirectory uses to drop the entry.
int TypeSize(uint16_t type) {
  static constexpr int kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

const Entry* Directory::Find(uint16_t tag) const {
  for (const auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

uint16_t TiffFile::U16(const uint8_t* p) const { return bigEndian_ ? LoadU16BE(p) : LoadU16LE(p); }
uint32_t TiffFile::U32(const uint8_t* p) const { return bigEndian_ ? LoadU32BE(p) : LoadU32LE(p); }
uint64_t TiffFile::U64(const uint8_t* p) const {
  // An 8-byte value is read as two 4-byte halves: the first half is the high one in big-endian
  // data, the second in little-endian data.
  const uint64_t a = U32(p), b = U32(p + 4);
  return bigEndian_ ? (a << 32 | b) : (b << 32 | a);
}

uint64_t TiffFile::Size() const {
  // Clamped at 0, so a base past the stream's end gives an empty file rather than a wrapped-around
  // size.
  const int64_t n = s_.Size() - base_;
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

bool TiffFile::ReadHeader() {
  s_.Seek(base_);
  TPxReader r(s_);
  uint8_t h[16] = {};
  // Only 8 bytes are read first, enough for a classic header (mark, version, 4-byte offset). A
  // BigTIFF header needs the next 8 bytes for its 8-byte offset, and bytes 4..7 of it are not
  // examined.
  r.bytes(std::span<uint8_t>(h, 8));
  if (h[0] == 'I' && h[1] == 'I') bigEndian_ = false;
  else if (h[0] == 'M' && h[1] == 'M') bigEndian_ = true;
  else return false;
  bigTiff_ = U16(h + 2) == 43;
  if (bigTiff_) {
    r.bytes(std::span<uint8_t>(h + 8, 8));
    first_ = U64(h + 8);
  } else {
    first_ = U32(h + 4);
  }
  return true;
}

std::vector<uint64_t> TiffFile::Chain(size_t stopAfter) {
  std::vector<uint64_t> chain;
  std::unordered_set<uint64_t> seen;
  // A directory cannot start inside the header. Offsets below 8 (16 for BigTIFF) therefore end the
  // chain, which also covers the 0 link that marks its end.
  const uint64_t headerSize = bigTiff_ ? 16 : 8;
  const uint64_t size = Size();
  uint64_t offset = first_;
  // The seen set stops loops: a link pointing back to any earlier directory fails the insert and
  // ends the walk.
  while (chain.size() < stopAfter && offset >= headerSize && offset < size && seen.insert(offset).second) {
    // Only the entry count and the link are needed to walk on.
    s_.Seek(Position(offset));
    TPxReader r(s_);
    uint8_t b[8];
    uint64_t count;
    try {
      if (bigTiff_) {
        r.bytes(std::span<uint8_t>(b, 8));
        count = U64(b);
      } else {
        r.bytes(std::span<uint8_t>(b, 2));
        count = U16(b);
      }
      if (count == 0) break;
      const uint64_t entrySize = bigTiff_ ? 20 : 12;
      // A count larger than the file could hold at 12 (or 20) bytes per entry ends the chain
      // before skip is asked to move that far. For example, a 1000-byte classic file allows at
      // most 83 entries.
      if (count > size / entrySize) break;
      r.skip(count * entrySize);
      // The offset is recorded only after its entries were skipped, so a directory cut off inside
      // its entry table is not listed.
      chain.push_back(offset);
      if (bigTiff_) {
        r.bytes(std::span<uint8_t>(b, 8));
        offset = U64(b);
      } else {
        r.bytes(std::span<uint8_t>(b, 4));
        offset = U32(b);
      }
    } catch (const TPxDataError&) {
      break;  // a directory or link cut off by the end of the data ends the chain
    }
  }
  return chain;
}

bool TiffFile::ReadDirectory(uint64_t offset, Directory& dir, uint64_t* next) {
  // dir is reset first, so a false return never leaves entries from an earlier call.
  dir = Directory{};
  dir.offset = offset;
  if (offset >= Size()) return false;
  s_.Seek(Position(offset));
  TPxReader r(s_);
  uint8_t b[20];
  uint64_t count;
  if (bigTiff_) {
    r.bytes(std::span<uint8_t>(b, 8));
    count = U64(b);
  } else {
    r.bytes(std::span<uint8_t>(b, 2));
    count = U16(b);
  }
  const uint64_t entrySize = bigTiff_ ? 20 : 12;
  // The 65535 limit also bounds the 8-byte BigTIFF count before it sizes the need check and the
  // reservation.
  if (count == 0 || count > 65535) return false;
  r.need(count * entrySize);
  dir.entries.reserve(static_cast<size_t>(count));
  const size_t fieldSize = bigTiff_ ? 8 : 4;
  for (uint64_t i = 0; i < count; ++i) {
    r.bytes(std::span<uint8_t>(b, entrySize));
    Entry e;
    e.tag = U16(b);
    e.type = U16(b + 2);
    e.count = bigTiff_ ? U64(b + 4) : U32(b + 4);
    const uint8_t* field = b + (bigTiff_ ? 12 : 8);
    std::memcpy(e.field, field, fieldSize);
    if (TypeSize(e.type) == 0) continue;  // unknown field type: the entry is skipped
    // A value is inline when it fits the 4-byte (8 in BigTIFF) field. For example, two SHORTs (4
    // bytes) are inline in classic TIFF, while three are not, and the field then holds their
    // offset.
    e.inlineValue = e.ByteSize() <= fieldSize && e.count <= fieldSize;
    e.offset = e.inlineValue ? 0 : (bigTiff_ ? U64(field) : U32(field));
    dir.entries.push_back(e);
  }
  if (next) {
    uint8_t link[8] = {};
    // A link cut short by the end of the data reads as 0, the end of the chain, instead of failing
    // the directory.
    const size_t got = r.some(std::span<uint8_t>(link, bigTiff_ ? 8 : 4));
    *next = got == (bigTiff_ ? 8u : 4u) ? (bigTiff_ ? U64(link) : U32(link)) : 0;
  }
  // A directory whose entries all have unknown types counts as unreadable.
  return !dir.entries.empty();
}

void TiffFile::CheckFits(const Entry& e, uint64_t bytes) const {
  // The test compares bytes against Size - offset, so offset + bytes is never formed and cannot
  // wrap. Inline values are already in memory and need no check.
  if (!e.inlineValue && (e.offset > Size() || bytes > Size() - e.offset))
    throw TPxDataError("tag value beyond the end of the file");
}

void TiffFile::ReadRaw(const Entry& e, uint64_t bytes, uint8_t* out) {
  if (e.inlineValue) {
    std::memcpy(out, e.field, static_cast<size_t>(bytes));
    return;
  }
  CheckFits(e, bytes);
  s_.Seek(Position(e.offset));
  s_.ReadBuffer(out, static_cast<size_t>(bytes));
}

std::vector<uint64_t> TiffFile::Integers(const Entry& e, uint64_t maxCount) {
  // Only up to maxCount values are read, so a huge count costs only what the caller asks for. The
  // byte total is checked against the file before the buffer is allocated.
  const uint64_t n = std::min(e.count, maxCount);
  const int size = TypeSize(e.type);
  CheckFits(e, n * static_cast<uint64_t>(size));
  std::vector<uint8_t> raw(static_cast<size_t>(n * static_cast<uint64_t>(size)));
  if (n) ReadRaw(e, raw.size(), raw.data());
  std::vector<uint64_t> out(static_cast<size_t>(n));
  const uint8_t* p = raw.data();
  for (uint64_t i = 0; i < n; ++i, p += size) {
    uint64_t v = 0;
    switch (e.type) {
      case kByte: case kAscii: case kUndefined: v = p[0]; break;
      case kSByte: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(p[0]))); break;
      case kShort: v = U16(p); break;
      case kSShort: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(U16(p)))); break;
      case kLong: case kIfd: v = U32(p); break;
      case kSLong: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(U32(p)))); break;
      case kLong8: case kSLong8: case kIfd8: v = U64(p); break;
      // Rationals give the truncated quotient, e.g. 300/4 gives 75 and 7/2 gives 3; a zero
      // denominator gives 0.
      case kRational: case kSRational: {
        const uint32_t den = U32(p + 4);
        v = den ? U32(p) / den : 0;
        break;
      }
      // FLOAT and DOUBLE values go through Real. Negative values, NaN and values beyond the 64-bit
      // range give 0.
      default: {
        const double d = Real(e, static_cast<size_t>(i));
        v = d > 0 && d < 1.8e19 ? static_cast<uint64_t>(d) : 0;
      }
    }
    out[static_cast<size_t>(i)] = v;
  }
  return out;
}

uint64_t TiffFile::Integer(const Entry& e, uint64_t fallback) {
  auto v = Integers(e, 1);
  return v.empty() ? fallback : v[0];
}

double TiffFile::Real(const Entry& e, size_t index) {
  // An index past the count gives 0 instead of reading beyond the value.
  if (index >= e.count) return 0;
  const int size = TypeSize(e.type);
  uint8_t p[8] = {};
  // A copy of the entry is aimed at the one value wanted, so only that value's bytes are read from
  // the file.
  Entry one = e;
  if (!e.inlineValue) {
    one.offset = e.offset + index * static_cast<uint64_t>(size);
    ReadRaw(one, static_cast<uint64_t>(size), p);
  } else {
    std::memcpy(p, e.field + index * static_cast<size_t>(size), static_cast<size_t>(size));
  }
  switch (e.type) {
    case kRational: {
      const uint32_t den = U32(p + 4);
      return den ? static_cast<double>(U32(p)) / den : 0.0;
    }
    case kSRational: {
      const int32_t den = static_cast<int32_t>(U32(p + 4));
      return den ? static_cast<double>(static_cast<int32_t>(U32(p))) / den : 0.0;
    }
    case kFloat: {
      const uint32_t bits = U32(p);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case kDouble: {
      const uint64_t bits = U64(p);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default: {
      // Integer types are decoded by Integers from a one-value inline entry holding these bytes.
      // Its result is read back as signed, so SBYTE, SSHORT and SLONG keep their sign.
      one.count = 1;
      one.inlineValue = true;
      std::memcpy(one.field, p, 8);
      return static_cast<double>(static_cast<int64_t>(Integers(one, 1)[0]));
    }
  }
}

std::vector<uint8_t> TiffFile::Bytes(const Entry& e, uint64_t maxBytes) {
  // ByteSize saturates at UINT64_MAX for absurd counts, so the minimum with maxBytes still gives a
  // bounded size.
  const uint64_t n = std::min(e.ByteSize(), maxBytes);
  CheckFits(e, n);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  if (n) ReadRaw(e, n, out.data());
  return out;
}

std::string TiffFile::Ascii(const Entry& e) {
  // At most 1 MiB is read, and the text ends at the first NUL. For example, the bytes a, b, c,
  // NUL, NUL give a three-letter string.
  auto bytes = Bytes(e, 1 << 20);
  std::string s(bytes.begin(), bytes.end());
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

}  // namespace px::tiff
