/*
 * Affine matrix maths, path building and path bounds for the canvas types. TMatrix uses the layout
 * x' = a x + c y + e, y' = b x + d y + f. TPath keeps its ops and points in two parallel vectors:
 * one point per move or line and three per curve. Bounds reads only the point list, so control
 * points widen the box.
 */
#include "codecs/metafile/canvas.h"

#include <algorithm>

namespace px::mf {

bool TMatrix::Sane() const {
  // Rejects any non-finite entry or one beyond 1e9 in size, and a determinant of at most 1e-12, so
  // that Inverse never divides by a near-zero value.
  constexpr double kBig = 1e9, kTiny = 1e-12;
  for (double v : {a, b, c, d, e, f})
    if (!std::isfinite(v) || std::abs(v) > kBig) return false;
  return std::abs(Det()) > kTiny;
}

TMatrix TMatrix::Inverse() const {
  const double det = Det();
  TMatrix r{d / det, -b / det, -c / det, a / det, 0, 0};
  // The new offset is minus the inverted linear part applied to the old offset.
  r.e = -(r.a * e + r.c * f);
  r.f = -(r.b * e + r.d * f);
  return r;
}

TMatrix TMatrix::Multiply(const TMatrix& m, const TMatrix& n) {
  // The result is n's linear part times m's, with m's offset pushed through n. For example,
  // Translate(-10, -20) then Scale(2, 2) gives e = -20 and f = -40.
  return {m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d,       m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

void TPath::MoveTo(TPointD p) {
  ops_.push_back(kMove);
  pts_.push_back(p);
}

void TPath::LineTo(TPointD p) {
  if (ops_.empty()) return MoveTo(p);
  ops_.push_back(kLine);
  pts_.push_back(p);
}

void TPath::CurveTo(TPointD c1, TPointD c2, TPointD p) {
  // A curve on an empty path starts at its first control point.
  if (ops_.empty()) MoveTo(c1);
  ops_.push_back(kCurve);
  pts_.insert(pts_.end(), {c1, c2, p});
}

void TPath::Close() {
  // Never adds a close to an empty path, and never adds two closes in a row.
  if (!ops_.empty() && ops_.back() != kClose) ops_.push_back(kClose);
}

void TPath::Append(const TPath& other) {
  ops_.insert(ops_.end(), other.ops_.begin(), other.ops_.end());
  pts_.insert(pts_.end(), other.pts_.begin(), other.pts_.end());
}

void TPath::Translate(double dx, double dy) {
  for (auto& p : pts_) p.x += dx, p.y += dy;
}

bool TPath::Bounds(double& x0, double& y0, double& x1, double& y1) const {
  if (pts_.empty()) return false;
  x0 = x1 = pts_[0].x;
  y0 = y1 = pts_[0].y;
  for (const auto& p : pts_) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return true;
}

}  // namespace px::mf
