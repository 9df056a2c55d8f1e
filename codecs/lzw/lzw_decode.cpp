// LZW decoding. Every table entry is a string that was already written to the output,
// so an entry is kept as (offset, length) into the output and decoding a code is one copy
// from earlier output; no prefix chains are walked.

#include <algorithm>
#include <cstring>

#include "codecs/lzw/lzw.h"

namespace px {

namespace {

constexpr int kMaxWidth = 12;
constexpr uint32_t kTableSize = 1u << kMaxWidth;

inline uint64_t Load64LE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
inline uint64_t Load64BE(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// Codes packed from the least significant bit of each byte (GIF, old TIFF). Bits above
// `count_` may already hold the low bits of the next byte; a refill ORs the same bits.
class LsbCodeReader {
 public:
  explicit LsbCodeReader(std::span<const uint8_t> in) : p_(in.data()), end_(in.data() + in.size()) {}
  bool Next(int width, uint32_t& code) {
    if (count_ < width) {
      Refill();
      if (count_ < width) return false;
    }
    code = static_cast<uint32_t>(bits_) & ((1u << width) - 1);
    bits_ >>= width;
    count_ -= width;
    return true;
  }

 private:
  void Refill() {
    if (end_ - p_ >= 8) {
      bits_ |= Load64LE(p_) << count_;
      const int bytes = (63 - count_) >> 3;
      p_ += bytes;
      count_ += bytes * 8;
      return;
    }
    while (count_ <= 56 && p_ < end_) {
      bits_ |= static_cast<uint64_t>(*p_++) << count_;
      count_ += 8;
    }
  }
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Codes packed from the most significant bit (TIFF); the buffer is left-aligned.
class MsbCodeReader {
 public:
  explicit MsbCodeReader(std::span<const uint8_t> in) : p_(in.data()), end_(in.data() + in.size()) {}
  bool Next(int width, uint32_t& code) {
    if (count_ < width) {
      Refill();
      if (count_ < width) return false;
    }
    code = static_cast<uint32_t>(bits_ >> (64 - width));
    bits_ <<= width;
    count_ -= width;
    return true;
  }

 private:
  void Refill() {
    if (end_ - p_ >= 8) {
      bits_ |= Load64BE(p_) >> count_;
      const int bytes = (63 - count_) >> 3;
      p_ += bytes;
      count_ += bytes * 8;
      return;
    }
    while (count_ <= 56 && p_ < end_) {
      bits_ |= static_cast<uint64_t>(*p_++) << (56 - count_);
      count_ += 8;
    }
  }
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Copies an earlier stretch of the output forward. The bytes needed never overlap the
// destination. With `wide`, whole 8-byte words are moved: up to 7 bytes past n are
// written (the caller has room; later output overwrites them) and read (they lie below
// the end of the buffer, and only bytes below `src + n` matter).
inline void CopyEarlier(uint8_t* dst, const uint8_t* src, size_t n, bool wide) {
  if (wide) {
    for (size_t i = 0; i < n; i += 8) {
      uint64_t v;
      std::memcpy(&v, src + i, 8);
      std::memcpy(dst + i, &v, 8);
    }
  } else {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

template <class Reader>
TPxLzwResult Decode(std::span<const uint8_t> codes, const TPxLzwFlavor& flavor, std::span<uint8_t> out) {
  TPxLzwResult result;
  const int minCodeSize = flavor.minCodeSize;
  if (minCodeSize < 1 || minCodeSize > kMaxWidth - 1) {
    result.stop = TPxLzwStop::BadCode;
    return result;
  }
  const uint32_t clear = 1u << minCodeSize;
  const uint32_t endCode = clear + 1;
  const uint32_t early = flavor.earlyChange ? 1 : 0;

  // Entry e (> endCode) is the string of length[e] bytes at out[offset[e]].
  size_t offset[kTableSize];
  uint16_t length[kTableSize];
  Reader in(codes);
  uint8_t* const dst = out.data();
  const size_t cap = out.size();
  size_t pos = 0;
  int width = 0;
  uint32_t next = 0, growAt = 0;  // the width grows once `next` reaches growAt
  auto restart = [&] {
    width = minCodeSize + 1;
    next = clear + 2;
    growAt = (1u << width) - early;
  };
  restart();
  bool havePrev = false;  // false right after a clear: the next code adds no entry
  size_t prevPos = 0;
  uint32_t prevLen = 0;

  for (;;) {
    uint32_t code;
    if (!in.Next(width, code)) {
      result.stop = TPxLzwStop::EndOfInput;
      break;
    }
    const size_t start = pos;
    uint32_t len;
    if (code > endCode && code < next) {  // the common case: a string from the table
      len = length[code];
      const size_t n = std::min<size_t>(len, cap - pos);
      CopyEarlier(dst + pos, dst + offset[code], n, cap - pos >= n + 8);
      pos += n;
      if (n < len) {
        result.stop = TPxLzwStop::OutputFull;
        break;
      }
    } else if (code < clear) {
      if (pos == cap) {
        result.stop = TPxLzwStop::OutputFull;
        break;
      }
      dst[pos++] = static_cast<uint8_t>(code);  // literals above 255 (code sizes 9..11) keep their low byte
      len = 1;
    } else if (code == clear) {
      restart();
      havePrev = false;
      continue;
    } else if (code == endCode) {
      result.stop = TPxLzwStop::EndCode;
      break;
    } else if (havePrev && code == next) {
      // The entry this very code defines: the previous string plus its first byte.
      len = prevLen + 1;
      const size_t n = std::min<size_t>(len, cap - pos);
      CopyEarlier(dst + pos, dst + prevPos, std::min<size_t>(n, prevLen), cap - pos >= n + 8);
      if (n == len) dst[pos + prevLen] = dst[prevPos];
      pos += n;
      if (n < len) {
        result.stop = TPxLzwStop::OutputFull;
        break;
      }
    } else {
      result.stop = TPxLzwStop::BadCode;
      break;
    }
    // The new entry is the previous string extended by this string's first byte, which
    // sits right behind it in the output.
    if (havePrev && next < kTableSize) {
      offset[next] = prevPos;
      length[next] = static_cast<uint16_t>(prevLen + 1);
      if (++next >= growAt && width < kMaxWidth) {
        ++width;
        growAt = (1u << width) - early;
      }
    }
    havePrev = true;
    prevPos = start;
    prevLen = len;
  }
  result.written = pos;
  return result;
}

}  // namespace

TPxLzwResult LzwDecode(std::span<const uint8_t> codes, const TPxLzwFlavor& flavor, std::span<uint8_t> out) {
  return flavor.msbFirst ? Decode<MsbCodeReader>(codes, flavor, out) : Decode<LsbCodeReader>(codes, flavor, out);
}

bool IsOldStyleTiffLzw(std::span<const uint8_t> codes) {
  return codes.size() >= 2 && codes[0] == 0 && (codes[1] & 1);
}

size_t GifLzwDecode(std::span<const uint8_t> codes, int minCodeSize, std::span<uint8_t> out) {
  return LzwDecode(codes, GifLzwFlavor(minCodeSize), out).written;
}

size_t TiffLzwDecode(std::span<const uint8_t> codes, std::span<uint8_t> out) {
  return LzwDecode(codes, IsOldStyleTiffLzw(codes) ? kOldTiffLzwFlavor : kTiffLzwFlavor, out).written;
}

}  // namespace px
