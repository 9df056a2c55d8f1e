// TGA writer: 1-bit gray, 4- and 8-bit colour-mapped, 8-bit gray, 24- and 32-bit true
// colour; run-length packets for 8 and 24 bits; extension area and footer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/color.h"
#include "codecs/io/exact_palette.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/quantizer.h"
#include "codecs/io/text.h"
#include "codecs/tga/tga.h"
#include "codecs/tga/tga_layout.h"

namespace px {

namespace {

// UTF-8 text as the Latin-1 bytes of a file field, at most `max` of them.
std::string FileText(const std::string& text, size_t max) {
  std::string out;
  for (char16_t c : Utf8ToUtf16(text)) {
    if (out.size() == max) break;
    out += c == 0 ? ' ' : (c < 256 ? static_cast<char>(c) : '?');
  }
  return out;
}

void Put16(uint8_t* p, int v) {
  const uint16_t u = static_cast<uint16_t>(std::clamp(v, 0, 65535));
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
}

// A ratio as 16-bit numerator over denominator: value x 10000 over 10000, with a smaller
// denominator where that numerator would not fit (it used to wrap around).
void PutRatio(uint8_t* p, double value) {
  if (!(value > 0)) return;  // 0/0 reads back as the default
  int den = 10000;
  while (den > 1 && value * den > 65535) den /= 10;
  Put16(p, static_cast<int>(std::min(65535.0, std::trunc(value * den))));
  Put16(p + 2, den);
}

bool Same(const uint8_t* a, const uint8_t* b, size_t pb) {
  if (pb == 1) return a[0] == b[0];
  if (pb == 3) return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
  return std::memcmp(a, b, pb) == 0;
}

// Run packets for two or more equal pixels (up to 128), raw packets (up to 128 pixels)
// that stop before the next pair of equal pixels. Returns the bytes written to `out`,
// which must hold width x (pb + 1) bytes.
size_t EncodeRle(const uint8_t* px, int width, size_t pb, uint8_t* out) {
  size_t o = 0;
  const size_t w = static_cast<size_t>(width);
  size_t x = 0;
  while (x < w) {
    if (x + 1 < w && Same(px + x * pb, px + (x + 1) * pb, pb)) {
      size_t n = 2;
      while (x + n < w && n < 128 && Same(px + x * pb, px + (x + n) * pb, pb)) ++n;
      out[o++] = static_cast<uint8_t>(0x80 | (n - 1));
      std::memcpy(out + o, px + x * pb, pb);
      o += pb;
      x += n;
    } else {
      size_t n = 1;
      while (x + n < w && n < 128 && !(x + n + 1 < w && Same(px + (x + n) * pb, px + (x + n + 1) * pb, pb))) ++n;
      out[o++] = static_cast<uint8_t>(n - 1);
      std::memcpy(out + o, px + x * pb, n * pb);
      o += n * pb;
      x += n;
    }
  }
  return o;
}

}  // namespace

void WriteTgaStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  TPxBitmap converted;
  const TPxBitmap* image = &source;
  if (source.PixelFormat() != px1g && source.PixelFormat() != px24RGB) {
    if (!ConvertPixelFormat(source, converted, px24RGB)) throw std::bad_alloc();
    image = &converted;
  }
  const int w = image->Width(), h = image->Height();
  if (w > 65535 || h > 65535) throw TPxWriteError("image too large for TGA");

  // Pictures with transparency are 32-bit; one-sample pictures are 8-bit colour-mapped
  // (the 1- and 4-bit forms are outside the format as other readers know it) with their
  // own palette when it has one, the quantiser's otherwise.
  int depth;
  if (image->HasAlpha() && !image->AlphaIsFullyOpaque()) {
    depth = 32;
    params.TGA_Compressed = false;
  } else if (params.SamplesPerPixel == 1 && (params.BitsPerSample == 1 || params.BitsPerSample == 4 || params.BitsPerSample == 8)) {
    depth = 8;
  } else {
    depth = 24;
  }
  TPxBitmap bilevel;
  if (depth == 8 && params.BitsPerSample == 1 && !params.TGA_GrayLevel) {
    // Bilevel: two colours as they are, anything else to black and white.
    TRGB first{}, second{};
    int count = 0;
    if (!FindTwoColors(*image, first, second, count)) {
      if (!ConvertPixelFormat(*image, bilevel, px1g)) throw std::bad_alloc();
      image = &bilevel;
    }
  }
  const bool gray = depth == 8 && params.TGA_GrayLevel;
  const bool mapped = depth == 8 && !gray;
  const bool rle = params.TGA_Compressed && (depth == 8 || depth == 24);
  std::unique_ptr<TPxQuantizer> quantizer;
  std::optional<TPxExactPalette> exact;
  std::vector<TRGB> palette;
  if (mapped) {
    exact = ExactPalette(*image, params.ColorMap, {.ignoreAlpha = true});
    if (exact) {
      palette = exact->colors;
    } else {
      quantizer = std::make_unique<TPxQuantizer>(*image, params.BitsPerSample == 4 ? 16 : 256);
      palette = quantizer->Palette();
    }
  }

  TPxWriter out(stream);
  const int64_t start = out.pos();
  const std::string id = FileText(params.TGA_Descriptor, 254);
  uint8_t header[kTgaHeaderSize] = {};
  header[0] = static_cast<uint8_t>(id.size() + 1);
  header[1] = mapped ? 1 : 0;
  header[2] = static_cast<uint8_t>((gray ? 3 : (mapped ? 1 : 2)) + (rle ? 8 : 0));
  if (mapped) {
    Put16(header + 5, static_cast<int>(palette.size()));
    header[7] = 24;
  }
  Put16(header + 8, params.TGA_XPos);
  Put16(header + 10, params.TGA_YPos);
  Put16(header + 12, w);
  Put16(header + 14, h);
  header[16] = static_cast<uint8_t>(depth);
  header[17] = static_cast<uint8_t>(0x20 | (depth == 32 ? 8 : 0));
  out.bytes(header);
  out.str(id);
  out.u8(0);
  for (const TRGB& c : palette) {
    out.u8(c.b);
    out.u8(c.g);
    out.u8(c.r);
  }

  const size_t pb = depth == 32 ? 4 : (depth == 24 ? 3 : 1);
  const size_t rowBytes = static_cast<size_t>(w) * pb;
  std::vector<uint8_t> row(rowBytes), bgr(static_cast<size_t>(w) * 3);
  std::vector<uint8_t> packed(rle ? static_cast<size_t>(w) * (pb + 1) : 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* pixels = row.data();
    switch (depth) {
      case 8:
        if (exact) {
          pixels = exact->Row(y);
          break;
        }
        RowToBgr(*image, y, bgr.data());
        if (gray) {
          for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = GrayOf(&bgr[3 * static_cast<size_t>(x)]);
        } else if (quantizer->IsGray()) {
          // Only grays, and the palette is the gray ramp: the index is the level.
          for (int x = 0; x < w; ++x) row[static_cast<size_t>(x)] = bgr[3 * static_cast<size_t>(x)];
        } else {
          quantizer->MapRow(bgr.data(), w, row.data());
        }
        break;
      case 24:
        if (image->PixelFormat() == px24RGB) pixels = image->Scanline(y);
        else RowToBgr(*image, y, row.data());
        break;
      case 32: {
        RowToBgr(*image, y, bgr.data());
        const uint8_t* a = image->Alpha()->Scanline(y);
        for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
          std::memcpy(&row[4 * x], &bgr[3 * x], 3);
          row[4 * x + 3] = a[x];
        }
        break;
      }
    }
    if (rle) out.bytes({packed.data(), EncodeRle(pixels, w, pb, packed.data())});
    else out.bytes({pixels, rowBytes});
    progress.ReportPart(y + 1, h);
    if (progress.Aborting()) return;
  }

  // Extension area, then the footer that points at it.
  const int64_t extension = out.pos() - start;
  uint8_t e[kTgaExtensionSize] = {};
  Put16(e, static_cast<int>(kTgaExtensionSize));
  const std::string author = FileText(params.TGA_Author, 40), job = FileText(params.TGA_ImageName, 40);
  std::memcpy(e + kExtAuthor, author.data(), author.size());
  std::memcpy(e + kExtJobName, job.data(), job.size());
  const TPxDateTime& d = params.TGA_Date;
  const int stamp[6] = {d.month, d.day, d.year, d.hour, d.minute, d.second};
  for (int i = 0; i < 6; ++i) Put16(e + kExtDate + 2 * i, stamp[i]);
  e[kExtKeyColor + 1] = params.TGA_Background.r;
  e[kExtKeyColor + 2] = params.TGA_Background.g;
  e[kExtKeyColor + 3] = params.TGA_Background.b;
  PutRatio(e + kExtAspect, params.TGA_AspectRatio);
  PutRatio(e + kExtGamma, params.TGA_Gamma);
  if (depth == 32) e[kExtAttributes] = 3;
  out.bytes(e);
  uint8_t footer[kTgaFooterSize] = {};
  footer[0] = static_cast<uint8_t>(extension);
  footer[1] = static_cast<uint8_t>(extension >> 8);
  footer[2] = static_cast<uint8_t>(extension >> 16);
  footer[3] = static_cast<uint8_t>(extension >> 24);
  std::memcpy(footer + 8, kTgaSignature, sizeof kTgaSignature);
  out.bytes(footer);
}

void RegisterTgaCodec() {
  TPxCodec codec;
  codec.fileType = ioTGA;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadTgaStream(s, b, p, paramsOnly, false, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteTgaStream(s, b, p, pr); };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
