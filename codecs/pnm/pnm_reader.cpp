// PNM reader: P1..P6. Plain formats are parsed token by token, raw formats row by row;
// maximum values other than 255 (and 65535) are scaled to the full range.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/limits.h"
#include "codecs/io/text.h"
#include "codecs/pnm/pnm.h"

namespace px {

namespace {

// Buffered bytes over the stream: the header and the plain formats are read a byte at a
// time, which would cost a virtual call per byte on the stream itself.
class ByteSource {
 public:
  explicit ByteSource(TPxStream& s) : s_(s), buf_(64 * 1024) {}

  int Get() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_++];
  }
  int Peek() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_];
  }
  // Copies up to n bytes; fewer only at the end of the data.
  size_t Read(uint8_t* dst, size_t n) {
    const size_t k = std::min(n, len_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, k);
    pos_ += k;
    return k == n ? n : k + s_.Read(dst + k, n - k);
  }
  // Bytes left in the data.
  int64_t Remaining() const { return static_cast<int64_t>(len_ - pos_) + s_.Remaining(); }

 private:
  bool Fill() {
    len_ = s_.Read(buf_.data(), buf_.size());
    pos_ = 0;
    return len_ > 0;
  }
  TPxStream& s_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The next header token: a run of letters and digits, or "#" and a trimmed comment line.
// Empty at the end of the data.
std::string NextToken(ByteSource& in) {
  int c;
  while ((c = in.Get()) >= 0 && !IsAlnum(c) && c != '#') {
  }
  if (c < 0) return "";
  std::string token(1, static_cast<char>(c));
  if (c == '#') {
    std::string text;
    while ((c = in.Get()) >= 0 && c != '\r' && c != '\n') text += static_cast<char>(c);
    return token + std::string(Trim(text));
  }
  while (IsAlnum(in.Peek())) {
    c = in.Get();
    if (token.size() < 32) token += static_cast<char>(c);  // longer is no number anyway
  }
  return token;
}

// A decimal header number, -1 when the token is not one (or does not fit an int).
int HeaderNumber(const std::string& t) {
  if (t.empty() || t.size() > 10 || !std::all_of(t.begin(), t.end(), IsDigit)) return -1;
  const long long v = std::stoll(t);
  return v > INT_MAX ? -1 : static_cast<int>(v);
}

// The next sample of a plain file: non-numbers count 0, comments are skipped.
// Returns false at the end of the data.
bool NextSample(ByteSource& in, uint32_t& value) {
  for (;;) {
    int c;
    while ((c = in.Get()) >= 0 && !IsAlnum(c) && c != '#') {
    }
    if (c < 0) return false;
    if (c == '#') {
      while ((c = in.Get()) >= 0 && c != '\r' && c != '\n') {
      }
      continue;
    }
    uint64_t v = 0;
    bool number = true;
    for (;;) {
      if (IsDigit(c)) v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(c - '0'), UINT32_MAX);
      else number = false;
      if (!IsAlnum(in.Peek())) break;
      c = in.Get();
    }
    value = number ? static_cast<uint32_t>(v) : 0;
    return true;
  }
}

uint64_t MulSat(uint64_t a, uint64_t b) { return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b; }

// Sample value to 8 bits: trunc(v / maximum * 255), values above the maximum as 255.
uint8_t Scale8(uint32_t v, uint32_t maximum) {
  return v >= maximum ? 255 : static_cast<uint8_t>(uint64_t{v} * 255 / maximum);
}

// A sample to 8 bits; the two standard maximums keep their exact bytes.
uint8_t To8(uint32_t v, uint32_t maximum) {
  if (maximum == 255) return static_cast<uint8_t>(v);
  if (maximum == 65535) return static_cast<uint8_t>(v >> 8);
  return Scale8(v, maximum);
}

// A sample to 16 bits (the native pixel formats), scaled to the full range.
uint16_t To16(uint32_t v, uint32_t maximum) {
  return static_cast<uint16_t>(v >= maximum ? 65535 : uint64_t{v} * 65535 / maximum);
}

struct Header {
  std::string magic;
  int width = 0, height = 0, maximum = -1;
};

class PnmReader {
 public:
  PnmReader(TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) : in_(s), bitmap_(b), params_(p), progress_(pr) {}
  void Read(bool paramsOnly);

 private:
  void ReadHeader();
  bool Allocate(TPxPixelFormat format, uint64_t bytesNeeded);
  // Progress after row y; false when the caller asked to stop.
  bool RowDone(int y) {
    progress_.ReportPart(y + 1, h_.height);
    return !progress_.Aborting();
  }
  void Truncated() { progress_.Fail("the file ends before the last row"); }
  void ReadPlainBits();
  void ReadPlainSamples(int channels);
  void ReadRawBits();
  void ReadRawGray();
  void ReadRawRgb();

  ByteSource in_;
  TPxBitmap& bitmap_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  Header h_;
};

void PnmReader::ReadHeader() {
  params_.PNM_Comments.clear();
  int field = 0;  // numbers read after the magic: width, height, maximum
  for (;;) {
    const std::string t = NextToken(in_);
    if (t.empty()) break;
    if (t[0] == '#') {
      params_.PNM_Comments.push_back(t.substr(1));
      continue;
    }
    if (h_.magic.empty()) {
      h_.magic = t;
      if (t == "P1" || t == "P4") h_.maximum = 1;
      continue;
    }
    const int v = HeaderNumber(t);
    if (field == 0) h_.width = v;
    else if (field == 1) h_.height = v;
    else h_.maximum = v;
    ++field;
    if (field == 2 && (h_.magic == "P1" || h_.magic == "P4")) break;
    if (field == 3) break;
  }
}

bool PnmReader::Allocate(TPxPixelFormat format, uint64_t bytesNeeded) {
  // No magic worth trusting: the samples the header promises must fit in the file.
  if (!PlausibleAllocation(bytesNeeded, in_.Remaining(), 1)) {
    progress_.Fail("PNM size is larger than the file can hold");
    return false;
  }
  if (!bitmap_.Allocate(h_.width, h_.height, format)) {
    progress_.Fail("PNM image too large (" + std::to_string(h_.width) + " x " + std::to_string(h_.height) + ")");
    return false;
  }
  return true;
}

void PnmReader::ReadPlainBits() {
  const int w = h_.width;
  for (int y = 0; y < h_.height; ++y) {
    uint8_t* row = bitmap_.Scanline(y);
    for (int x = 0; x < w;) {
      const int c = in_.Get();
      if (c < 0) return Truncated();
      if (c != '0' && c != '1') continue;
      if (c == '0') row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));  // 0 is white
      ++x;
    }
    if (!RowDone(y)) return;
  }
}

void PnmReader::ReadPlainSamples(int channels) {
  const int w = h_.width;
  const uint32_t maximum = static_cast<uint32_t>(h_.maximum);
  for (int y = 0; y < h_.height; ++y) {
    uint8_t* p = bitmap_.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      uint32_t v[3];
      for (int c = 0; c < channels; ++c)
        if (!NextSample(in_, v[c])) return Truncated();
      if (channels == 1) {
        p[0] = p[1] = p[2] = Scale8(v[0], maximum);
      } else {
        p[0] = Scale8(v[2], maximum);
        p[1] = Scale8(v[1], maximum);
        p[2] = Scale8(v[0], maximum);
      }
    }
    if (!RowDone(y)) return;
  }
}

void PnmReader::ReadRawBits() {
  const size_t n = bitmap_.RowLen();
  const int tail = h_.width & 7;
  for (int y = 0; y < h_.height; ++y) {
    uint8_t* row = bitmap_.Scanline(y);
    const size_t got = in_.Read(row, n);
    for (size_t i = 0; i < got; ++i) row[i] = static_cast<uint8_t>(~row[i]);  // PBM 1 is black
    if (tail && got == n) row[n - 1] &= static_cast<uint8_t>(0xFF00 >> tail);
    if (got != n) {
      std::memset(row + got, 0, n - got);
      return Truncated();
    }
    if (!RowDone(y)) return;
  }
}

void PnmReader::ReadRawGray() {
  const int w = h_.width;
  const bool wide = h_.maximum > 255;
  const bool native16 = wide && bitmap_.PixelFormat() == px16g;
  const uint32_t maximum = static_cast<uint32_t>(h_.maximum);
  std::vector<uint8_t> row(static_cast<size_t>(w) * (wide ? 2 : 1));
  for (int y = 0; y < h_.height; ++y) {
    if (in_.Read(row.data(), row.size()) != row.size()) return Truncated();
    uint8_t* out = bitmap_.Scanline(y);
    if (maximum == 255) {
      for (size_t x = 0; x < row.size(); ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = row[x];
      if (!RowDone(y)) return;
      continue;
    }
    for (int x = 0; x < w; ++x) {
      const uint32_t v = wide ? LoadU16BE(&row[2 * static_cast<size_t>(x)]) : row[static_cast<size_t>(x)];
      if (native16) {
        const uint16_t s = To16(v, maximum);
        std::memcpy(out + 2 * static_cast<size_t>(x), &s, 2);
      } else {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = To8(v, maximum);
      }
    }
    if (!RowDone(y)) return;
  }
}

void PnmReader::ReadRawRgb() {
  const int w = h_.width;
  const uint32_t maximum = static_cast<uint32_t>(h_.maximum);
  if (h_.maximum < 256) {
    // Scaling through a table keeps the common maximum 255 a plain byte swap.
    std::array<uint8_t, 256> scale;
    for (uint32_t v = 0; v < 256; ++v) scale[v] = Scale8(v, maximum);
    for (int y = 0; y < h_.height; ++y) {
      uint8_t* out = bitmap_.Scanline(y);
      const size_t n = static_cast<size_t>(w) * 3;
      if (in_.Read(out, n) != n) return Truncated();
      for (size_t i = 0; i < n; i += 3) std::swap(out[i], out[i + 2]);
      if (maximum != 255)
        for (size_t i = 0; i < n; ++i) out[i] = scale[out[i]];
      if (!RowDone(y)) return;
    }
    return;
  }
  const bool native = bitmap_.PixelFormat() == pxRGB48;
  std::vector<uint8_t> row(static_cast<size_t>(w) * 6);
  for (int y = 0; y < h_.height; ++y) {
    if (in_.Read(row.data(), row.size()) != row.size()) return Truncated();
    uint8_t* out = bitmap_.Scanline(y);
    for (int x = 0; x < w; ++x) {
      uint16_t s[3];
      for (int c = 0; c < 3; ++c) s[c] = LoadU16BE(&row[6 * static_cast<size_t>(x) + 2 * static_cast<size_t>(c)]);
      if (native) {
        if (maximum != 65535)
          for (auto& v : s) v = To16(v, maximum);
        std::memcpy(out + 6 * static_cast<size_t>(x), s, 6);
      } else {
        for (int c = 0; c < 3; ++c)
          out[3 * x + 2 - c] = To8(s[c], maximum);
      }
    }
    if (!RowDone(y)) return;
  }
}

void PnmReader::Read(bool paramsOnly) {
  ReadHeader();
  if (h_.width <= 0 || h_.height <= 0) {
    progress_.Fail("PNM width or height missing or not positive");
    return;
  }
  params_.SetColorMap({});
  params_.Width = params_.OriginalWidth = h_.width;
  params_.Height = params_.OriginalHeight = h_.height;
  params_.DpiX = params_.DpiY = DefaultDPI;

  static constexpr std::array<const char*, 6> kMagics = {"P1", "P2", "P3", "P4", "P5", "P6"};
  const auto it = std::find(kMagics.begin(), kMagics.end(), h_.magic);
  if (it == kMagics.end()) {
    progress_.Fail("not a PNM file (magic \"" + h_.magic.substr(0, 8) + "\")");
    return;
  }
  const int kind = static_cast<int>(it - kMagics.begin()) + 1;
  const bool bilevel = kind == 1 || kind == 4;
  const bool rgb = kind == 3 || kind == 6;
  const bool raw = kind >= 4;
  if (!bilevel && h_.maximum <= 0) {
    progress_.Fail("PNM maximum sample value missing or zero");
    return;
  }
  if (raw && h_.maximum > 65535) {
    progress_.Fail("PNM maximum sample value above 65535");
    return;
  }
  const bool wide = raw && h_.maximum > 255;
  params_.BitsPerSample = bilevel ? 1 : (wide ? 16 : 8);
  params_.SamplesPerPixel = rgb ? 3 : 1;
  if (paramsOnly) return;
  // Raw data starts after exactly one whitespace byte.
  if (raw) in_.Get();

  const uint64_t w = static_cast<uint64_t>(h_.width), h = static_cast<uint64_t>(h_.height);
  const uint64_t pixels = MulSat(w, h);
  const uint64_t sampleBytes = wide ? 2 : 1;
  const bool native = params_.IsNativePixelFormat && wide;
  switch (kind) {
    case 1:
      if (Allocate(px1g, pixels)) ReadPlainBits();
      break;
    case 2:
      if (Allocate(px24RGB, MulSat(pixels, 2))) ReadPlainSamples(1);
      break;
    case 3:
      if (Allocate(px24RGB, MulSat(pixels, 6))) ReadPlainSamples(3);
      break;
    case 4:
      if (Allocate(px1g, MulSat((w + 7) / 8, h))) ReadRawBits();
      break;
    case 5:
      if (Allocate(native ? px16g : px24RGB, MulSat(pixels, sampleBytes))) ReadRawGray();
      break;
    case 6:
      if (Allocate(native ? pxRGB48 : px24RGB, MulSat(pixels, 3 * sampleBytes))) ReadRawRgb();
      break;
  }
}

}  // namespace

void ReadPnmStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  PnmReader(stream, bitmap, params, progress).Read(paramsOnly);
}

}  // namespace px
