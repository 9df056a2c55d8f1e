#pragma once
// Transforms between two profiles for one pixel layout each, built once per pair and
// kept in a process-wide cache, applied on rows in parallel. Thread-safe throughout.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "codecs/colour/colour_profile.h"

namespace px::colour {

// Pixel layouts in memory order.
enum class TPixelLayout {
  Bgr8,                // px24RGB, QImage::Format_BGR888
  Bgra8,               // QImage::Format_ARGB32 / RGB32 on little-endian machines; alpha kept
  Bgra8Premultiplied,  // QImage::Format_ARGB32_Premultiplied
  Gray8,               // px8g
  Cmyk8Inverted,       // pxCMYK: 255 is no ink
  Rgb16,               // pxRGB48, machine byte order
  Gray16,              // px16g, machine byte order
};

int BytesPerPixel(TPixelLayout layout);
TColourSpace SpaceOf(TPixelLayout layout);

class TColourTransform;
std::shared_ptr<const TColourTransform> FindTransform(const TColourProfile& from, TPixelLayout in,
                                                      const TColourProfile& to, TPixelLayout out);

class TColourTransform {
 public:
  virtual ~TColourTransform() = default;
  TPixelLayout InputLayout() const { return in_; }
  TPixelLayout OutputLayout() const { return out_; }
  // The transform would leave every pixel within one level of where it is (the same
  // profile, or two descriptions of one colour space): callers skip it.
  bool IsIdentity() const { return identity_; }

  // One row of `width` pixels. `in` and `out` may be the same memory when both layouts
  // have the same size.
  virtual void ApplyRow(const uint8_t* in, uint8_t* out, int width) const = 0;
  // `height` rows, spread over the cores when there is enough work.
  void Apply(const uint8_t* in, ptrdiff_t inStride, uint8_t* out, ptrdiff_t outStride, int width, int height) const;
  // In place; the layouts must have the same size.
  void ApplyInPlace(uint8_t* pixels, ptrdiff_t stride, int width, int height) const {
    Apply(pixels, stride, pixels, stride, width, height);
  }

 protected:
  TColourTransform(TPixelLayout in, TPixelLayout out) : in_(in), out_(out) {}
  TPixelLayout in_, out_;

 private:
  friend std::shared_ptr<const TColourTransform> FindTransform(const TColourProfile&, TPixelLayout,
                                                               const TColourProfile&, TPixelLayout);
  bool identity_ = false;
};

// The transform from `from` (pixels laid out as `in`) to `to` (as `out`), perceptual
// intent; built on first use and cached. Null when either profile is missing, does not
// fit its layout's colour space, or the engine cannot join the two.
std::shared_ptr<const TColourTransform> FindTransform(const TColourProfile& from, TPixelLayout in,
                                                      const TColourProfile& to, TPixelLayout out);

// Empties the cache (tests, a monitor profile that changed).
void ClearTransformCache();

// Runs fn(firstRow, endRow) over [0, rows) on up to all cores; small jobs run inline.
void ForEachRowBlock(int rows, size_t bytesPerRow, const std::function<void(int, int)>& fn);

}  // namespace px::colour
