#pragma once
// The selection an edit is limited to: one coverage byte per image pixel (0 outside,
// 255 inside, in between on smoothed edges). The viewer fills it from its selection tools.

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"

namespace px::editing {

struct TPointF {
  double x = 0, y = 0;
};

class TSelectionMask {
 public:
  TSelectionMask() = default;
  // An empty selection (nothing selected) over an image of this size.
  TSelectionMask(int width, int height);

  static TSelectionMask Rectangle(int width, int height, const TEditRect& rect);
  // The ellipse inscribed in `box`, with smoothed edges.
  static TSelectionMask Ellipse(int width, int height, const TEditRect& box);
  // A closed polygon (also a lasso's path) in pixel coordinates, even-odd rule, edges
  // smoothed by 4x4 supersampling.
  static TSelectionMask Polygon(int width, int height, std::span<const TPointF> points);
  // The 4-connected area around (x, y) whose colours differ from the seed's by at most
  // `tolerance` in every channel.
  static TSelectionMask MagicWand(const TPxBitmap& image, int x, int y, int tolerance);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The smallest rectangle holding every selected pixel (empty when none is).
  TEditRect Bounds() const { return bounds_; }
  bool IsEmpty() const { return bounds_.Empty(); }
  uint8_t At(int x, int y) const { return coverage_[static_cast<size_t>(y) * width_ + x]; }
  const uint8_t* Row(int y) const { return coverage_.data() + static_cast<size_t>(y) * width_; }
  uint8_t* MutableRow(int y) { return coverage_.data() + static_cast<size_t>(y) * width_; }
  // Recomputes Bounds() after MutableRow writes.
  void UpdateBounds();

  // Combining shapes (the viewer's add and subtract modes).
  void Add(const TSelectionMask& other);
  void Subtract(const TSelectionMask& other);
  void Invert();

 private:
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> coverage_;
  TEditRect bounds_;
};

}  // namespace px::editing
