/*
 * Turns the view's drawn selection into an editing mask the size of the image. Rectangle and
 * ellipse drags are rounded to whole pixel edges first. Polygon and lasso points are copied into
 * editing points. The magic wand grows from a seed point inside the image. An empty image, the
 * scroll tool, a seed outside the image, or a mask that comes out empty all give no mask.
 */
#include "viewer/selection_to_mask.h"

#include <cmath>
#include <vector>

namespace px::viewer {

namespace {

// Pixel edges: a drag from 10.4 to 20.6 selects the pixels 10 to 20.
editing::TEditRect PixelRect(const QRectF& box) {
  // Normalised first, so a drag up or to the left still gives a positive width and height.
  const QRectF r = box.normalized();
  const int x0 = static_cast<int>(std::lround(r.left())), y0 = static_cast<int>(std::lround(r.top()));
  const int x1 = static_cast<int>(std::lround(r.right())), y1 = static_cast<int>(std::lround(r.bottom()));
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::optional<editing::TSelectionMask> SelectionMask(const platform::TSelectionShape& shape, const TPxBitmap& image) {
  using editing::TSelectionMask;
  using platform::TMouseTool;
  const int w = image.Width(), h = image.Height();
  if (w <= 0 || h <= 0) return std::nullopt;
  std::optional<TSelectionMask> mask;
  switch (shape.tool) {
    case TMouseTool::Scroll: return std::nullopt;
    case TMouseTool::Rectangle: mask = TSelectionMask::Rectangle(w, h, PixelRect(shape.box)); break;
    case TMouseTool::Ellipse: mask = TSelectionMask::Ellipse(w, h, PixelRect(shape.box)); break;
    case TMouseTool::Polygon:
    case TMouseTool::Lasso: {
      std::vector<editing::TPointF> points;
      points.reserve(static_cast<size_t>(shape.points.size()));
      for (const QPointF& p : shape.points) points.push_back({p.x(), p.y()});
      mask = TSelectionMask::Polygon(w, h, points);
      break;
    }
    case TMouseTool::MagicWand:
      // A seed outside the image returns early, so MagicWand is never called with one.
      if (shape.seed.x() < 0 || shape.seed.y() < 0 || shape.seed.x() >= w || shape.seed.y() >= h) return std::nullopt;
      mask = TSelectionMask::MagicWand(image, shape.seed.x(), shape.seed.y(), platform::kMagicWandTolerance);
      break;
  }
  // An empty mask counts as no selection, so any mask returned selects something.
  if (!mask || mask->IsEmpty()) return std::nullopt;
  return mask;
}

}  // namespace px::viewer
