/*
 * Rotates and mirrors a decoded bitmap for a TIFF/EXIF orientation by copying it pixel by pixel
 * into a new bitmap. Place maps each stored position to its upright one, and Turn builds the new
 * bitmap from those positions. OrientBitmap turns the colour plane and any alpha plane the same
 * way before replacing the original.
 */
#include "codecs/tiff/tiff_orient.h"

#include <cstring>
#include <utility>

namespace px::tiff {

namespace {

// Where stored pixel (column c, row r) of a w x h image goes.
std::pair<int, int> Place(int orientation, int c, int r, int w, int h) {
  switch (orientation) {
    case 2: return {w - 1 - c, r};
    case 3: return {w - 1 - c, h - 1 - r};
    case 4: return {c, h - 1 - r};
    // Orientations 5 to 8 swap the axes. For example, with 6 in a 4 x 3 image the stored top-left
    // pixel (0, 0) lands at (2, 0) of the 3 x 4 result.
    case 5: return {r, c};
    case 6: return {h - 1 - r, c};
    case 7: return {h - 1 - r, w - 1 - c};
    case 8: return {r, w - 1 - c};
    default: return {c, r};
  }
}

bool Turn(const TPxBitmap& src, TPxBitmap& dst, int orientation) {
  const int w = src.Width(), h = src.Height();
  const bool swap = orientation >= 5;
  if (!dst.Allocate(swap ? h : w, swap ? w : h, src.PixelFormat())) return false;
  dst.SetPalette(std::span<const TRGB>(src.Palette().data(), static_cast<size_t>(src.PaletteCount())));
  // 1-bit pixels share bytes, so they are moved bit by bit; other formats copy whole bytes per
  // pixel.
  if (src.PixelFormat() == px1g) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const auto [x, y] = Place(orientation, c, r, w, h);
        dst.SetBit(x, y, src.GetBit(c, r));
      }
    return true;
  }
  const size_t bpp = static_cast<size_t>(BitsPerPixel(src.PixelFormat()) / 8);
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = src.Scanline(r);
    for (int c = 0; c < w; ++c, s += bpp) {
      const auto [x, y] = Place(orientation, c, r, w, h);
      std::memcpy(dst.Scanline(y) + bpp * static_cast<size_t>(x), s, bpp);
    }
  }
  return true;
}

}  // namespace

bool OrientBitmap(TPxBitmap& bitmap, int orientation) {
  if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return true;
  TPxBitmap turned;
  if (!Turn(bitmap, turned, orientation)) return false;
  if (bitmap.HasAlpha()) {
    auto alpha = std::make_unique<TPxBitmap>();
    if (!Turn(*bitmap.Alpha(), *alpha, orientation)) return false;
    turned.SetAlpha(std::move(alpha));
  }
  // The original is replaced only after both planes have turned, so a failed allocation leaves it
  // untouched.
  bitmap = std::move(turned);
  return true;
}

}  // namespace px::tiff
