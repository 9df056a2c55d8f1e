// Icon writer: one BMP-coded image per requested size, 1, 4, 8, 24 or 32 bits, each with
// its AND mask.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/icon/icon.h"
#include "codecs/icon/icon_resample.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/exact_palette.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/quantizer.h"

namespace px {

namespace {

int DpiToPpm(int dpi) { return static_cast<int>(std::lround(dpi / 2.54 * 100.0)); }

// Bit count of image k from ICO_DepthList, 0 meaning "as the parameter set describes".
int ImageDepth(const TIOParamsVals& params, int k) {
  switch (params.ICO_DepthList[static_cast<size_t>(k)]) {
    case 1: return 1;
    case 4: return 4;
    case 8: return 8;
    case 32: return 32;
    case 0: {
      const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
      if (spp == 1 && bps == 1) return 1;
      if (spp == 1 && bps == 4) return 4;
      if (spp == 3 && bps == 8) return 24;
      if (spp == 4 && bps == 8) return 32;
      return 8;
    }
    default: return 24;
  }
}

bool HasPartialAlpha(const TPxBitmap& image) {
  if (!image.HasAlpha()) return false;
  const TPxBitmap& a = *image.Alpha();
  for (int y = 0; y < a.Height(); ++y)
    for (uint8_t v : a.Row(y))
      if (v != 0 && v != 255) return true;
  return false;
}

struct WrittenImage {
  int width = 0, height = 0, bits = 0;
  uint32_t size = 0, offset = 0;
};

// Writes one image (header, colour table, colour rows, AND rows) and returns its colour
// table (empty above 8 bits).
std::vector<TRGB> WriteImage(TPxWriter& out, const TPxBitmap& image, int bits, const TIOParamsVals& params) {
  const int w = image.Width(), h = image.Height();
  const size_t colorRow = ((static_cast<size_t>(w) * static_cast<size_t>(bits) + 31) / 32) * 4;
  const size_t andRow = ((static_cast<size_t>(w) + 31) / 32) * 4;

  uint8_t header[40] = {};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(w));
  put32(8, static_cast<uint32_t>(2 * h));
  header[12] = 1;
  header[14] = static_cast<uint8_t>(bits);
  put32(20, bits > 8 ? 0 : static_cast<uint32_t>(static_cast<size_t>(h) * colorRow + static_cast<size_t>(w) * h / 8));
  put32(24, static_cast<uint32_t>(DpiToPpm(params.DpiX)));
  put32(28, static_cast<uint32_t>(DpiToPpm(params.DpiY)));
  out.bytes(header);

  // Palette images: the picture's own colours when they fit, transparent pixels (set in
  // the AND mask) sharing one entry; otherwise index 0 is black and stands for
  // transparent pixels and the quantiser's colours follow it. Transparent entries are
  // black, so the screen shows through unchanged.
  std::vector<TRGB> table;
  std::unique_ptr<TPxQuantizer> quantizer;
  std::optional<TPxExactPalette> exact;
  if (bits <= 8) exact = ExactPalette(image, {}, {.maxEntries = 1 << bits, .mergeTransparent = true});
  if (exact) {
    table = exact->colors;
    for (size_t i = 0; i < table.size(); ++i)
      if (exact->alpha[i] != 255) table[i] = RGBColor(0, 0, 0);
    table.resize(size_t{1} << bits);
  } else if (bits == 1) {
    table = {RGBColor(0, 0, 0), RGBColor(255, 255, 255)};
  } else if (bits <= 8) {
    quantizer = std::make_unique<TPxQuantizer>(image, (1 << bits) - 1);
    table.push_back(RGBColor(0, 0, 0));
    table.insert(table.end(), quantizer->Palette().begin(), quantizer->Palette().end());
    table.resize(size_t{1} << bits);
  }
  for (const TRGB& c : table) {
    const uint8_t e[4] = {c.b, c.g, c.r, 0};
    out.bytes(e);
  }

  const TPxBitmap* alpha = image.HasAlpha() ? image.Alpha() : nullptr;
  std::vector<uint8_t> row(colorRow), bgr(static_cast<size_t>(w) * 3), indices(static_cast<size_t>(w));
  for (int y = h - 1; y >= 0; --y) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    if (exact) {
      const uint8_t* idx = exact->Row(y);
      for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
        const size_t bit = x * static_cast<size_t>(bits);
        row[bit >> 3] |= static_cast<uint8_t>(idx[x] << (8 - bits - static_cast<int>(bit & 7)));
      }
    } else if (bits == 1) {
      std::memcpy(row.data(), image.Scanline(y), image.RowLen());
    } else {
      RowToBgr(image, y, bgr.data());
      if (quantizer) quantizer->MapRow(bgr.data(), w, indices.data());
      for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
        const bool opaque = !a || a[x] == 255;
        switch (bits) {
          case 4:
            row[x >> 1] |= static_cast<uint8_t>((opaque ? indices[x] + 1 : 0) << ((x & 1) ? 0 : 4));
            break;
          case 8:
            row[x] = static_cast<uint8_t>(opaque ? indices[x] + 1 : 0);
            break;
          case 24:
            std::memcpy(&row[3 * x], &bgr[3 * x], 3);
            break;
          case 32:
            std::memcpy(&row[4 * x], &bgr[3 * x], 3);
            row[4 * x + 3] = a ? a[x] : 255;
            break;
        }
      }
    }
    out.bytes(row);
  }
  // AND rows: 1 marks a pixel that is not fully opaque.
  std::vector<uint8_t> andBits(andRow);
  for (int y = h - 1; y >= 0; --y) {
    std::fill(andBits.begin(), andBits.end(), 0);
    if (alpha) {
      const uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x)
        if (a[x] != 255) andBits[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    out.bytes(andBits);
  }
  return table;
}

}  // namespace

void WriteIconStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  int n = 0;
  while (n < 16 && params.ICO_SizeList[static_cast<size_t>(n)].first > 0) ++n;
  if (n == 0) {
    // A directory without images is no icon; nothing the caller asked for would be saved.
    progress.Fail("ICO_SizeList names no image size to write");
    return;
  }
  TPxWriter out(stream);
  const int64_t start = out.pos();
  out.u16le(0);
  out.u16le(1);
  out.u16le(static_cast<uint16_t>(n));
  out.zeros(static_cast<size_t>(n) * 16);
  params.SetColorMap({});
  if (source.PixelFormat() == px1g) params.BitsPerSample = params.SamplesPerPixel = 1;

  std::vector<WrittenImage> images;
  const bool partialAlpha = HasPartialAlpha(source);
  for (int k = 0; k < n; ++k) {
    progress.ReportPart(k, n);
    if (progress.Aborting()) return;
    // Sizes beyond what a directory entry can describe are brought into 1..256.
    const auto [sw, sh] = params.ICO_SizeList[static_cast<size_t>(k)];
    const int w = std::clamp(sw, 1, 256), h = std::clamp(sh, 1, 256);
    int bits = ImageDepth(params, k);
    TPxBitmap scratch = ResampleIconImage(source, w, h);
    // Alpha between clear and opaque in the picture needs the 32-bit form, a mask would
    // lose it; unless the depth list asks for this depth in so many words. (Resampling a
    // clear-or-opaque mask blurs its edges; that is no reason.)
    if (params.ICO_DepthList[static_cast<size_t>(k)] == 0 && bits <= 8 && partialAlpha) bits = 32;
    if (bits == 1 && scratch.PixelFormat() != px1g && !ExactPalette(scratch, {}, {.maxEntries = 2, .mergeTransparent = true}) &&
        !ConvertPixelFormatInPlace(scratch, px1g))
      throw std::bad_alloc();
    WrittenImage img{w, h, bits, 0, static_cast<uint32_t>(out.pos() - start)};
    const std::vector<TRGB> table = WriteImage(out, scratch, bits, params);
    if (bits == 4 || bits == 8) params.SetColorMap(table);
    img.size = static_cast<uint32_t>(out.pos() - start - img.offset);
    images.push_back(img);
  }

  const int64_t end = out.pos();
  out.seek(start + 6);
  for (const WrittenImage& img : images) {
    const bool palette = img.bits <= 8;
    out.u8(static_cast<uint8_t>(img.width & 255));
    out.u8(static_cast<uint8_t>(img.height & 255));
    out.u8(palette ? static_cast<uint8_t>(std::min(1 << img.bits, 255)) : 0);
    out.u8(0);
    out.u16le(palette ? 0 : 1);
    out.u16le(palette ? 0 : static_cast<uint16_t>(img.bits));
    out.u32le(img.size);
    out.u32le(img.offset);
  }
  out.seek(end);
  progress.ReportPart(n, n);
}

}  // namespace px
