#pragma once
// A picture as palette indices without losing a colour or an alpha value: what writers
// of palette formats use before they fall back to the quantiser.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px {

struct TPxExactPalette {
  std::vector<TRGB> colors;      // the palette
  std::vector<uint8_t> alpha;    // one value per entry, 255 = opaque
  std::vector<uint8_t> indices;  // width x height, row-major, top-down
  int width = 0, height = 0;

  int Count() const { return static_cast<int>(colors.size()); }
  const uint8_t* Row(int y) const { return indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  bool HasTransparency() const;
  // Entries before the first of the trailing opaque ones (what a tRNS chunk must hold).
  int TransparentPrefix() const;
  // Distinct colours, whatever their alpha.
  int DistinctColors() const;
  // The smallest of `depths` (ascending) whose 2^depth entries hold the palette; 0 when none does.
  int SmallestDepth(std::initializer_list<int> depths) const;
  // True when the entries are opaque black and white only: a bilevel picture.
  bool IsBlackAndWhite() const;
};

struct TPxExactPaletteOptions {
  int maxEntries = 256;
  // Pixels that are not fully opaque share one entry of alpha 0, whatever their colour
  // (formats whose transparency is one index or a mask).
  bool mergeTransparent = false;
  // Alpha is not looked at: every entry is opaque (formats without transparency).
  bool ignoreAlpha = false;
};

// The exact palette of a bitmap (colour and alpha of each pixel together), or nothing when
// it needs more than maxEntries entries. When every pixel's colour is found in `preferred`
// (the palette the picture was read with) that palette keeps its order, up to the last
// entry in use, so indices survive a round trip; otherwise transparent entries come first,
// then the others in the order they are met. A px8p bitmap's own palette is preferred.
std::optional<TPxExactPalette> ExactPalette(const TPxBitmap& bitmap, std::span<const TRGB> preferred,
                                            const TPxExactPaletteOptions& options = {});

}  // namespace px
