#pragma once
// Transitions between two pictures of the same size: the thirty styles of the image
// view, each a function of the progress t (0 = the old picture, 1 = the new one).

#include <cstdint>
#include <vector>

#include <QImage>
#include <QPainter>

namespace px::platform {

// Numbered as stored in the settings; 0 is no transition.
enum class TTransition {
  None,
  CrossDissolve,
  FadeOut,
  FadeIn,
  FadeOutIn,
  LeftRight1,
  LeftRight2,
  RightLeft1,
  RightLeft2,
  UpDown1,
  UpDown2,
  DownUp1,
  DownUp2,
  FromUpLeft,
  FromUpRight,
  FromBottomLeft,
  FromBottomRight,
  MoveLeftRight1,
  MoveLeftRight2,
  MoveRightLeft1,
  MoveRightLeft2,
  MoveUpDown1,
  MoveUpDown2,
  MoveDownUp1,
  MoveDownUp2,
  RandomPoints,
  RandomBoxes,
  Center1,
  Center2,
  CenterZoom1,
  CenterZoom2,
};
inline constexpr int kTransitionCount = 31;  // None included

// The order in which the random styles reveal the new picture, made once per transition.
class TTransitionNoise {
 public:
  TTransitionNoise() = default;
  TTransitionNoise(QSize size, uint32_t seed);
  // Rank of a pixel (random points, a tile repeated over the picture) in 0..65535.
  const uint16_t& PointRank(int x, int y) const { return pointRanks_[(y & (kTile - 1)) * kTile + (x & (kTile - 1))]; }
  // The boxes of the grid in the order they are revealed.
  const std::vector<QRect>& Boxes() const { return boxes_; }
  static constexpr int kTile = 256;

 private:
  std::vector<uint16_t> pointRanks_;
  std::vector<QRect> boxes_;
};

// Draws the frame at progress t of `style` from `from` to `to` (same size, Format_RGB32)
// into `out` (same size and format). t <= 0 gives `from` for the wipes and moves, t >= 1
// always gives `to` exactly. `noise` serves the random styles.
void ComposeTransition(QImage& out, const QImage& from, const QImage& to, TTransition style, double t,
                       const TTransitionNoise& noise);

}  // namespace px::platform
