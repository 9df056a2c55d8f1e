#pragma once
// Checked reading and plain writing of binary fields. Every read past the end of the
// input throws TPxDataError, so decoders are written as straight-line code.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codecs/io/errors.h"
#include "codecs/io/stream.h"

namespace px {

class TPxReader {
 public:
  explicit TPxReader(TPxStream& s) : s_(s) {}

  uint8_t u8() {
    uint8_t v;
    s_.ReadBuffer(&v, 1);
    return v;
  }
  uint16_t u16le() { uint8_t b[2]; get(b, 2); return static_cast<uint16_t>(b[0] | b[1] << 8); }
  uint16_t u16be() { uint8_t b[2]; get(b, 2); return static_cast<uint16_t>(b[1] | b[0] << 8); }
  uint32_t u32le() { uint8_t b[4]; get(b, 4); return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }
  uint32_t u32be() { uint8_t b[4]; get(b, 4); return b[3] | b[2] << 8 | b[1] << 16 | static_cast<uint32_t>(b[0]) << 24; }
  int16_t i16le() { return static_cast<int16_t>(u16le()); }
  int16_t i16be() { return static_cast<int16_t>(u16be()); }
  int32_t i32le() { return static_cast<int32_t>(u32le()); }
  int32_t i32be() { return static_cast<int32_t>(u32be()); }
  uint16_t u16(bool bigEndian) { return bigEndian ? u16be() : u16le(); }
  uint32_t u32(bool bigEndian) { return bigEndian ? u32be() : u32le(); }

  // Fills dst completely or throws.
  void bytes(std::span<uint8_t> dst) { get(dst.data(), dst.size()); }
  // Reads n bytes into a new buffer; n is checked against what is left before allocating.
  std::vector<uint8_t> bytes(uint64_t n) {
    need(n);
    std::vector<uint8_t> v(static_cast<size_t>(n));
    get(v.data(), v.size());
    return v;
  }
  // Reads up to dst.size() bytes, returning how many there were (for lenient tails).
  size_t some(std::span<uint8_t> dst) { return s_.Read(dst.data(), dst.size()); }
  std::string str(uint64_t n) {
    auto v = bytes(n);
    return std::string(v.begin(), v.end());
  }

  void skip(uint64_t n) {
    need(n);
    s_.Seek(s_.Position() + static_cast<int64_t>(n));
  }
  void seek(uint64_t pos) {
    if (pos > static_cast<uint64_t>(s_.Size())) throw TPxDataError("seek past the end of data");
    s_.Seek(static_cast<int64_t>(pos));
  }
  int64_t pos() const { return s_.Position(); }
  int64_t size() const { return s_.Size(); }
  int64_t remaining() const { return s_.Remaining(); }
  // Throws unless n more bytes are available.
  void need(uint64_t n) const {
    if (n > static_cast<uint64_t>(s_.Remaining())) throw TPxDataError("unexpected end of data");
  }
  TPxStream& stream() { return s_; }

 private:
  void get(void* dst, size_t n) { s_.ReadBuffer(dst, n); }
  TPxStream& s_;
};

// Little helpers for writers; all failures surface as TPxWriteError from the stream.
class TPxWriter {
 public:
  explicit TPxWriter(TPxStream& s) : s_(s) {}
  void u8(uint8_t v) { s_.Write(&v, 1); }
  void u16le(uint16_t v) { uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)}; s_.Write(b, 2); }
  void u16be(uint16_t v) { uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)}; s_.Write(b, 2); }
  void u32le(uint32_t v) { uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; s_.Write(b, 4); }
  void u32be(uint32_t v) { uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; s_.Write(b, 4); }
  void u16(uint16_t v, bool bigEndian) { bigEndian ? u16be(v) : u16le(v); }
  void u32(uint32_t v, bool bigEndian) { bigEndian ? u32be(v) : u32le(v); }
  void bytes(std::span<const uint8_t> b) { if (!b.empty()) s_.Write(b.data(), b.size()); }
  void str(std::string_view s) { if (!s.empty()) s_.Write(s.data(), s.size()); }
  void zeros(size_t n) { static const uint8_t z[64] = {}; while (n) { size_t k = n < 64 ? n : 64; s_.Write(z, k); n -= k; } }
  int64_t pos() const { return s_.Position(); }
  void seek(int64_t p) { s_.Seek(p); }
  TPxStream& stream() { return s_; }

 private:
  TPxStream& s_;
};

// Plain little/big-endian loads from bytes already checked to be there.
inline uint16_t LoadU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t LoadU16BE(const uint8_t* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }
inline uint32_t LoadU32LE(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
inline uint32_t LoadU32BE(const uint8_t* p) { return p[3] | p[2] << 8 | p[1] << 16 | static_cast<uint32_t>(p[0]) << 24; }

}  // namespace px
