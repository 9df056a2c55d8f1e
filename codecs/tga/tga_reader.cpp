// TGA reader: image types 1-3 and 9-11, depths 1, 4, 8, 16, 24 and 32, all four origins,
// the extension area's author, job name, date, key colour, aspect ratio and gamma.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/limits.h"
#include "codecs/io/text.h"
#include "codecs/tga/tga.h"
#include "codecs/tga/tga_layout.h"

namespace px {

namespace {

// The 18 header bytes in file order. Types 1 and 9 are colour-mapped, 3 and 11 gray, and every
// type from 9 up is run-length. Descriptor bit 0x20 puts the first row at the top, and bit 0x10
// stores rows right to left.
struct Header {
  uint8_t idLength = 0, mapType = 0, type = 0;
  uint16_t mapFirst = 0, mapLength = 0;
  uint8_t mapEntryBits = 0;
  uint16_t xOrigin = 0, yOrigin = 0, width = 0, height = 0;
  uint8_t depth = 0, descriptor = 0;

  bool ColorMapped() const { return type == 1 || type == 9; }
  bool Gray() const { return type == 3 || type == 11; }
  bool Rle() const { return type >= 9; }
  bool TopDown() const { return descriptor & 0x20; }
  bool RightToLeft() const { return descriptor & 0x10; }
};

// Text of a fixed-size field up to its first zero byte; 8-bit text is Latin-1.
std::string FieldText(const uint8_t* p, size_t n) {
  // With n = 41 and a zero at index 5 the text is 5 bytes long; with no zero byte all 41 are
  // taken.
  const size_t len = static_cast<size_t>(std::find(p, p + n, 0) - p);
  return Latin1ToUtf8(std::string_view(reinterpret_cast<const char*>(p), len));
}

// A zero numerator or denominator gives the fallback, so nothing divides by zero; 3 over 2 gives
// 1.5.
double Ratio(uint16_t num, uint16_t den, double fallback) { return num && den ? static_cast<double>(num) / den : fallback; }

// The extension area the footer points at; without one the fields take their defaults.
void ReadExtensionArea(TPxReader& in, int64_t start, TIOParamsVals& params) {
  // Defaults come first so each early return below leaves a complete set of values.
  params.TGA_Author.clear();
  params.TGA_ImageName.clear();
  params.TGA_Date = TPxDateTime::Today();
  params.TGA_Background = RGBColor(0, 0, 0);
  params.TGA_AspectRatio = 1.0;
  params.TGA_Gamma = 2.2;
  const int64_t size = in.size();
  if (size - start < static_cast<int64_t>(kTgaHeaderSize + kTgaFooterSize)) return;
  // The footer is the stream's last 26 bytes: the extension offset, counted from the image start,
  // in bytes 0 to 3, and the signature from byte 8.
  in.seek(static_cast<uint64_t>(size - kTgaFooterSize));
  uint8_t footer[kTgaFooterSize];
  in.bytes(footer);
  if (std::memcmp(footer + 8, kTgaSignature, sizeof kTgaSignature) != 0) return;
  const uint32_t offset = LoadU32LE(footer);
  // Offset 0 means there is no area; otherwise all 495 bytes must fit, so start 0 with offset 1000
  // needs a stream of at least 1495 bytes.
  if (offset == 0 || start + offset + int64_t{kTgaExtensionSize} > size) return;
  in.seek(static_cast<uint64_t>(start + offset));
  uint8_t e[kTgaExtensionSize];
  in.bytes(e);
  params.TGA_Author = FieldText(e + kExtAuthor, 41);
  TPxDateTime d;
  d.month = LoadU16LE(e + kExtDate);
  d.day = LoadU16LE(e + kExtDate + 2);
  d.year = LoadU16LE(e + kExtDate + 4);
  d.hour = LoadU16LE(e + kExtDate + 6);
  d.minute = LoadU16LE(e + kExtDate + 8);
  d.second = LoadU16LE(e + kExtDate + 10);
  // A single field out of range keeps today's date.
  if (d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && d.year >= 1 && d.year <= 2499 && d.hour < 24 &&
      d.minute < 60 && d.second < 60)
    params.TGA_Date = d;
  params.TGA_ImageName = FieldText(e + kExtJobName, 41);
  params.TGA_Background = RGBColor(e[kExtKeyColor + 1], e[kExtKeyColor + 2], e[kExtKeyColor + 3]);
  params.TGA_AspectRatio = Ratio(LoadU16LE(e + kExtAspect), LoadU16LE(e + kExtAspect + 2), 1.0);
  params.TGA_Gamma = Ratio(LoadU16LE(e + kExtGamma), LoadU16LE(e + kExtGamma + 2), 2.2);
}

// Run-length packets over the pixel data; a packet may run on into the next row. The data
// is read in chunks, not as a whole copy of the file.
class RleDecoder {
 public:
  // pb_ may be at most 4, the size of value_.
  RleDecoder(TPxStream& stream, size_t pixelBytes) : stream_(stream), pb_(pixelBytes), buf_(256 * 1024) {}

  // Fills one row of `width` pixels; false when the data ends first.
  bool Row(uint8_t* dst, int width) {
    size_t x = 0;
    const size_t w = static_cast<size_t>(width);
    while (x < w) {
      // left_ and run_ persist across calls, so a packet cut off by the row end continues in the
      // next row.
      if (left_ == 0) {
        uint8_t h;
        if (!Take(&h, 1)) return false;
        // The low 7 bits count pixels minus one: 0x85 is a run of 6, and 0x02 is a raw packet of
        // 3.
        left_ = (h & 0x7Fu) + 1;
        run_ = h & 0x80;
        if (run_ && !Take(value_, pb_)) return false;
      }
      // A run of 6 with 4 pixels left in the row fills 4 and leaves 2 in left_.
      const size_t k = std::min(left_, w - x);
      uint8_t* out = dst + x * pb_;
      if (run_) {
        // One pixel, then doubling copies of what is already filled.
        std::memcpy(out, value_, pb_);
        // For k = 5 the filled count goes 1, 2, 4, 5.
        for (size_t done = 1; done < k;) {
          const size_t n = std::min(done, k - done);
          std::memcpy(out + done * pb_, out, n * pb_);
          done += n;
        }
      } else if (!Take(out, k * pb_)) {
        return false;
      }
      x += k;
      left_ -= k;
    }
    return true;
  }

 private:
  // Copies n bytes of packet data; false at the end of the data.
  bool Take(uint8_t* dst, size_t n) {
    while (n > 0) {
      // A refill that reads zero bytes is the end of the data.
      if (pos_ == len_) {
        len_ = stream_.Read(buf_.data(), buf_.size());
        pos_ = 0;
        if (len_ == 0) return false;
      }
      const size_t k = std::min(n, len_ - pos_);
      std::memcpy(dst, &buf_[pos_], k);
      pos_ += k;
      dst += k;
      n -= k;
    }
    return true;
  }

  TPxStream& stream_;
  size_t pb_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  size_t left_ = 0;
  bool run_ = false;
  uint8_t value_[4] = {};
};

// Blue, green, red and alpha pixels into a px24RGB row and an alpha row (when given).
void SplitBgra(const uint8_t* __restrict src, int w, uint8_t* __restrict bgr, uint8_t* __restrict alpha) {
  // __restrict requires src to stay apart from bgr and alpha, which is why Read decodes 32-bit
  // rows into its own buffer.
  if (alpha) {
    for (int x = 0; x < w; ++x, src += 4, bgr += 3) {
      bgr[0] = src[0];
      bgr[1] = src[1];
      bgr[2] = src[2];
      alpha[x] = src[3];
    }
  } else {
    for (int x = 0; x < w; ++x, src += 4, bgr += 3) {
      bgr[0] = src[0];
      bgr[1] = src[1];
      bgr[2] = src[2];
    }
  }
}

// Bit x, most significant first, moves to bit w - 1 - x, so with w = 10 bit 0 becomes bit 9. Bits
// cross bytes, hence the copy, and clearing the row first keeps the padding bits zero.
void MirrorBits(uint8_t* row, int w) {
  std::vector<uint8_t> copy(row, row + (static_cast<size_t>(w) + 7) / 8);
  std::memset(row, 0, copy.size());
  for (int x = 0; x < w; ++x)
    if ((copy[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1) {
      const int m = w - 1 - x;
      row[m >> 3] |= static_cast<uint8_t>(0x80 >> (m & 7));
    }
}

void MirrorPixels(uint8_t* row, int w, size_t pb) {
  for (int a = 0, b = w - 1; a < b; ++a, --b)
    for (size_t i = 0; i < pb; ++i) std::swap(row[static_cast<size_t>(a) * pb + i], row[static_cast<size_t>(b) * pb + i]);
}

// Read parses the header and calls ReadColorMap once to fill colors_, colorAlpha_ and mapAlpha_.
// StoreRow then uses these for each decoded row.
class TgaReader {
 public:
  TgaReader(TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr, bool ignoreAlpha)
      : in_(s), bitmap_(b), params_(p), progress_(pr), ignoreAlpha_(ignoreAlpha) {}
  void Read(bool paramsOnly);

 private:
  bool ReadColorMap();
  void StoreRow(int y, const uint8_t* src, uint8_t* alpha);

  TPxReader in_;
  TPxBitmap& bitmap_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  bool ignoreAlpha_;
  Header h_;
  std::array<TRGB, 256> colors_{};
  std::array<uint8_t, 256> colorAlpha_{};
  bool mapAlpha_ = false;
};

// Reads (or skips) the colour map; false when a colour-mapped image cannot use it.
bool TgaReader::ReadColorMap() {
  colorAlpha_.fill(255);
  // Gray levels for images without a map, and for gray images that carry an unused one.
  const int step = h_.depth == 1 ? 255 : (h_.depth == 4 ? 17 : 1);
  for (int i = 0; i * step < 256; ++i) colors_[static_cast<size_t>(i)] = RGBColor(uint8_t(i * step), uint8_t(i * step), uint8_t(i * step));
  // Without a map an 8-bit image counts as gray, so a type 1 file lacking its map loads through
  // the ramp.
  if (h_.mapType != 1) {
    params_.SetColorMap({});
    params_.TGA_GrayLevel = h_.depth == 8 || h_.Gray();
    return true;
  }
  const size_t entryBytes = (h_.mapEntryBits + 7u) / 8u;
  // A declared map is read in every case, so the stream ends up at the pixel data.
  const std::vector<uint8_t> map = in_.bytes(uint64_t{h_.mapLength} * entryBytes);
  params_.TGA_GrayLevel = h_.Gray();
  if (h_.Gray()) {
    params_.SetColorMap({});
    return true;
  }
  const bool known = h_.mapEntryBits == 15 || h_.mapEntryBits == 16 || h_.mapEntryBits == 24 || h_.mapEntryBits == 32;
  if (!known) {
    params_.SetColorMap({});
    // An unusable map fails only colour-mapped images. Read reports it after filling params, so a
    // parameter-only read still succeeds.
    return !h_.ColorMapped();
  }
  std::vector<TRGB> entries;
  for (size_t i = 0; i < h_.mapLength; ++i) {
    const uint8_t* e = &map[i * entryBytes];
    TRGB c;
    uint8_t a = 255;
    if (entryBytes == 2) {
      const uint16_t v = LoadU16LE(e);
      // Red comes from bits 10-14, green from 5-9 and blue from 0-4, each shifted up 3, so 31
      // becomes 248.
      c = RGBColor(static_cast<uint8_t>((v >> 10 & 31) << 3), static_cast<uint8_t>((v >> 5 & 31) << 3),
                   static_cast<uint8_t>((v & 31) << 3));
    } else {
      c = TRGB{e[0], e[1], e[2]};
      if (entryBytes == 4) a = e[3];
    }
    // With mapFirst 16, entry 0 belongs to pixel value 16; slots past 255 are dropped.
    const size_t slot = h_.mapFirst + i;
    if (slot < 256) {
      colors_[slot] = c;
      colorAlpha_[slot] = a;
    }
    // The published map keeps the first 256 entries in file order and ignores mapFirst.
    if (entries.size() < 256) entries.push_back(c);
  }
  params_.SetColorMap(std::move(entries));
  mapAlpha_ = h_.mapEntryBits == 32;
  return true;
}

void TgaReader::StoreRow(int y, const uint8_t* src, uint8_t* alpha) {
  const int w = h_.width;
  uint8_t* row = bitmap_.Scanline(y);
  auto put = [&](int x, TRGB c) {
    row[3 * x] = c.b;
    row[3 * x + 1] = c.g;
    row[3 * x + 2] = c.r;
  };
  switch (h_.depth) {
    case 1:
      std::memcpy(row, src, bitmap_.RowLen());
      // Clears the padding bits: with w = 13, w & 7 is 5 and 0xFF00 >> 5 truncates to 0xF8, which
      // keeps five bits.
      if (w & 7) row[bitmap_.RowLen() - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
      break;
    case 4:
      for (int x = 0; x < w; ++x) {
        // The even pixel is the high nibble: byte 0xA3 gives index 10, then 3.
        const uint8_t i = static_cast<uint8_t>((x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4);
        put(x, colors_[i]);
        if (alpha) alpha[x] = colorAlpha_[i];
      }
      break;
    case 8:
      for (int x = 0; x < w; ++x) {
        put(x, colors_[src[x]]);
        if (alpha) alpha[x] = colorAlpha_[src[x]];
      }
      break;
    case 16:
      if (h_.Gray()) {
        for (int x = 0; x < w; ++x) {
          // The first byte is the level for all three channels, and the second byte is the alpha.
          row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = src[2 * x];
          if (alpha) alpha[x] = src[2 * x + 1];
        }
      } else {
        for (int x = 0; x < w; ++x) {
          const uint16_t v = LoadU16LE(src + 2 * x);
          put(x, RGBColor(static_cast<uint8_t>((v >> 10 & 31) << 3), static_cast<uint8_t>((v >> 5 & 31) << 3),
                          static_cast<uint8_t>((v & 31) << 3)));
        }
      }
      break;
    case 24:
      // 24-bit rows were decoded straight into the scanline, so row equals src.
      if (row != src) std::memcpy(row, src, static_cast<size_t>(w) * 3);
      break;
    case 32:
      SplitBgra(src, w, row, alpha);
      break;
  }
  if (h_.RightToLeft()) {
    if (h_.depth == 1) MirrorBits(row, w);
    else MirrorPixels(row, w, 3);
    if (alpha) MirrorPixels(alpha, w, 1);
  }
}

void TgaReader::Read(bool paramsOnly) {
  const int64_t start = in_.pos();
  // Its footer sits at the stream's end, so the area is read first and the position is then
  // restored to start.
  ReadExtensionArea(in_, start, params_);
  in_.seek(static_cast<uint64_t>(start));
  uint8_t raw[kTgaHeaderSize];
  in_.bytes(raw);
  h_.idLength = raw[0];
  h_.mapType = raw[1];
  h_.type = raw[2];
  h_.mapFirst = LoadU16LE(raw + 3);
  h_.mapLength = LoadU16LE(raw + 5);
  h_.mapEntryBits = raw[7];
  h_.xOrigin = LoadU16LE(raw + 8);
  h_.yOrigin = LoadU16LE(raw + 10);
  h_.width = LoadU16LE(raw + 12);
  h_.height = LoadU16LE(raw + 14);
  h_.depth = raw[16];
  h_.descriptor = raw[17];

  const bool typeOk = (h_.type >= 1 && h_.type <= 3) || (h_.type >= 9 && h_.type <= 11);
  const bool depthOk = h_.depth == 1 || h_.depth == 4 || h_.depth == 8 || h_.depth == 16 || h_.depth == 24 || h_.depth == 32;
  if (!typeOk || !depthOk) {
    progress_.Fail("unsupported TGA image type " + std::to_string(h_.type) + " or depth " + std::to_string(h_.depth));
    return;
  }
  params_.TGA_XPos = h_.xOrigin;
  params_.TGA_YPos = h_.yOrigin;
  params_.Width = params_.OriginalWidth = h_.width;
  params_.Height = params_.OriginalHeight = h_.height;
  params_.DpiX = params_.DpiY = DefaultDPI;
  // The image ID follows the header and must be consumed before the colour map.
  params_.TGA_Descriptor = FieldText(in_.bytes(h_.idLength).data(), h_.idLength);
  const bool mapUsable = ReadColorMap();
  params_.TGA_Compressed = h_.Rle();
  const bool grayAlpha = h_.depth == 16 && h_.Gray();
  switch (h_.depth) {
    case 1: case 4: case 8:
      params_.BitsPerSample = h_.depth;
      params_.SamplesPerPixel = 1;
      break;
    case 16:
      params_.BitsPerSample = grayAlpha ? 8 : 5;
      params_.SamplesPerPixel = grayAlpha ? 2 : 3;
      break;
    case 24:
      params_.BitsPerSample = 8;
      params_.SamplesPerPixel = 3;
      break;
    case 32:
      params_.BitsPerSample = 8;
      params_.SamplesPerPixel = 4;
      break;
  }
  // The checks below apply only to decoding.
  if (paramsOnly) return;

  if (h_.width == 0 || h_.height == 0) {
    progress_.Fail("TGA image has no pixels");
    return;
  }
  if (!mapUsable) {
    progress_.Fail("unsupported TGA colour map entry size " + std::to_string(h_.mapEntryBits));
    return;
  }
  // Packets carry whole bytes per pixel, and pb would be 0 here.
  if (h_.Rle() && h_.depth < 8) {
    progress_.Fail("run-length TGA images below 8 bits per pixel are not supported");
    return;
  }
  const int w = h_.width, h = h_.height;
  const size_t pb = h_.depth / 8u;  // bytes per pixel of the packets (8 bits and up)
  // Width 10 gives 5 bytes at depth 4, 2 at depth 1 and 30 at depth 24.
  const size_t rowBytes = h_.depth < 8 ? (static_cast<size_t>(w) * h_.depth + 7) / 8 : static_cast<size_t>(w) * pb;
  // No magic worth trusting: the pixels the header promises must fit in the file.
  const bool plausible = h_.Rle() ? PlausibleAllocation(uint64_t(w) * uint64_t(h), in_.remaining(), 128)
                                  : PlausibleAllocation(uint64_t{rowBytes} * uint64_t(h), in_.remaining(), 1);
  // Factor 128 matches the most pixels one packet covers; raw rows are counted byte for byte.
  if (!plausible) {
    progress_.Fail("TGA size is larger than the file can hold");
    return;
  }
  // Only 1-bit images stay packed; every other depth expands to px24RGB, with 4- and 8-bit data
  // going through colors_.
  if (!bitmap_.Allocate(w, h, h_.depth == 1 ? px1g : px24RGB)) {
    progress_.Fail("TGA image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    return;
  }
  std::unique_ptr<TPxBitmap> alpha;
  // Map alpha counts only at 8 bits and below, where pixels index the map.
  const bool alphaSource = h_.depth == 32 || grayAlpha || (mapAlpha_ && h_.depth <= 8);
  if (alphaSource && !ignoreAlpha_) {
    alpha = std::make_unique<TPxBitmap>();
    if (!alpha->Allocate(w, h, px8g)) throw std::bad_alloc();
  }

  std::unique_ptr<RleDecoder> rle;
  if (h_.Rle()) rle = std::make_unique<RleDecoder>(in_.stream(), pb);
  std::vector<uint8_t> buffer(rowBytes);
  // n outlives the loop so the alpha fill knows which rows were never decoded.
  int n = 0;
  for (; n < h; ++n) {
    // Bottom-up with h = 4: file rows 0 to 3 go to y = 3, 2, 1, 0.
    const int y = h_.TopDown() ? n : h - 1 - n;
    // 24-bit rows are the bitmap's own layout and go straight into it.
    uint8_t* src = h_.depth == 24 ? bitmap_.Scanline(y) : buffer.data();
    const bool complete = rle ? rle->Row(src, w) : in_.some({src, rowBytes}) == rowBytes;
    if (!complete) {
      progress_.Fail("the file ends before the last row");
      break;
    }
    StoreRow(y, src, alpha ? alpha->Scanline(y) : nullptr);
    progress_.ReportPart(n + 1, h);
    if (progress_.Aborting()) {
      // The aborting row was stored, so it counts; after a failure n stays at the unfilled row.
      ++n;
      break;
    }
  }
  if (alpha) {
    // Every decoded row set its alpha; the rows never reached stay opaque.
    for (int k = n; k < h; ++k) std::memset(alpha->Scanline(h_.TopDown() ? k : h - 1 - k), 255, static_cast<size_t>(w));
    bitmap_.SetAlpha(std::move(alpha));
    // A plane that is 255 everywhere is dropped.
    if (bitmap_.AlphaIsFullyOpaque()) bitmap_.RemoveAlpha();
  }
}

}  // namespace

void ReadTgaStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, bool ignoreAlpha,
                   TPxProgress& progress) {
  TgaReader(stream, bitmap, params, progress, ignoreAlpha).Read(paramsOnly);
}

}  // namespace px
