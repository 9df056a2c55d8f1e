/*
 * Keeps a row-major coverage byte for each pixel, along with a cached bounding rectangle of the
 * nonzero bytes. The static factories rasterise rectangles, anti-aliased ellipses and polygons,
 * and flood-filled colour areas. Combining calls merge masks byte by byte. Every factory and
 * combining call ends with UpdateBounds, so Bounds() and IsEmpty() match the bytes. Callers that
 * write through MutableRow must call UpdateBounds themselves.
 */
#include "editing/selection_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codecs/io/pixel_convert.h"

namespace px::editing {

// Negative sizes become 0, giving a mask with no coverage bytes and empty bounds.
TSelectionMask::TSelectionMask(int width, int height)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      coverage_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

// Scans each row for its first and last nonzero byte and takes the extremes. Example: in a 10x10
// mask with bytes set at (2,3) and (5,7), the bounds are x 2, y 3, width 4, height 5.
void TSelectionMask::UpdateBounds() {
  int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* r = Row(y);
    int first = 0;
    while (first < width_ && r[first] == 0) ++first;
    if (first == width_) continue;
    int last = width_ - 1;
    while (r[last] == 0) --last;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  bounds_ = x1 < 0 ? TEditRect{} : TEditRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The rectangle is clipped to the mask, so parts outside the image are dropped and a rectangle
// wholly outside selects nothing.
TSelectionMask TSelectionMask::Rectangle(int width, int height, const TEditRect& rect) {
  TSelectionMask m(width, height);
  const int x0 = std::clamp(rect.x, 0, m.width_), x1 = std::clamp(rect.Right(), 0, m.width_);
  const int y0 = std::clamp(rect.y, 0, m.height_), y1 = std::clamp(rect.Bottom(), 0, m.height_);
  for (int y = y0; y < y1; ++y) std::fill(m.MutableRow(y) + x0, m.MutableRow(y) + x1, uint8_t{255});
  m.UpdateBounds();
  return m;
}

namespace {
// Coverage of pixel (x, y) by a shape, from 4x4 samples inside the pixel.
template <class Inside>
uint8_t Supersample(int x, int y, Inside inside) {
  // The samples sit at the centres of a 4x4 grid. 16 hits map to 255 and 8 hits to (2040+8)/16 =
  // 128.
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
  return static_cast<uint8_t>((hits * 255 + 8) / 16);
}
}  // namespace

TSelectionMask TSelectionMask::Ellipse(int width, int height, const TEditRect& box) {
  TSelectionMask m(width, height);
  if (box.Empty()) return m;
  // The centre and radii use halves, so an odd box size still gives the inscribed ellipse.
  const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
  const double rx = box.width / 2.0, ry = box.height / 2.0;
  auto inside = [&](double px, double py) {
    const double dx = (px - cx) / rx, dy = (py - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
  };
  // Only pixels inside both the box and the mask are visited; every other byte stays 0.
  const int x0 = std::max(0, box.x), x1 = std::min(m.width_, box.Right());
  const int y0 = std::max(0, box.y), y1 = std::min(m.height_, box.Bottom());
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = m.MutableRow(y);
    for (int x = x0; x < x1; ++x) {
      // Pixels whose four corners are all inside are fully covered.
      if (inside(x, y) && inside(x + 1, y) && inside(x, y + 1) && inside(x + 1, y + 1)) row[x] = 255;
      else row[x] = Supersample(x, y, inside);
    }
  }
  m.UpdateBounds();
  return m;
}

TSelectionMask TSelectionMask::Polygon(int width, int height, std::span<const TPointF> points) {
  TSelectionMask m(width, height);
  // Fewer than three points enclose no area, so the mask stays empty.
  if (points.size() < 3 || m.coverage_.empty()) return m;
  // Scanline fill at four sub-rows per pixel row, four sub-columns by span arithmetic.
  double minY = points[0].y, maxY = points[0].y;
  for (const auto& p : points) minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  const int y0 = std::clamp(static_cast<int>(std::floor(minY)), 0, m.height_);
  // One extra row past the last vertex row.
  const int y1 = std::clamp(static_cast<int>(std::ceil(maxY)) + 1, 0, m.height_);
  std::vector<int> acc(static_cast<size_t>(m.width_));
  std::vector<double> xs;
  for (int y = y0; y < y1; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int sy = 0; sy < 4; ++sy) {
      const double py = y + (sy + 0.5) / 4;
      xs.clear();
      for (size_t i = 0; i < points.size(); ++i) {
        const TPointF& a = points[i];
        const TPointF& b = points[(i + 1) % points.size()];
        // The half-open crossing test counts a vertex shared by two edges once and skips
        // horizontal edges, which would divide by zero.
        if ((a.y <= py && b.y > py) || (b.y <= py && a.y > py)) xs.push_back(a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y));
      }
      std::sort(xs.begin(), xs.end());
      for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        // Sub-columns at x + (k + 0.5) / 4 inside [xs[i], xs[i+1]).
        const int k0 = std::max(0, static_cast<int>(std::ceil(xs[i] * 4 - 0.5)));
        // A sub-column k is centred at (k+0.5)/4 and is inside the span when that centre is at
        // least the left crossing. A crossing at 1.3 gives ceil(4.7) = 5, whose centre is 1.375. k
        // >> 2 is the pixel that holds the sub-column.
        const int k1 = std::min(m.width_ * 4, static_cast<int>(std::ceil(xs[i + 1] * 4 - 0.5)));
        for (int k = k0; k < k1; ++k) ++acc[static_cast<size_t>(k >> 2)];
      }
    }
    uint8_t* row = m.MutableRow(y);
    // acc counts up to 16 inside sub-samples per pixel; 16 maps to 255.
    for (int x = 0; x < m.width_; ++x) row[x] = static_cast<uint8_t>((acc[static_cast<size_t>(x)] * 255 + 8) / 16);
  }
  m.UpdateBounds();
  return m;
}

// The seed pixel itself is always selected, even when the tolerance is negative and no neighbour
// can match.
TSelectionMask TSelectionMask::MagicWand(const TPxBitmap& image, int x, int y, int tolerance) {
  const int w = image.Width(), h = image.Height();
  TSelectionMask m(w, h);
  if (image.IsEmpty() || x < 0 || y < 0 || x >= w || y >= h) return m;
  // Colours compared as 24-bit values whatever the stored format.
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
  // Each row is converted to three bytes per pixel first, so the comparison does not depend on the
  // stored format.
  for (int r = 0; r < h; ++r) RowToBgr(image, r, rows.data() + static_cast<size_t>(r) * w * 3);
  auto pixel = [&](int px, int py) { return rows.data() + (static_cast<size_t>(py) * w + px) * 3; };
  const uint8_t* seed = pixel(x, y);
  const uint8_t s0 = seed[0], s1 = seed[1], s2 = seed[2];
  auto matches = [&](int px, int py) {
    const uint8_t* p = pixel(px, py);
    return std::abs(p[0] - s0) <= tolerance && std::abs(p[1] - s1) <= tolerance && std::abs(p[2] - s2) <= tolerance;
  };
  // Span fill: each stack entry is a pixel whose row span is not yet filled.
  std::vector<std::pair<int, int>> stack{{x, y}};
  while (!stack.empty()) {
    auto [px, py] = stack.back();
    stack.pop_back();
    uint8_t* row = m.MutableRow(py);
    // The same pixel can be pushed more than once; later copies find it already filled and are
    // skipped.
    if (row[px]) continue;
    int l = px, r = px;
    while (l > 0 && !row[l - 1] && matches(l - 1, py)) --l;
    while (r + 1 < w && !row[r + 1] && matches(r + 1, py)) ++r;
    std::fill(row + l, row + r + 1, uint8_t{255});
    for (int ny : {py - 1, py + 1}) {
      if (ny < 0 || ny >= h) continue;
      const uint8_t* nrow = m.Row(ny);
      bool inRun = false;
      // One stack entry per run of open pixels in the row above or below keeps the stack small.
      for (int i = l; i <= r; ++i) {
        const bool open = !nrow[i] && matches(i, ny);
        if (open && !inRun) stack.emplace_back(i, ny);
        inRun = open;
      }
    }
  }
  m.UpdateBounds();
  return m;
}

void TSelectionMask::Add(const TSelectionMask& other) {
  // Masks of different sizes are ignored without any change.
  if (other.width_ != width_ || other.height_ != height_) return;
  for (size_t i = 0; i < coverage_.size(); ++i) coverage_[i] = std::max(coverage_[i], other.coverage_[i]);
  UpdateBounds();
}

void TSelectionMask::Subtract(const TSelectionMask& other) {
  if (other.width_ != width_ || other.height_ != height_) return;
  for (size_t i = 0; i < coverage_.size(); ++i)
    coverage_[i] = static_cast<uint8_t>(coverage_[i] * (255 - other.coverage_[i]) / 255);
  UpdateBounds();
}

void TSelectionMask::Invert() {
  // After inverting, the bounds usually cover the rest of the image, since any byte below 255
  // becomes nonzero.
  for (auto& c : coverage_) c = static_cast<uint8_t>(255 - c);
  UpdateBounds();
}

}  // namespace px::editing
