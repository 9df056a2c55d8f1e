#pragma once
// The drawing surface the metafile players paint on. Everything here is in device
// pixels of the output picture; the players do the logical-to-device mapping. One
// implementation draws with cairo (cairo_canvas.h), another only measures (bounds).

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px::mf {

struct TPointD {
  double x = 0, y = 0;
};

// x' = a x + c y + e, y' = b x + d y + f.
struct TMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  TPointD Map(TPointD p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  TPointD MapVector(TPointD v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
  double Det() const { return a * d - b * c; }
  TMatrix Inverse() const;  // of a Sane() matrix
  // Usable for drawing: finite, not degenerate, not absurdly large.
  bool Sane() const;
  bool AxisAligned() const { return b == 0 && c == 0; }
  // Applies `first`, then `then`.
  static TMatrix Multiply(const TMatrix& first, const TMatrix& then);
  static TMatrix Translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static TMatrix Scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }
};

// A device-space path of lines and cubic curves.
class TPath {
 public:
  enum Op : uint8_t { kMove, kLine, kCurve, kClose };
  void MoveTo(TPointD p);
  void LineTo(TPointD p);
  void CurveTo(TPointD c1, TPointD c2, TPointD p);
  void Close();
  void Append(const TPath& other);
  void Translate(double dx, double dy);
  void Clear() { ops_.clear(), pts_.clear(); }
  bool Empty() const { return ops_.empty(); }
  size_t Size() const { return ops_.size(); }
  const std::vector<Op>& Ops() const { return ops_; }
  const std::vector<TPointD>& Points() const { return pts_; }  // 1 per move/line, 3 per curve
  // Bounding box of the points (control points included); false when empty.
  bool Bounds(double& x0, double& y0, double& x1, double& y1) const;

 private:
  std::vector<Op> ops_;
  std::vector<TPointD> pts_;
};

struct TColor {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TColor&, const TColor&) = default;
};

// How a fill or stroke combines with what is there: the binary raster operation
// (1..16, 13 = copy) and, for styled lines and hatches, the background.
struct TDrawMode {
  int rop2 = 13;
  bool opaqueBackground = false;
  TColor background{255, 255, 255};
};

struct TBrush {
  enum Kind { kNull, kSolid, kHatch, kPattern };
  Kind kind = kSolid;
  TColor color;
  int hatch = 0;                                // 0..5, horizontal to diagonal cross
  std::shared_ptr<const TPxBitmap> pattern;     // px24RGB, tiled from the device origin
};

struct TPen {
  bool null = false;
  TColor color;
  // Width in the units of `widthSpace` (a logical-to-device matrix); below one device
  // pixel the line is drawn one pixel wide.
  double width = 0;
  TMatrix widthSpace;
  int dashStyle = 0;                // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 7 user
  std::vector<double> userDashes;   // style 7, in `widthSpace` units
  enum Cap { kRoundCap, kSquareCap, kFlatCap } cap = kRoundCap;
  enum Join { kRoundJoin, kBevelJoin, kMiterJoin } join = kRoundJoin;
  double miterLimit = 10;
};

struct TFont {
  std::string family;  // UTF-8
  double height = 12;  // device pixels: the em size, or ascent + descent when `cellHeight`
  bool cellHeight = false;
  double widthScale = 1;
  int weight = 400;
  bool italic = false, underline = false, strikeout = false;
};

struct TTextRun {
  std::u32string text;
  std::vector<double> advances;  // per character along the baseline, device pixels; empty: the font's
  TPointD origin;                // the reference point the alignment refers to
  double angle = 0;              // baseline direction, radians counter-clockwise as seen
  int align = 0;                 // horizontal: 0 left, 2 right, 6 centre; vertical: 0 top, 8 bottom, 24 baseline
  TColor color;
  bool opaque = false;           // fill the text's box with `background` first
  TColor background;
};

// A set of device pixels (rectangles), for clipping and region drawing.
class TRegion {
 public:
  TRegion();
  ~TRegion();
  TRegion(const TRegion& other);
  TRegion& operator=(const TRegion& other);
  TRegion(TRegion&& other) noexcept;
  TRegion& operator=(TRegion&& other) noexcept;

  static TRegion Rect(int x0, int y0, int x1, int y1);  // [x0, x1) x [y0, y1)
  struct Box {
    int x0, y0, x1, y1;
  };
  static TRegion FromBoxes(const std::vector<Box>& boxes);  // their union
  enum Combine { kAnd = 1, kOr = 2, kXor = 3, kDiff = 4, kCopy = 5 };
  void Combine(const TRegion& other, int mode);
  void Offset(int dx, int dy);
  bool Empty() const;
  std::vector<Box> Boxes() const;
  Box Extents() const;
  // A path through the region's rectangles, for filling and framing.
  TPath ToPath() const;

  struct Impl;
  Impl* impl() const { return impl_; }

 private:
  Impl* impl_;
};

class TMetaCanvas {
 public:
  virtual ~TMetaCanvas() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;

  virtual void Fill(const TPath& path, bool winding, const TBrush& brush, const TDrawMode& mode) = 0;
  // One-pixel pens are drawn through pixel centres: callers give pixel-edge coordinates.
  virtual void Stroke(const TPath& path, const TPen& pen, const TDrawMode& mode) = 0;
  // Paints `image` (px24RGB, optional alpha plane) cut to the source rectangle through
  // `toDevice` (source pixel coordinates to device) with a ternary raster operation;
  // `brush` serves the operations that use the pattern. `alpha` 0..255 scales the result.
  virtual void DrawImage(const TPxBitmap& image, double sx, double sy, double sw, double sh, const TMatrix& toDevice,
                         uint32_t rop3, const TBrush& brush, int alpha) = 0;
  // Colour ramps: along `from`..`to` over the path, and Gouraud-shaded triangles.
  virtual void FillLinear(const TPath& path, TPointD from, TPointD to, TColor c0, TColor c1) = 0;
  virtual void FillTriangle(const TPointD p[3], const TColor c[3]) = 0;
  // Draws the run; returns its advance along the baseline in device pixels.
  virtual double DrawText(const TFont& font, const TTextRun& run, const TDrawMode& mode) = 0;
  // Device pixels covered by the path.
  virtual TRegion PathRegion(const TPath& path, bool winding) = 0;
  virtual void SetClip(const TRegion* region) = 0;  // nullptr: no clipping
};

}  // namespace px::mf
