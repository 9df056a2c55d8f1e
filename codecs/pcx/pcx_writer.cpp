// PCX writer: bilevel, 16 and 256 colours, 24-bit RGB planes; raw or run-length lines.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/exact_palette.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/quantizer.h"
#include "codecs/pcx/pcx.h"

namespace px {

namespace {

// Runs of up to 63 equal bytes, and single bytes that would read as a run count, become
// (192 + n, byte); other bytes stay literal.
void EncodeLine(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    size_t run = 1;
    while (i + run < n && run < 63 && p[i + run] == b) ++run;
    if (run > 1 || b >= 192) out.push_back(static_cast<uint8_t>(192 + run));
    out.push_back(b);
    i += run;
  }
}

// Output bit depth from the parameter set: 1, 4, 8 or 24.
int OutputDepth(const TIOParamsVals& params) {
  if (params.BitsPerSample == 1) return 1;
  const int depth = params.BitsPerSample * params.SamplesPerPixel;
  if (depth <= 4) return 4;
  if (depth <= 8) return 8;
  return 24;
}

}  // namespace

void WritePcxStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  const int w = source.Width(), h = source.Height();
  if (w > 65536 || h > 65536) throw TPxWriteError("image too large for PCX");
  int depth = OutputDepth(params);

  // Palette pictures keep their own colours at the smallest depth that holds them; the
  // quantiser runs only when they do not fit the depth asked for. Bilevel files are black
  // and white to every reader, so other pairs of colours take the 16-colour form, which
  // is four 1-bit planes (a single 4-bit plane is a form few readers know).
  std::vector<TRGB> palette;
  const TPxBitmap* bilevel = &source;
  TPxBitmap converted;
  std::unique_ptr<TPxQuantizer> quantizer;
  std::optional<TPxExactPalette> exact;
  if (depth <= 8) {
    exact = ExactPalette(source, params.ColorMap, {.maxEntries = 1 << depth, .ignoreAlpha = true});
    if (exact) depth = exact->IsBlackAndWhite() && exact->Count() == 2 ? 1 : exact->SmallestDepth({4, 8});
  }
  if (exact) {
    palette = exact->colors;
    if (depth == 1 && palette[0] != RGBColor(0, 0, 0)) {
      // Bilevel data: 1 is white.
      for (uint8_t& v : exact->indices) v ^= 1;
      std::swap(palette[0], palette[1]);
    }
  } else if (depth == 1) {
    palette = {RGBColor(0, 0, 0), RGBColor(255, 255, 255)};
    if (source.PixelFormat() != px1g) {
      if (!ConvertPixelFormat(source, converted, px1g)) throw std::bad_alloc();
      bilevel = &converted;
    }
  } else if (depth == 4 || depth == 8) {
    quantizer = std::make_unique<TPxQuantizer>(source, 1 << depth);
    palette = quantizer->Palette();
  }
  if (depth <= 8) palette.resize(size_t{1} << depth);

  const int bits = depth == 24 ? 8 : (depth == 4 ? 1 : depth);
  const int planes = depth == 24 ? 3 : (depth == 4 ? 4 : 1);
  const size_t dataLen = depth == 8 ? static_cast<size_t>(w) : (depth == 24 ? static_cast<size_t>(w) : (static_cast<size_t>(w) + 7) / 8);
  const size_t lineLen = dataLen + (dataLen & 1);
  const bool rle = params.PCX_Compression != 0;

  uint8_t header[128] = {};
  header[0] = 10;
  header[1] = static_cast<uint8_t>(params.PCX_Version);
  header[2] = rle ? 1 : 0;
  header[3] = static_cast<uint8_t>(bits);
  auto put16 = [&](int at, int v) {
    const uint16_t u = static_cast<uint16_t>(std::clamp(v, 0, 65535));
    header[at] = static_cast<uint8_t>(u);
    header[at + 1] = static_cast<uint8_t>(u >> 8);
  };
  put16(8, w - 1);
  put16(10, h - 1);
  put16(12, params.DpiX);
  put16(14, params.DpiY);
  if (depth <= 4)
    for (size_t i = 0; i < palette.size() && i < 16; ++i) {
      header[16 + 3 * i] = palette[i].r;
      header[17 + 3 * i] = palette[i].g;
      header[18 + 3 * i] = palette[i].b;
    }
  header[65] = static_cast<uint8_t>(planes);
  put16(66, static_cast<int>(lineLen));
  put16(68, depth == 24 ? 0 : 1);
  TPxWriter out(stream);
  out.bytes(header);

  std::vector<uint8_t> lines(lineLen * static_cast<size_t>(planes)), bgr(static_cast<size_t>(w) * 3), indices(static_cast<size_t>(w));
  std::vector<uint8_t> packed;
  packed.reserve(lines.size() * 2 + 4);
  for (int y = 0; y < h; ++y) {
    std::fill(lines.begin(), lines.end(), 0);
    if (depth == 24) {
      RowToBgr(source, y, bgr.data());
      for (int x = 0; x < w; ++x) {
        lines[static_cast<size_t>(x)] = bgr[3 * static_cast<size_t>(x) + 2];
        lines[lineLen + static_cast<size_t>(x)] = bgr[3 * static_cast<size_t>(x) + 1];
        lines[2 * lineLen + static_cast<size_t>(x)] = bgr[3 * static_cast<size_t>(x)];
      }
    } else if (depth == 1 && !exact) {
      std::memcpy(lines.data(), bilevel->Scanline(y), bilevel->RowLen());
    } else {
      if (exact) {
        std::memcpy(indices.data(), exact->Row(y), static_cast<size_t>(w));
      } else {
        RowToBgr(source, y, bgr.data());
        quantizer->MapRow(bgr.data(), w, indices.data());
      }
      if (depth == 8) {
        std::memcpy(lines.data(), indices.data(), static_cast<size_t>(w));
      } else {
        // Bit p of each index goes to plane p.
        for (int p = 0; p < planes; ++p) {
          uint8_t* line = lines.data() + lineLen * static_cast<size_t>(p);
          for (int x = 0; x < w; ++x)
            if ((indices[static_cast<size_t>(x)] >> p) & 1) line[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      }
    }
    if (rle) {
      packed.clear();
      for (int p = 0; p < planes; ++p) {
        EncodeLine(lines.data() + lineLen * static_cast<size_t>(p), dataLen, packed);
        if (dataLen & 1) packed.push_back(0);  // the even line length as its own literal
      }
      out.bytes(packed);
    } else {
      out.bytes(lines);
    }
    progress.ReportPart(y + 1, h);
    if (progress.Aborting()) return;
  }
  if (depth == 8) {
    out.u8(12);
    for (const TRGB& c : palette) {
      out.u8(c.r);
      out.u8(c.g);
      out.u8(c.b);
    }
  }
}

}  // namespace px
