/*
 * Composes one frame of a picture transition into an output image from the old picture, the new
 * picture and a progress t. TTransitionNoise is built once per transition from a seed. It fixes a
 * shuffled rank for each pixel of a 256x256 tile and a shuffled grid of boxes, so the random
 * styles reveal pixels in a stable order as t grows. ComposeTransition settles the trivial cases
 * first and runs the random-points style on raw scanlines. Every other style is painted with a
 * QPainter, mostly by drawing the old picture and then the revealed part of the new one.
 */
#include "platform/qt/transitions.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include <QPainterPath>

namespace px::platform {

// kTile*kTile is 65536, so the ranks 0..65535 fit uint16_t and each appears once per tile.
// RandomPoints compares them against t*65536.
TTransitionNoise::TTransitionNoise(QSize size, uint32_t seed) {
  std::mt19937 rng(seed);
  // A permutation over one tile: at progress t exactly that share of every tile is new.
  pointRanks_.resize(kTile * kTile);
  std::iota(pointRanks_.begin(), pointRanks_.end(), uint16_t{0});
  std::shuffle(pointRanks_.begin(), pointRanks_.end(), rng);
  // Boxes are square, a twentieth of the longer side and at least 16 px. For example, 1920x1080
  // gives 96 px boxes in a 20x12 grid. The bottom row overhangs (1152 > 1080) and is clipped when
  // drawn.
  const int box = std::max(16, std::max(size.width(), size.height()) / 20);
  for (int y = 0; y < size.height(); y += box)
    for (int x = 0; x < size.width(); x += box) boxes_.emplace_back(x, y, box, box);
  // The same generator continues, so the box order also follows from the seed.
  std::shuffle(boxes_.begin(), boxes_.end(), rng);
}

namespace {

using T = TTransition;

// The four directions of the wipes and moves: where the new picture comes from.
enum class TSide { Left, Right, Top, Bottom };

// The part of the picture between distances a and b from `side`.
QRect Span(TSide side, QSize s, int a, int b) {
  // Distances a and b are measured inward from the side. QRect's inclusive corners give b - a
  // columns or rows, so a == b yields an empty rect.
  switch (side) {
    case TSide::Left: return QRect(QPoint(a, 0), QPoint(b - 1, s.height() - 1));
    case TSide::Right: return QRect(QPoint(s.width() - b, 0), QPoint(s.width() - a - 1, s.height() - 1));
    case TSide::Top: return QRect(QPoint(0, a), QPoint(s.width() - 1, b - 1));
    case TSide::Bottom: return QRect(QPoint(0, s.height() - b), QPoint(s.width() - 1, s.height() - a - 1));
  }
  return {};
}

int Extent(TSide side, QSize s) { return side == TSide::Left || side == TSide::Right ? s.width() : s.height(); }

// Where a picture entering from `side` stands at progress t (full entry at 1).
QPoint Entering(TSide side, QSize s, double t) {
  // Offsets are the rounded remaining share of the size. At t 0.25, an 800 px wide picture
  // entering from the left stands at x -600.
  const int dx = static_cast<int>(std::lround((1 - t) * s.width())), dy = static_cast<int>(std::lround((1 - t) * s.height()));
  switch (side) {
    case TSide::Left: return {-dx, 0};
    case TSide::Right: return {dx, 0};
    case TSide::Top: return {0, -dy};
    case TSide::Bottom: return {0, dy};
  }
  return {};
}

QPoint Leaving(TSide side, QSize s, double t) {
  // The old picture leaves towards the side opposite the one the new one comes from.
  const QPoint in = Entering(side, s, 1 - t);
  // Entering at 1 - t puts the offset t*size on the entering side, and the negation moves it to
  // the far side. At t 0 the old picture is at the origin; at t 1 it is fully out.
  return -in;
}

void Wipe(QPainter& p, const QImage& to, TSide side, double t, bool soft) {
  const QSize s = to.size();
  const int extent = Extent(side, s);
  if (!soft) {
    const QRect r = Span(side, s, 0, static_cast<int>(std::lround(t * extent)));
    if (!r.isEmpty()) p.drawImage(r, to, r);
    return;
  }
  // A soft edge one sixth of the picture wide runs ahead of the fully new part, in steps
  // of falling opacity (a constant-opacity blend is the painter's fast path).
  constexpr int kSteps = 32;
  // The band is a sixth of the extent, but at least one pixel per step.
  const int width = std::max(kSteps, extent / 6);
  // The edge starts a band's width before the picture and ends at the extent, so t 0 shows nothing
  // and t 1 is all solid. For extent 600 the width is 100, and t 0.5 puts the edge at 250, with
  // the soft band over 250..350.
  const int edge = static_cast<int>(std::lround(t * (extent + width))) - width;
  const QRect solid = Span(side, s, 0, std::max(0, edge));
  if (!solid.isEmpty()) p.drawImage(solid, to, solid);
  // The caller's painter is in Source mode. The partial opacities need SourceOver to mix with the
  // old picture.
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  for (int k = 0; k < kSteps; ++k) {
    // Band k spans width*k/32 to width*(k+1)/32 past the edge, clamped into the picture. Opacity
    // falls from 1 - 0.5/32 at the edge to 0.5/32 at the far end.
    const int a = edge + width * k / kSteps, b = edge + width * (k + 1) / kSteps;
    const QRect r = Span(side, s, std::clamp(a, 0, extent), std::clamp(b, 0, extent));
    if (r.isEmpty()) continue;
    p.setOpacity(1.0 - (k + 0.5) / kSteps);
    p.drawImage(r, to, r);
  }
  p.setOpacity(1.0);
}

// Integer division centres the rect. f 0 gives an empty rect, which callers skip.
QRect Centered(QSize s, double f) {
  const int w = static_cast<int>(std::lround(s.width() * f)), h = static_cast<int>(std::lround(s.height() * f));
  return QRect((s.width() - w) / 2, (s.height() - h) / 2, w, h);
}

void RandomPoints(QImage& out, const QImage& from, const QImage& to, double t, const TTransitionNoise& noise) {
  // t 0 reveals no pixel and t just under 1 nearly all of them. t 1 never gets here, because
  // ComposeTransition then draws the new picture directly.
  const auto threshold = static_cast<uint32_t>(t * 65536);
  const int w = out.width();
  for (int y = 0; y < out.height(); ++y) {
    const auto* f = reinterpret_cast<const uint32_t*>(from.constScanLine(y));
    const auto* n = reinterpret_cast<const uint32_t*>(to.constScanLine(y));
    auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
    // Row y of the tile is taken once per scanline. Each run of at most 256 pixels indexes into
    // it, which repeats the tile across x.
    const uint16_t* ranks = &noise.PointRank(0, y);
    // Runs of one tile row: plain loops the compiler turns into vector blends.
    for (int x0 = 0; x0 < w; x0 += TTransitionNoise::kTile) {
      const int run = std::min(TTransitionNoise::kTile, w - x0);
      // Pixels move as whole 32-bit words, relying on the RGB32 format the header requires.
      for (int j = 0; j < run; ++j) o[x0 + j] = ranks[j] < threshold ? n[x0 + j] : f[x0 + j];
    }
  }
}

}  // namespace

void ComposeTransition(QImage& out, const QImage& from, const QImage& to, TTransition style, double t,
                       const TTransitionNoise& noise) {
  const QSize s = out.size();
  // A finished transition, no style or an old picture of another size gives the new picture
  // plainly. The temporary painter ends at the end of the statement.
  if (t >= 1 || style == T::None || from.size() != s) {
    QPainter(&out).drawImage(QPoint(0, 0), to);
    return;
  }
  // A negative t counts as 0.
  t = std::max(0.0, t);
  // This style writes out's scanlines directly, so it returns before any painter is opened on out.
  if (style == T::RandomPoints) return RandomPoints(out, from, to, t, noise);
  QPainter p(&out);
  // Source mode makes base() replace out's pixels outright. The blending helpers switch to
  // SourceOver themselves.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  const auto base = [&](const QImage& image) { p.drawImage(QPoint(0, 0), image); };
  const auto over = [&](const QImage& image, double opacity) {
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(opacity);
    p.drawImage(QPoint(0, 0), image);
  };
  const auto black = [&](double opacity) {
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setOpacity(opacity);
    p.fillRect(out.rect(), Qt::black);
  };
  const auto wipe = [&](TSide side, bool soft) {
    base(from);
    Wipe(p, to, side, t, soft);
  };
  // A push slides the old picture out the opposite way as the new one enters. A plain move slides
  // the new picture over the still old one.
  const auto move = [&](TSide side, bool push) {
    if (push) {
      // Black lies under both pictures, so a column left uncovered by rounding between them shows
      // black.
      p.fillRect(out.rect(), Qt::black);
      p.drawImage(Leaving(side, s, t), from);
    } else {
      base(from);
    }
    p.drawImage(Entering(side, s, t), to);
  };
  const auto corner = [&](bool right, bool bottom) {
    base(from);
    // The revealed rect grows from the chosen corner in proportion on both axes.
    const int w = static_cast<int>(std::lround(t * s.width())), h = static_cast<int>(std::lround(t * s.height()));
    const QRect r(right ? s.width() - w : 0, bottom ? s.height() - h : 0, w, h);
    if (!r.isEmpty()) p.drawImage(r, to, r);
  };
  switch (style) {
    case T::None:
    case T::RandomPoints: break;
    case T::CrossDissolve:
      base(from);
      over(to, t);
      break;
    case T::FadeOut:  // the old picture darkens, then the new one stands
      base(from);
      black(t);
      break;
    case T::FadeIn:  // the new picture rises out of black
      p.fillRect(out.rect(), Qt::black);
      over(to, t);
      break;
    case T::FadeOutIn:
      // Each half runs at double speed. t 0.25 darkens the old picture with black at 0.5, and t
      // 0.75 shows the new one at 0.5 over black.
      if (t < 0.5) {
        base(from);
        black(2 * t);
      } else {
        p.fillRect(out.rect(), Qt::black);
        over(to, 2 * t - 1);
      }
      break;
    case T::LeftRight1: wipe(TSide::Left, false); break;
    case T::LeftRight2: wipe(TSide::Left, true); break;
    case T::RightLeft1: wipe(TSide::Right, false); break;
    case T::RightLeft2: wipe(TSide::Right, true); break;
    case T::UpDown1: wipe(TSide::Top, false); break;
    case T::UpDown2: wipe(TSide::Top, true); break;
    case T::DownUp1: wipe(TSide::Bottom, false); break;
    case T::DownUp2: wipe(TSide::Bottom, true); break;
    case T::FromUpLeft: corner(false, false); break;
    case T::FromUpRight: corner(true, false); break;
    case T::FromBottomLeft: corner(false, true); break;
    case T::FromBottomRight: corner(true, true); break;
    case T::MoveLeftRight1: move(TSide::Left, false); break;
    case T::MoveLeftRight2: move(TSide::Left, true); break;
    case T::MoveRightLeft1: move(TSide::Right, false); break;
    case T::MoveRightLeft2: move(TSide::Right, true); break;
    case T::MoveUpDown1: move(TSide::Top, false); break;
    case T::MoveUpDown2: move(TSide::Top, true); break;
    case T::MoveDownUp1: move(TSide::Bottom, false); break;
    case T::MoveDownUp2: move(TSide::Bottom, true); break;
    case T::RandomBoxes: {
      base(from);
      const auto& boxes = noise.Boxes();
      // Truncation reveals whole boxes only: with 240 boxes, t 0.5 shows the first 120 in shuffled
      // order.
      const auto shown = static_cast<size_t>(t * static_cast<double>(boxes.size()));
      for (size_t i = 0; i < shown && i < boxes.size(); ++i) {
        // Boxes on the last row or column can overhang the picture, hence the intersection.
        const QRect r = boxes[i] & out.rect();
        p.drawImage(r, to, r);
      }
      break;
    }
    case T::Center1: {
      base(from);
      const QRect r = Centered(s, t);
      if (!r.isEmpty()) p.drawImage(r, to, r);
      break;
    }
    case T::Center2: {  // a growing ellipse that reaches the corners at the end
      base(from);
      QPainterPath ellipse;
      const QPointF c(s.width() / 2.0, s.height() / 2.0);
      // Semi-axes of w/sqrt2 and h/sqrt2 pass through the corners at t 1, since (w/2)^2/(w^2/2) +
      // (h/2)^2/(h^2/2) = 1/2 + 1/2 = 1.
      ellipse.addEllipse(c, t * s.width() / M_SQRT2, t * s.height() / M_SQRT2);
      p.setClipPath(ellipse);
      p.drawImage(QPoint(0, 0), to);
      break;
    }
    case T::CenterZoom1: {  // the new picture grows out of the centre
      base(from);
      const QRect r = Centered(s, t);
      // Unlike Center1, the whole new picture is scaled into the growing rect rather than revealed
      // in place.
      if (!r.isEmpty()) p.drawImage(r, to);
      break;
    }
    case T::CenterZoom2: {  // the old picture shrinks into the centre
      // The roles swap: the new picture lies underneath, and the whole old one is scaled into the
      // shrinking rect.
      base(to);
      const QRect r = Centered(s, 1 - t);
      if (!r.isEmpty()) p.drawImage(r, from);
      break;
    }
  }
}

}  // namespace px::platform
