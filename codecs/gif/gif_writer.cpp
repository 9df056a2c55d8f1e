// GIF writer: one frame with a global colour table, a graphic control extension and a
// comment extension.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_format.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/exact_palette.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/quantizer.h"

namespace px {

namespace {

// The frame as palette indices, row-major.
struct IndexedImage {
  std::vector<TRGB> palette;  // 2^depth entries
  std::vector<uint8_t> indices;
  std::unique_ptr<TPxQuantizer> quantizer;  // when the colours were reduced
  int usedColors = 0;                       // entries that hold image colours
  int transparentIndex = -1;                // reserved for alpha, -1 when none
};

int NearestEntry(const std::vector<TRGB>& palette, int count, TRGB c) {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const TRGB p = palette[static_cast<size_t>(i)];
    const int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

// One bit per pixel, as the BMP writer does it: a bilevel bitmap as is, an image of at
// most two colours with those colours, anything else converted to black and white.
void IndexBilevel(const TPxBitmap& source, IndexedImage& image) {
  const int w = source.Width(), h = source.Height();
  image.indices.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  TRGB first{}, second{};
  int count = 0;
  if (source.PixelFormat() != px1g && FindTwoColors(source, first, second, count)) {
    image.palette = {first, count > 1 ? second : first};
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
      RowToBgr(source, y, bgr.data());
      uint8_t* dst = image.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int x = 0; x < w; ++x) dst[x] = TRGB{bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]} != first;
    }
    image.usedColors = 2;
    return;
  }
  TPxBitmap converted;
  const TPxBitmap* bits = &source;
  if (source.PixelFormat() != px1g) {
    if (!ConvertPixelFormat(source, converted, px1g)) throw std::bad_alloc();
    bits = &converted;
  }
  image.palette = {RGBColor(0, 0, 0), RGBColor(255, 255, 255)};
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = image.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) dst[x] = bits->GetBit(x, y);
  }
  image.usedColors = 2;
}

void IndexColors(const TPxBitmap& source, int depth, IndexedImage& image) {
  const int w = source.Width(), h = source.Height();
  const int entries = 1 << depth;
  const bool alpha = source.HasAlpha();
  const int colors = alpha ? entries - 1 : entries;
  if (source.PixelFormat() == px8p && source.PaletteCount() <= colors && source.PaletteCount() > 0) {
    image.palette.assign(source.Palette().begin(), source.Palette().begin() + source.PaletteCount());
    image.usedColors = source.PaletteCount();
    image.indices.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    const uint8_t top = static_cast<uint8_t>(image.usedColors - 1);
    for (int y = 0; y < h; ++y) {
      const uint8_t* src = source.Scanline(y);
      uint8_t* dst = image.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int x = 0; x < w; ++x) dst[x] = std::min(src[x], top);
    }
  } else {
    TPxBitmap widened;
    const TPxBitmap* colorSource = &source;
    if (source.PixelFormat() == px1g) {
      if (!ConvertPixelFormat(source, widened, px24RGB)) throw std::bad_alloc();
      colorSource = &widened;
    }
    image.quantizer = std::make_unique<TPxQuantizer>(*colorSource, colors);
    image.palette = image.quantizer->Palette();
    image.usedColors = static_cast<int>(image.palette.size());
    image.quantizer->MapBitmap(*colorSource, image.indices);
  }
  if (alpha) {
    image.transparentIndex = entries - 1;
    const uint8_t t = static_cast<uint8_t>(image.transparentIndex);
    for (int y = 0; y < h; ++y) {
      const uint8_t* a = source.Alpha()->Scanline(y);
      uint8_t* dst = image.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
      for (int x = 0; x < w; ++x)
        if (a[x] != 255) dst[x] = t;
    }
  }
}

// The picture's own colours when they fit, at the smallest depth that holds them (the
// bilevel depth only for pictures of two colours). Non-opaque pixels share one
// transparent entry. A transparent colour asked for by the parameters that no pixel uses
// gets an entry of its own, so no visible pixel turns transparent.
bool IndexExactly(const TPxBitmap& source, const TIOParamsVals& params, int& depth, IndexedImage& image) {
  std::optional<TPxExactPalette> exact = ExactPalette(source, params.ColorMap, {.mergeTransparent = true});
  if (!exact || (depth == 1 && exact->DistinctColors() > 2)) return false;
  image.palette = exact->colors;
  image.indices = std::move(exact->indices);
  for (int i = 0; i < exact->Count(); ++i)
    if (exact->alpha[static_cast<size_t>(i)] != 255) image.transparentIndex = i;
  if (image.transparentIndex < 0 && params.GIF_Transparent) {
    const auto it = std::find(image.palette.begin(), image.palette.end(), params.GIF_TranspColor);
    if (it == image.palette.end() && image.palette.size() < 256) image.palette.push_back(params.GIF_TranspColor);
  }
  image.usedColors = static_cast<int>(image.palette.size());
  depth = exact->SmallestDepth({1, 2, 3, 4, 5, 6, 7, 8});
  while ((1 << depth) < image.usedColors) ++depth;
  return true;
}

// Palette index standing for a colour given in the parameters.
int LookUp(const IndexedImage& image, TRGB c) {
  if (image.quantizer) return image.quantizer->Index(c);
  // An exact match first: the nearest search would take the first of equal entries.
  for (int i = 0; i < image.usedColors; ++i)
    if (image.palette[static_cast<size_t>(i)] == c && i != image.transparentIndex) return i;
  return NearestEntry(image.palette, image.usedColors, c);
}

uint16_t Clamp16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

}  // namespace

void WriteGifStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  const int w = source.Width(), h = source.Height();
  // The format stores sizes in 16 bits; a wider image would be written corrupt.
  if (w > 65535 || h > 65535) {
    progress.Fail("GIF images are at most 65535 x 65535 pixels");
    return;
  }
  const TPxGifLzwEncoder encoder = params.LzwHooks.gifEncoder ? params.LzwHooks.gifEncoder : DefaultLzwHooks().gifEncoder;
  if (!encoder) {
    progress.Fail("no GIF LZW encoder installed");
    return;
  }
  int depth = std::clamp(params.BitsPerSample, 1, 8);

  IndexedImage image;
  if (!IndexExactly(source, params, depth, image)) {
    if (depth == 1) IndexBilevel(source, image);
    else IndexColors(source, depth, image);
  }
  const int entries = 1 << depth;
  image.palette.resize(static_cast<size_t>(entries));
  int transparentIndex;
  if (image.transparentIndex >= 0) {
    params.GIF_Transparent = true;
    transparentIndex = image.transparentIndex;
  } else {
    transparentIndex = LookUp(image, params.GIF_TranspColor);
  }
  const int background = LookUp(image, params.GIF_Background);
  progress.Report(30);

  TPxWriter out(stream);
  // Only the two signatures the format knows; anything else would not be read back.
  const std::string version = params.GIF_Version.substr(0, 6);
  out.str(version == "GIF87a" || version == "GIF89a" ? version : "GIF89a");
  out.u16le(static_cast<uint16_t>(w));
  out.u16le(static_cast<uint16_t>(h));
  out.u8(static_cast<uint8_t>(0x80 | (depth - 1) << 4 | (depth - 1)));
  out.u8(static_cast<uint8_t>(background));
  out.u8(0);
  for (const TRGB& c : image.palette) {
    out.u8(c.r);
    out.u8(c.g);
    out.u8(c.b);
  }

  out.u8(kGifExtension);
  out.u8(kGifGraphicControl);
  out.u8(4);
  out.u8(static_cast<uint8_t>((params.GIF_Transparent ? 1 : 0) | (params.GIF_Action & 7) << 2));
  out.u16le(Clamp16(params.GIF_DelayTime));
  out.u8(static_cast<uint8_t>(transparentIndex));
  out.u8(0);

  out.u8(kGifImage);
  out.u16le(Clamp16(params.GIF_XPos));
  out.u16le(Clamp16(params.GIF_YPos));
  out.u16le(static_cast<uint16_t>(w));
  out.u16le(static_cast<uint16_t>(h));
  out.u8(params.GIF_Interlaced ? 0x40 : 0);
  progress.Report(70);

  if (params.GIF_Interlaced) {
    std::vector<uint8_t> ordered(image.indices.size());
    static constexpr int kPass[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    size_t at = 0;
    for (const auto& pass : kPass)
      for (int y = pass[0]; y < h; y += pass[1], at += static_cast<size_t>(w))
        std::memcpy(ordered.data() + at, image.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                    static_cast<size_t>(w));
    image.indices.swap(ordered);
  }
  const int minCodeSize = std::max(depth, 2);
  std::vector<uint8_t> codes;
  encoder(image.indices, minCodeSize, codes);
  image.indices = {};
  out.u8(static_cast<uint8_t>(minCodeSize));
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    out.u8(static_cast<uint8_t>(n));
    out.bytes(std::span<const uint8_t>(codes.data() + at, n));
  }
  out.u8(0);

  // One sub-block per comment; a longer comment continues in further sub-blocks rather
  // than being cut, and an empty one is left out (a zero length ends the extension).
  out.u8(kGifExtension);
  out.u8(kGifComment);
  for (const std::string& comment : params.GIF_Comments) {
    for (size_t at = 0; at < comment.size(); at += 255) {
      const size_t n = std::min<size_t>(255, comment.size() - at);
      out.u8(static_cast<uint8_t>(n));
      out.str(std::string_view(comment).substr(at, n));
    }
  }
  out.u8(0);
  out.u8(kGifTrailer);
  progress.Report(100);
}

}  // namespace px
