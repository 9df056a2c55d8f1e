/*
 * Geometric edits on a bitmap: flips, quarter turns, free rotation and crops, plus helpers for
 * rotated and proportional sizes. Exact moves go through RemapWhole, which fills a new bitmap of
 * any format by asking a map for the source coordinates of each destination pixel. It does the
 * same for the alpha plane and replaces the image only when everything has succeeded. Free
 * rotation and shaped crops work on px24RGB and write pixels directly. Flip with a mask goes
 * through detail::RunRows instead, so only the selection changes.
 */
#include "editing/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "editing/detail/parallel.h"

namespace px::editing {

namespace {

// Bitmap of the same format and palette, another size. False when memory runs out.
bool AllocateLike(const TPxBitmap& src, TPxBitmap& dst, int width, int height) {
  // For px8p the palette is copied too, so the moved indices keep their colours.
  if (!dst.Allocate(width, height, src.PixelFormat())) return false;
  if (src.PixelFormat() == px8p) dst.SetPalette(std::span<const TRGB>(src.Palette().data(), static_cast<size_t>(src.PaletteCount())));
  return true;
}

// Formats of fewer than 8 bits per pixel give 0 here, which Remap takes as its bit-by-bit path.
int BytesPerPixel(const TPxBitmap& b) { return BitsPerPixel(b.PixelFormat()) / 8; }

// dst(x, y) = src(map(x, y)) for every pixel, any format; rows of dst in parallel.
template <class Map>
bool Remap(const TPxBitmap& src, TPxBitmap& dst, const TEditContext& ctx, Map map) {
  // map must return coordinates inside src for every destination pixel; none are checked here.
  const int bpp = BytesPerPixel(src);
  return detail::ParallelRows(0, dst.Height(), ctx, [&](int first, int last) {
    int sx, sy;
    for (int y = first; y < last; ++y) {
      // Sub-byte formats cannot be copied with memcpy, so each pixel goes through GetBit and
      // SetBit.
      if (bpp == 0) {
        for (int x = 0; x < dst.Width(); ++x) {
          map(x, y, sx, sy);
          dst.SetBit(x, y, src.GetBit(sx, sy));
        }
        continue;
      }
      uint8_t* d = dst.Scanline(y);
      for (int x = 0; x < dst.Width(); ++x, d += bpp) {
        map(x, y, sx, sy);
        std::memcpy(d, src.Scanline(sy) + static_cast<size_t>(sx) * bpp, static_cast<size_t>(bpp));
      }
    }
  });
}

// Applies the same remapping to the picture and its alpha plane.
template <class Map>
TEditStatus RemapWhole(TPxBitmap& image, int width, int height, const TEditContext& ctx, Map map) {
  TPxBitmap out;
  // All output is built in out, so a failure at any step leaves image untouched.
  if (!AllocateLike(image, out, width, height)) return TEditStatus::NoMemory;
  if (!Remap(image, out, ctx, map)) return TEditStatus::Cancelled;
  if (image.HasAlpha()) {
    auto alpha = std::make_unique<TPxBitmap>();
    // The alpha plane is px8g, one byte per pixel, and is remapped with the same map as the
    // picture.
    if (!alpha->Allocate(width, height, px8g)) return TEditStatus::NoMemory;
    if (!Remap(*image.Alpha(), *alpha, ctx, map)) return TEditStatus::Cancelled;
    out.SetAlpha(std::move(alpha));
  }
  image = std::move(out);
  return TEditStatus::Done;
}

}  // namespace

TEditStatus Flip(TPxBitmap& image, TFlip direction, const TEditContext& ctx) {
  if (image.IsEmpty()) return TEditStatus::Done;
  const int w = image.Width(), h = image.Height();
  const bool horizontal = direction == TFlip::Horizontal;
  // Without a mask the whole image is mirrored exactly in its own format, with alpha and palette
  // kept.
  if (!ctx.mask) {
    return RemapWhole(image, w, h, ctx, [=](int x, int y, int& sx, int& sy) {
      sx = horizontal ? w - 1 - x : x;
      sy = horizontal ? y : h - 1 - y;
    });
  }
  const TEditRect r = ctx.mask->Bounds();
  // With a mask, each run of pixels is mirrored within the mask's bounding rectangle. With r.x 10
  // and Right 15, x 10 reads 14 and x 14 reads 10; vertical flips do the same with rows.
  return detail::RunRows(image, ctx, false, [=](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    const int sy = horizontal ? y : r.y + r.Bottom() - 1 - y;
    for (int x = x0; x < x1; ++x) {
      const int sx = horizontal ? r.x + r.Right() - 1 - x : x;
      std::memcpy(out + static_cast<size_t>(x - x0) * 3, src.Scanline(sy) + static_cast<size_t>(sx) * 3, 3);
    }
  });
}

TEditStatus RotateQuarter(TPxBitmap& image, int quarterTurns, const TEditContext& ctx) {
  if (image.IsEmpty()) return TEditStatus::Done;
  const int w = image.Width(), h = image.Height();
  // Normalises any count to 0..3, so -1 and 7 both become 3 and -4 becomes 0.
  switch (((quarterTurns % 4) + 4) % 4) {
    case 1:  // counter-clockwise
      // Width and height swap. Output (0, 0) reads source (w-1, 0), the top-right corner, which is
      // the counter-clockwise turn.
      return RemapWhole(image, h, w, ctx, [=](int x, int y, int& sx, int& sy) {
        sx = w - 1 - y;
        sy = x;
      });
    case 2:
      return RemapWhole(image, w, h, ctx, [=](int x, int y, int& sx, int& sy) {
        sx = w - 1 - x;
        sy = h - 1 - y;
      });
    case 3:  // clockwise
      // Output (0, 0) reads source (0, h-1), the bottom-left corner.
      return RemapWhole(image, h, w, ctx, [=](int x, int y, int& sx, int& sy) {
        sx = y;
        sy = h - 1 - x;
      });
    default:
      // A whole number of full turns leaves the image as it is.
      return TEditStatus::Done;
  }
}

void RotatedSize(int width, int height, double degrees, int& outWidth, int& outHeight) {
  const double t = degrees * 3.14159265358979323846 / 180;
  const double c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
  // A hair of slack so that rounding noise at exact angles does not add a pixel.
  outWidth = std::max(1, static_cast<int>(std::ceil(width * c + height * s - 1e-6)));
  outHeight = std::max(1, static_cast<int>(std::ceil(width * s + height * c - 1e-6)));
}

TEditStatus Rotate(TPxBitmap& image, double degrees, TRGB background, bool antialias, const TEditContext& ctx) {
  if (!std::isfinite(degrees)) return TEditStatus::BadArgument;
  // Multiples of 90 take the exact path in any format. -90 gives fmod -1, which RotateQuarter
  // treats as one clockwise turn.
  if (std::fmod(degrees, 90.0) == 0) return RotateQuarter(image, static_cast<int>(std::fmod(degrees / 90.0, 4.0)), ctx);
  if (image.IsEmpty()) return TEditStatus::Done;
  // Only the non-exact path converts to px24RGB; the exact path above keeps the format.
  if (!detail::EnsureRgb24(image)) return TEditStatus::NoMemory;
  const int w = image.Width(), h = image.Height();
  int ow, oh;
  RotatedSize(w, h, degrees, ow, oh);
  TPxBitmap out;
  if (!out.Allocate(ow, oh, px24RGB)) return TEditStatus::NoMemory;
  std::unique_ptr<TPxBitmap> alpha;
  if (image.HasAlpha()) {
    alpha = std::make_unique<TPxBitmap>();
    if (!alpha->Allocate(ow, oh, px8g)) return TEditStatus::NoMemory;
  }
  const double t = degrees * 3.14159265358979323846 / 180;
  const double c = std::cos(t), s = std::sin(t);
  // Both centres are in pixel units, so the turn pivots on the middles of the source and the
  // output.
  const double scx = w / 2.0, scy = h / 2.0, dcx = ow / 2.0, dcy = oh / 2.0;
  const TPxBitmap* srcAlpha = image.Alpha();
  const bool ok = detail::ParallelRows(0, oh, ctx, [&](int first, int last) {
    for (int y = first; y < last; ++y) {
      uint8_t* d = out.Scanline(y);
      uint8_t* da = alpha ? alpha->Scanline(y) : nullptr;
      // Adding 0.5 samples at the pixel centre, measured from the output's middle.
      const double ry = y + 0.5 - dcy;
      for (int x = 0; x < ow; ++x, d += 3) {
        const double rx = x + 0.5 - dcx;
        // Inverse of the counter-clockwise turn on a y-down grid.
        const double sx = rx * c - ry * s + scx, sy = rx * s + ry * c + scy;
        // Output pixels whose source falls outside the image take the background colour and are
        // fully transparent.
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) {
          d[0] = background.b, d[1] = background.g, d[2] = background.r;
          if (da) da[x] = 0;
          continue;
        }
        if (!antialias) {
          // Truncation picks the pixel that contains the point. min guards against rounding
          // exactly onto w or h.
          const int ix = std::min(w - 1, static_cast<int>(sx)), iy = std::min(h - 1, static_cast<int>(sy));
          std::memcpy(d, image.Scanline(iy) + static_cast<size_t>(ix) * 3, 3);
          if (da) da[x] = srcAlpha->Scanline(iy)[ix];
          continue;
        }
        // Shifting by 0.5 puts pixel centres on whole numbers, so ax and ay are the weights
        // between the neighbouring centres. Neighbours past an edge are clamped to it.
        const double fx = sx - 0.5, fy = sy - 0.5;
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const double ax = fx - x0, ay = fy - y0;
        const int xa = detail::ClampIndex(x0, w), xb = detail::ClampIndex(x0 + 1, w);
        const int ya = detail::ClampIndex(y0, h), yb = detail::ClampIndex(y0 + 1, h);
        // One bilinear blend for any byte layout, so the same code serves the 3-channel picture
        // and the 1-byte alpha.
        auto lerp = [&](const TPxBitmap& b, int bpp, int ch) {
          const double p00 = b.Scanline(ya)[xa * bpp + ch], p10 = b.Scanline(ya)[xb * bpp + ch];
          const double p01 = b.Scanline(yb)[xa * bpp + ch], p11 = b.Scanline(yb)[xb * bpp + ch];
          const double top = p00 + (p10 - p00) * ax, bottom = p01 + (p11 - p01) * ax;
          return detail::Clamp255f(static_cast<float>(top + (bottom - top) * ay));
        };
        for (int ch = 0; ch < 3; ++ch) d[ch] = lerp(image, 3, ch);
        if (da) da[x] = lerp(*srcAlpha, 1, 0);
      }
    }
  });
  // On cancellation out is dropped and the image is left unchanged.
  if (!ok) return TEditStatus::Cancelled;
  if (alpha) out.SetAlpha(std::move(alpha));
  image = std::move(out);
  return TEditStatus::Done;
}

TEditStatus Crop(TPxBitmap& image, const TEditRect& rect) {
  // Clamps both corners into the image. A rectangle entirely outside clamps to zero width or
  // height and changes nothing.
  const int x0 = std::clamp(rect.x, 0, image.Width()), x1 = std::clamp(rect.Right(), 0, image.Width());
  const int y0 = std::clamp(rect.y, 0, image.Height()), y1 = std::clamp(rect.Bottom(), 0, image.Height());
  if (image.IsEmpty() || x1 <= x0 || y1 <= y0) return TEditStatus::Done;
  // A rectangle covering the whole image would be a plain copy, so it returns early.
  if (x0 == 0 && y0 == 0 && x1 == image.Width() && y1 == image.Height()) return TEditStatus::Done;
  // Crop takes no context, so the remap runs with a default one.
  return RemapWhole(image, x1 - x0, y1 - y0, TEditContext{}, [=](int x, int y, int& sx, int& sy) {
    sx = x + x0;
    sy = y + y0;
  });
}

TEditStatus CropToSelection(TPxBitmap& image, const TSelectionMask* selection, TRGB background) {
  if (!selection || selection->IsEmpty() || image.IsEmpty()) return TEditStatus::Done;
  // The selection and the image must be the same size, because mask rows are indexed with image
  // coordinates.
  if (selection->Width() != image.Width() || selection->Height() != image.Height()) return TEditStatus::BadArgument;
  const TEditRect r = selection->Bounds();
  bool shaped = false;
  // Scans the bounding rectangle for any mask value other than 255 and stops at the first one. A
  // fully selected rectangle is cropped in its own format with nothing blended.
  for (int y = r.y; y < r.Bottom() && !shaped; ++y)
    shaped = std::any_of(selection->Row(y) + r.x, selection->Row(y) + r.Right(), [](uint8_t a) { return a != 255; });
  if (shaped && !detail::EnsureRgb24(image)) return TEditStatus::NoMemory;
  if (TEditStatus s = Crop(image, r); s != TEditStatus::Done) return s;
  if (!shaped) return TEditStatus::Done;
  TPxBitmap* alpha = image.Alpha();
  // After the crop, image row y matches selection row y + r.y and column x matches r.x + x.
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* m = selection->Row(y + r.y) + r.x;
    uint8_t* d = image.Scanline(y);
    uint8_t* da = alpha ? alpha->Scanline(y) : nullptr;
    for (int x = 0; x < r.width; ++x, d += 3) {
      const int a = m[x];
      if (a == 255) continue;
      // Mixes toward the background with rounding. With a 0 the pixel becomes the background; with
      // a 128, d 200 and background 0, (25600 + 127) / 255 gives 100.
      d[0] = static_cast<uint8_t>((d[0] * a + background.b * (255 - a) + 127) / 255);
      d[1] = static_cast<uint8_t>((d[1] * a + background.g * (255 - a) + 127) / 255);
      d[2] = static_cast<uint8_t>((d[2] * a + background.r * (255 - a) + 127) / 255);
      // Alpha is scaled by the mask value, so fully unselected pixels become transparent.
      if (da) da[x] = static_cast<uint8_t>((da[x] * a + 127) / 255);
    }
  }
  return TEditStatus::Done;
}

// Returns 0 for any side that is not positive. The product is taken in long long so large sizes do
// not overflow int, and the result is capped at 2^30.
int ProportionalSide(int typed, int from, int to) {
  if (from <= 0 || typed <= 0 || to <= 0) return 0;
  const long long num = static_cast<long long>(typed) * to;
  long long q = num / from;
  const long long twice = 2 * (num % from);
  // Rounds halves to even. 400x300 at width 301 gives 90300 / 400, which is 225 with remainder
  // 300, and 600 > 400 rounds up to 226. Typed 2, to 3, from 4 gives 6 / 4 = 1 with an exact half,
  // and odd 1 rounds up to 2.
  if (twice > from || (twice == from && (q & 1))) ++q;
  return static_cast<int>(std::min<long long>(q, 1 << 30));
}

}  // namespace px::editing
