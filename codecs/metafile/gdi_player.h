#pragma once
// The device context both metafile players drive: the object table, the mapping from
// logical coordinates to the picture, the drawing attributes, paths, clipping and the
// saved states. Coordinates given to the drawing calls are logical.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codecs/metafile/canvas.h"

namespace px::mf {

struct TRectD {
  double l = 0, t = 0, r = 0, b = 0;
};

struct TPenObj {
  int style = 0;      // PS_* style, type, cap and join bits
  double width = 0;   // logical units; 0 = one pixel
  TColor color;
  bool cosmetic = false;
  std::vector<double> userDashes;  // logical units, for the user style
};

struct TBrushObj {
  TBrush brush;
};

struct TFontObj {
  int height = 0, width = 0, escapement = 0, weight = 400, charset = 0;
  bool italic = false, underline = false, strikeout = false;
  std::string face;
};

struct TPaletteObj {
  std::vector<TColor> entries;
};

struct TRegionObj {
  std::vector<TRectD> rects;  // logical units
};

using TGdiObject = std::variant<std::monostate, TPenObj, TBrushObj, TFontObj, TPaletteObj, TRegionObj>;

// GDI constants the players share.
enum : int {
  kMapText = 1, kMapLoMetric, kMapHiMetric, kMapLoEnglish, kMapHiEnglish, kMapTwips, kMapIsotropic, kMapAnisotropic,
};
enum : int { kTransparent = 1, kOpaque = 2 };
enum : int { kTaUpdateCp = 1 };
enum : int { kEtoOpaque = 2, kEtoClipped = 4 };

class TGdiPlayer {
 public:
  // `base` maps the metafile's device space to the canvas. A WMF maps its window onto
  // the picture instead (`windowFrame`), whatever its viewport records say.
  TGdiPlayer(TMetaCanvas& canvas, const TMatrix& base, bool windowFrame, double refPixelsPerMm);

  // ---- limits ----
  // Drawing stops once the estimated pixel work passes the budget (a small file must not
  // keep a thread busy for minutes).
  bool OverBudget() const { return work_ > budget_; }
  void SetBudget(double pixels) { budget_ = pixels; }

  // ---- object table ----
  void SetTableSize(size_t n);
  int AddObject(TGdiObject object);                    // lowest free slot; -1 when full
  void PutObject(uint32_t index, TGdiObject object);  // ignored when out of range
  void SelectObject(uint32_t index);
  void SelectStockObject(uint32_t id);
  void DeleteObject(uint32_t index);
  const TGdiObject* Object(uint32_t index) const;
  static TBrush StockBrush(uint32_t id);
  void SelectPalette(uint32_t index);
  TColor ResolveColor(uint32_t colorref) const;  // palette indices through the selected palette
  void SetPaletteEntries(uint32_t index, uint32_t start, const std::vector<TColor>& entries);

  // ---- attributes ----
  void SetMapMode(int mode);
  void SetWindowOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void OffsetWindowOrg(double dx, double dy);
  void OffsetViewportOrg(double dx, double dy);
  void ScaleWindowExt(double xn, double xd, double yn, double yd);
  void ScaleViewportExt(double xn, double xd, double yn, double yd);
  void SetWorldTransform(const TMatrix& m);
  void ModifyWorldTransform(const TMatrix& m, int mode);
  void SetTextColor(TColor c) { dc_.textColor = c; }
  void SetBkColor(TColor c) { dc_.bkColor = c; }
  void SetBkMode(int mode) { dc_.bkMode = mode; }
  void SetPolyFillMode(int mode) { dc_.polyFillMode = mode; }
  void SetRop2(int rop2) { dc_.rop2 = rop2; }
  void SetTextAlign(int align) { dc_.textAlign = align; }
  void SetArcDirection(int dir) { dc_.arcClockwise = dir == 2; }
  void SetMiterLimit(double limit) { dc_.miterLimit = limit; }
  void SetTextCharExtra(double extra) { dc_.charExtra = extra; }
  void SetPixel(double x, double y, TColor c);
  bool HasWindowExt() const { return dc_.windowExtSet; }

  // ---- state ----
  void SaveDc();
  void RestoreDc(int n);

  // ---- drawing ----
  void MoveTo(double x, double y);
  void LineTo(double x, double y);
  void Polyline(const std::vector<TPointD>& pts);
  void PolylineTo(const std::vector<TPointD>& pts);
  void Polygon(const std::vector<TPointD>& pts);
  void PolyPolygon(const std::vector<std::vector<TPointD>>& polys);
  void PolyPolyline(const std::vector<std::vector<TPointD>>& polys);
  void PolyBezier(const std::vector<TPointD>& pts);
  void PolyBezierTo(const std::vector<TPointD>& pts);
  void PolyDraw(const std::vector<TPointD>& pts, const std::vector<uint8_t>& types);
  void Rectangle(const TRectD& box);
  void RoundRect(const TRectD& box, double w, double h);
  void Ellipse(const TRectD& box);
  enum TArcKind { kArc, kChord, kPie, kArcTo };
  void Arc(const TRectD& box, TPointD start, TPointD end, TArcKind kind);
  void AngleArc(TPointD center, double radius, double startDeg, double sweepDeg);
  // `dx`: logical advance per character (may be empty); `clip`: the rectangle of
  // ETO_OPAQUE / ETO_CLIPPED.
  void TextOut(TPointD p, const std::u32string& text, const std::vector<double>& dx, int options,
               const std::optional<TRectD>& rect);
  // Paints `image` (or, when empty, only the brush / destination operations) from the
  // source rectangle into the logical destination rectangle. Source coordinates count
  // from the image's top-left row.
  void Blit(const TPxBitmap* image, const TRectD& dest, const TRectD& src, uint32_t rop3, int alpha = 255);
  // Maps the source rectangle onto the parallelogram p0 (top-left), p1 (top-right), p2 (bottom-left).
  void PlgBlit(const TPxBitmap& image, const TRectD& src, TPointD p0, TPointD p1, TPointD p2);
  void GradientRect(const TRectD& box, TColor c0, TColor c1, bool vertical);
  void GradientTriangle(const TPointD p[3], const TColor c[3]);

  // ---- regions and clipping ----
  void FillRegion(const TRegionObj& region, const TBrush& brush);
  void FrameRegion(const TRegionObj& region, const TBrush& brush, double w, double h);
  void InvertRegion(const TRegionObj& region);
  void PaintRegion(const TRegionObj& region) { FillRegion(region, dc_.brush.brush); }
  void IntersectClipRect(const TRectD& box);
  void ExcludeClipRect(const TRectD& box);
  void OffsetClip(double dx, double dy);
  // `rects` in the metafile's device units (EMF) or logical units (WMF); none with
  // kCopy resets the clip.
  void SelectClip(const std::vector<TRectD>* rects, int mode, bool logical);
  void SetMetaRegion();

  // ---- paths ----
  void BeginPath();
  void EndPath() { dc_.inPath = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  void SelectClipPath(int mode);

  const TBrushObj& CurrentBrush() const { return dc_.brush; }
  TMatrix ToDevice() const;

 private:
  struct TDc {
    int mapMode = kMapText;
    TPointD winOrg{0, 0}, winExt{1, 1}, vpOrg{0, 0}, vpExt{1, 1};
    bool windowExtSet = false;
    TMatrix world;
    TPenObj pen;
    TBrushObj brush;
    TFontObj font;
    std::shared_ptr<const TPaletteObj> palette;
    TColor textColor{0, 0, 0}, bkColor{255, 255, 255};
    int bkMode = kOpaque, polyFillMode = 1, rop2 = 13, textAlign = 0;
    bool arcClockwise = false;
    double miterLimit = 10, charExtra = 0;
    TPointD pos;
    std::shared_ptr<const TRegion> clip, metaClip;  // device pixels; null: none
    bool inPath = false;
  };

  TMatrix PageMatrix() const;
  double LogicalToDeviceScale() const;
  TPen MakePen() const;
  TDrawMode Mode() const;
  TRegion DeviceRegion(const std::vector<TRectD>& rects, const TMatrix& m) const;
  TRegion FullCanvas() const;
  void ApplyClip();
  void CombineClip(const TRegion& region, int mode);
  // Draws a figure made in device space: filled (when `closed`) and outlined.
  void Draw(const TPath& fill, const TPath& outline, bool closed);
  void DrawOpen(const TPath& outline) { Draw(TPath(), outline, false); }
  void AddWork(const TPath& path, double width);
  void AddWork(double area) { work_ += area; }
  // The shape's outline and fill in device space, honouring the exclusive right and
  // bottom edges of GDI boxes for thin pens.
  bool DeviceBox(const TRectD& box, TRectD& fill, TRectD& stroke) const;
  TPath Transform(const TPath& logical) const;
  // A shape made from a box (in device space when the mapping keeps axes, else logical).
  void DrawBox(const TRectD& box, const std::function<void(TPath&, const TRectD&, bool device)>& shape);
  TPointD Dev(TPointD p) const { return ToDevice().Map(p); }
  TPointD Dev(double x, double y) const { return Dev(TPointD{x, y}); }
  void ArcPoints(TPath& path, const TRectD& box, double a0, double sweep, bool moveFirst) const;
  void PathLine(TPointD p);
  // Appends a device path that starts at the current position to the open figure.
  void ContinueFigure(const TPath& p);

  TMetaCanvas& canvas_;
  TMatrix base_;
  bool windowFrame_;
  double refPixelsPerMm_;
  TDc dc_;
  std::vector<TDc> saved_;
  std::vector<TGdiObject> table_;
  TPath path_;
  bool figureOpen_ = false;
  double work_ = 0, budget_ = 1e18;
};

// Text of the metafiles' 8-bit strings (Windows-1252) and UTF-16 strings.
std::u32string DecodeAnsi(const uint8_t* p, size_t n);
std::u32string DecodeUtf16(const uint8_t* p, size_t chars);

// A device-independent bitmap (info header, colours, bits) as px24RGB with its alpha
// plane when `withAlpha`; `bottomUp` tells how its rows were stored. Empty on failure.
TPxBitmap DecodeDib(const uint8_t* header, size_t headerLen, const uint8_t* bits, size_t bitsLen, bool withAlpha,
                    bool* bottomUp = nullptr);

}  // namespace px::mf
