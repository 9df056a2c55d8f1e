#pragma once
// The metafile canvas on cairo, painting into an RGB image on a white page; text through
// cairo's fontconfig fonts.

#include <memory>

#include "codecs/metafile/canvas.h"

namespace px::mf {

class TCairoCanvas final : public TMetaCanvas {
 public:
  // Check Ok(): the surface can fail to allocate.
  TCairoCanvas(int width, int height);
  ~TCairoCanvas() override;
  TCairoCanvas(const TCairoCanvas&) = delete;
  TCairoCanvas& operator=(const TCairoCanvas&) = delete;

  bool Ok() const;
  // Copies the picture into `bitmap`, allocated px24RGB of the canvas size by the caller.
  void CopyTo(TPxBitmap& bitmap) const;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Fill(const TPath& path, bool winding, const TBrush& brush, const TDrawMode& mode) override;
  void Stroke(const TPath& path, const TPen& pen, const TDrawMode& mode) override;
  void DrawImage(const TPxBitmap& image, double sx, double sy, double sw, double sh, const TMatrix& toDevice,
                 uint32_t rop3, const TBrush& brush, int alpha) override;
  void FillLinear(const TPath& path, TPointD from, TPointD to, TColor c0, TColor c1) override;
  void FillTriangle(const TPointD p[3], const TColor c[3]) override;
  double DrawText(const TFont& font, const TTextRun& run, const TDrawMode& mode) override;
  TRegion PathRegion(const TPath& path, bool winding) override;
  void SetClip(const TRegion* region) override;

  struct State;

 private:
  int width_, height_;
  std::unique_ptr<State> s_;
};

// A canvas that draws nothing and records the device box everything would cover.
class TBoundsCanvas final : public TMetaCanvas {
 public:
  explicit TBoundsCanvas(int width, int height) : width_(width), height_(height) {}
  bool Empty() const { return x1_ < x0_; }
  double x0() const { return x0_; }
  double y0() const { return y0_; }
  double x1() const { return x1_; }
  double y1() const { return y1_; }

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void Fill(const TPath& path, bool, const TBrush& brush, const TDrawMode&) override;
  void Stroke(const TPath& path, const TPen& pen, const TDrawMode&) override;
  void DrawImage(const TPxBitmap&, double sx, double sy, double sw, double sh, const TMatrix& toDevice, uint32_t,
                 const TBrush&, int) override;
  void FillLinear(const TPath& path, TPointD, TPointD, TColor, TColor) override { Add(path); }
  void FillTriangle(const TPointD p[3], const TColor[3]) override;
  double DrawText(const TFont& font, const TTextRun& run, const TDrawMode&) override;
  TRegion PathRegion(const TPath& path, bool winding) override;
  void SetClip(const TRegion*) override {}

 private:
  void Add(const TPath& path);
  void Add(TPointD p);
  int width_, height_;
  double x0_ = 1, y0_ = 1, x1_ = 0, y1_ = 0;
};

}  // namespace px::mf
