#pragma once
// Drawing a zoomed part of an image: nearest neighbour at once on the interface thread,
// the filtered kinds (triangle, Mitchell-Netravali) on a worker, cancellable.

#include <atomic>

#include <QImage>

namespace px::platform {

enum class TZoomFilter { None, Triangle, Mitchell };

// Output pixel (x, y) samples the source at (srcX0 + (x + 0.5) / scale, srcY0 + ...).
struct TRenderGeometry {
  double scale = 1;
  double srcX0 = 0, srcY0 = 0;
  int outW = 0, outH = 0;
  bool operator==(const TRenderGeometry&) const = default;
};

// Source: Format_BGR888 or Format_ARGB32_Premultiplied. Result: RGB32, or ARGB32_Premultiplied
// for a source with alpha. A null image when cancelled or out of memory.
QImage RenderNearest(const QImage& source, const TRenderGeometry& g);
QImage RenderFiltered(const QImage& source, const TRenderGeometry& g, TZoomFilter filter,
                      const std::atomic<bool>* cancel);

}  // namespace px::platform
