/*
 * Draws paths, images, gradients and text onto a white 24-bit cairo image surface and copies the
 * result out as BGR pixels; TBoundsCanvas takes the same calls but only grows a bounding box.
 * TRegion wraps a cairo region: PathRegion rasterises a path into one and SetClip applies it, and
 * the clip outlasts each drawing call because those calls bracket their own changes with
 * cairo_save and cairo_restore. Paths are set in device coordinates under the identity matrix,
 * after which Stroke and DrawImage install their own matrix. Integer raster codes become cairo
 * operators and fixed colours.
 */
#include "codecs/metafile/cairo_canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace px::mf {

// ---- regions on cairo's pixman regions ----

struct TRegion::Impl {
  // Owned by this TRegion alone: the copy operations duplicate it and the move operations hand it
  // over.
  cairo_region_t* r;
};

TRegion::TRegion() : impl_(new Impl{cairo_region_create()}) {}
TRegion::~TRegion() {
  if (impl_) cairo_region_destroy(impl_->r);
  delete impl_;
}
TRegion::TRegion(const TRegion& other) : impl_(new Impl{cairo_region_copy(other.impl_->r)}) {}
TRegion& TRegion::operator=(const TRegion& other) {
  if (this != &other) {
    // The copy is taken before the old region is destroyed.
    cairo_region_t* copy = cairo_region_copy(other.impl_->r);
    cairo_region_destroy(impl_->r);
    impl_->r = copy;
  }
  return *this;
}
// The moved-from object gets a fresh empty region, so its impl_ and r stay valid for reuse or
// destruction.
TRegion::TRegion(TRegion&& other) noexcept : impl_(new Impl{other.impl_->r}) { other.impl_->r = cairo_region_create(); }
TRegion& TRegion::operator=(TRegion&& other) noexcept {
  // The old region goes to the moved-from object, which destroys it in its own destructor.
  std::swap(impl_->r, other.impl_->r);
  return *this;
}

TRegion TRegion::Rect(int x0, int y0, int x1, int y1) { return FromBoxes({{x0, y0, x1, y1}}); }

TRegion TRegion::FromBoxes(const std::vector<Box>& boxes) {
  std::vector<cairo_rectangle_int_t> rects;
  rects.reserve(boxes.size());
  // Empty or inverted boxes are dropped; sizes are computed in 64 bits and capped, so a box from
  // -2e9 to 2e9, 4e9 wide, becomes INT32_MAX wide.
  for (const Box& b : boxes)
    if (b.x1 > b.x0 && b.y1 > b.y0)
      rects.push_back({b.x0, b.y0, static_cast<int>(std::min<int64_t>(int64_t{b.x1} - b.x0, INT32_MAX)),
                       static_cast<int>(std::min<int64_t>(int64_t{b.y1} - b.y0, INT32_MAX))});
  TRegion out;
  // The default empty region is swapped for one built from all rectangles at once, which cairo
  // unites into one region.
  cairo_region_destroy(out.impl_->r);
  out.impl_->r = cairo_region_create_rectangles(rects.data(), static_cast<int>(rects.size()));
  return out;
}

void TRegion::Combine(const TRegion& other, int mode) {
  switch (mode) {
    case kAnd: cairo_region_intersect(impl_->r, other.impl_->r); break;
    case kOr: cairo_region_union(impl_->r, other.impl_->r); break;
    case kXor: cairo_region_xor(impl_->r, other.impl_->r); break;
    case kDiff: cairo_region_subtract(impl_->r, other.impl_->r); break;
    // kCopy takes a copy of other; an unknown mode leaves the region as it is.
    case kCopy: *this = other; break;
    default: break;
  }
}

void TRegion::Offset(int dx, int dy) { cairo_region_translate(impl_->r, dx, dy); }
bool TRegion::Empty() const { return cairo_region_is_empty(impl_->r); }

std::vector<TRegion::Box> TRegion::Boxes() const {
  const int n = cairo_region_num_rectangles(impl_->r);
  std::vector<Box> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(impl_->r, i, &r);
    // Boxes come back with exclusive right and bottom edges, the form FromBoxes accepts.
    out[static_cast<size_t>(i)] = {r.x, r.y, r.x + r.width, r.y + r.height};
  }
  return out;
}

TRegion::Box TRegion::Extents() const {
  cairo_rectangle_int_t r;
  cairo_region_get_extents(impl_->r, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Region rectangles do not overlap, so the path covers the same area under either fill rule.
TPath TRegion::ToPath() const {
  TPath p;
  for (const Box& b : Boxes()) {
    p.MoveTo({double(b.x0), double(b.y0)});
    p.LineTo({double(b.x1), double(b.y0)});
    p.LineTo({double(b.x1), double(b.y1)});
    p.LineTo({double(b.x0), double(b.y1)});
    p.Close();
  }
  return p;
}

// ---- the cairo canvas ----

namespace {

// cairo keeps coordinates in 24.8 fixed point; far-away points are pulled in before
// they could wrap around.
constexpr double kFar = 1 << 21;
// Non-finite values become 0 and the rest are held within ±2^21 = 2097152.
double Clamp(double v) { return std::isfinite(v) ? std::clamp(v, -kFar, kFar) : 0; }

void SetPath(cairo_t* cr, const TPath& path, double dx = 0, double dy = 0) {
  // Points are taken as device coordinates: the matrix is reset before the path is built, and dx
  // and dy shift them after clamping.
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  const auto& pts = path.Points();
  size_t k = 0;
  auto x = [&](size_t i) { return Clamp(pts[i].x) + dx; };
  auto y = [&](size_t i) { return Clamp(pts[i].y) + dy; };
  // Points are consumed one per move or line and three per curve, and none for a close, so
  // Points() has to hold exactly that many.
  for (TPath::Op op : path.Ops()) {
    switch (op) {
      case TPath::kMove: cairo_move_to(cr, x(k), y(k)), ++k; break;
      case TPath::kLine: cairo_line_to(cr, x(k), y(k)), ++k; break;
      case TPath::kCurve:
        cairo_curve_to(cr, x(k), y(k), x(k + 1), y(k + 1), x(k + 2), y(k + 2));
        k += 3;
        break;
      case TPath::kClose: cairo_close_path(cr); break;
    }
  }
}

void SetColor(cairo_t* cr, TColor c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }
TColor Invert(TColor c) { return {uint8_t(255 - c.r), uint8_t(255 - c.g), uint8_t(255 - c.b)}; }

// A binary raster operation as a compositing operator and a colour override. Exact for
// black-and-white pixels, which is what the logical operations are used on.
struct TRop {
  bool skip = false;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  bool fixedColor = false;  // draw `color` instead of the pen's or brush's
  TColor color;
};

// 1 and 16 paint black and white, 4 paints the inverted colour, 6 takes the difference with white,
// 7 and 10 the difference with the colour or its inverse, 9 multiplies, 15 lightens and 11 draws
// nothing; any other code draws the colour normally.
TRop MapRop2(int rop2, TColor c) {
  TRop r;
  switch (rop2) {
    case 1: r.fixedColor = true, r.color = {0, 0, 0}; break;
    case 4: r.fixedColor = true, r.color = Invert(c); break;
    case 6: r.op = CAIRO_OPERATOR_DIFFERENCE, r.fixedColor = true, r.color = {255, 255, 255}; break;
    case 7: r.op = CAIRO_OPERATOR_DIFFERENCE; break;
    case 9: r.op = CAIRO_OPERATOR_MULTIPLY; break;
    case 10: r.op = CAIRO_OPERATOR_DIFFERENCE, r.fixedColor = true, r.color = Invert(c); break;
    case 11: r.skip = true; break;
    case 15: r.op = CAIRO_OPERATOR_LIGHTEN; break;
    case 16: r.fixedColor = true, r.color = {255, 255, 255}; break;
    default: break;
  }
  return r;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using TSurface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using TPattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// The 8x8 hatch tiles: horizontal, vertical, \, /, cross, diagonal cross.
TSurface HatchTile(int hatch, TColor c) {
  // ARGB32 holds premultiplied alpha, so pixels are either opaque colour or all zero; index 0
  // lines row 7, 1 lines column 7, and any index outside 0..4 gives the diagonal cross.
  TSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
  cairo_surface_flush(s.get());
  uint8_t* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  const uint32_t px = 0xFF000000u | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      bool on = false;
      switch (hatch) {
        case 0: on = y == 7; break;
        case 1: on = x == 7; break;
        case 2: on = x == y; break;
        case 3: on = x == 7 - y; break;
        case 4: on = x == 7 || y == 7; break;
        default: on = x == y || x == 7 - y; break;
      }
      uint32_t v = on ? px : 0;
      // Each pixel is one native-endian 32-bit word, the layout cairo reads; flush before and
      // mark_dirty after bracket the direct write.
      std::memcpy(data + y * stride + 4 * x, &v, 4);
    }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// BGR pixels (alpha plane optional, unpremultiplied) of the source rectangle.
TSurface ImageSurface(const TPxBitmap& image, int x0, int y0, int w, int h, bool withAlpha) {
  // The caller keeps the rectangle inside the image; a surface cairo fails to create yields
  // nullptr.
  TSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s.get());
  uint8_t* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  const TPxBitmap* alpha = withAlpha ? image.Alpha() : nullptr;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = image.Scanline(y0 + y) + 3 * x0;
    const uint8_t* a = alpha ? alpha->Scanline(y0 + y) + x0 : nullptr;
    uint32_t* dst = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x, src += 3) {
      const uint32_t al = a ? a[x] : 255;
      // Colours are premultiplied for cairo: blue 200 at alpha 128 is stored as 200 * 128 / 255 =
      // 100; without an alpha plane every pixel is opaque.
      const uint32_t b = src[0] * al / 255, g = src[1] * al / 255, r = src[2] * al / 255;
      dst[x] = al << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

std::string ToUtf8(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Code points above U+10FFFF, surrogates and NUL become U+FFFD before encoding; e.g. U+00E9
    // encodes as C3 A9.
    if (c >= 0x110000 || (c >= 0xD800 && c < 0xE000) || c == 0) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

struct TCairoCanvas::State {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // The last pattern brush's tile: fills with one brush come in runs.
  std::shared_ptr<const TPxBitmap> tileSource;
  TSurface tile;
  // The cache is keyed by the shared pointer's identity, so a run of fills with one brush builds
  // the tile once; a failed build is cached as nullptr too.
  cairo_surface_t* Tile(const std::shared_ptr<const TPxBitmap>& pattern) {
    if (pattern != tileSource) {
      tile = ImageSurface(*pattern, 0, 0, pattern->Width(), pattern->Height(), false);
      tileSource = pattern;
    }
    return tile.get();
  }
  // The context is destroyed before the surface it draws on.
  ~State() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

TCairoCanvas::TCairoCanvas(int width, int height) : width_(width), height_(height), s_(std::make_unique<State>()) {
  s_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // If the surface cannot be created, cr stays null and Ok() is false, so Fill, Stroke and the
  // other drawing calls return at once.
  if (cairo_surface_status(s_->surface) != CAIRO_STATUS_SUCCESS) return;
  s_->cr = cairo_create(s_->surface);
  // The canvas starts white.
  cairo_set_source_rgb(s_->cr, 1, 1, 1);
  cairo_paint(s_->cr);
}

TCairoCanvas::~TCairoCanvas() = default;

bool TCairoCanvas::Ok() const { return s_->cr && cairo_status(s_->cr) == CAIRO_STATUS_SUCCESS; }

// RGB24 words hold 0x00RRGGBB and are written out as B, G, R; the bitmap needs at least height_
// rows of 3 * width_ bytes.
void TCairoCanvas::CopyTo(TPxBitmap& bitmap) const {
  cairo_surface_flush(s_->surface);
  const uint8_t* data = cairo_image_surface_get_data(s_->surface);
  const int stride = cairo_image_surface_get_stride(s_->surface);
  for (int y = 0; y < height_; ++y) {
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data + y * stride);
    uint8_t* dst = bitmap.Scanline(y);
    for (int x = 0; x < width_; ++x, dst += 3) {
      dst[0] = static_cast<uint8_t>(src[x]);
      dst[1] = static_cast<uint8_t>(src[x] >> 8);
      dst[2] = static_cast<uint8_t>(src[x] >> 16);
    }
  }
}

void TCairoCanvas::Fill(const TPath& path, bool winding, const TBrush& brush, const TDrawMode& mode) {
  if (!Ok() || path.Empty() || brush.kind == TBrush::kNull) return;
  cairo_t* cr = s_->cr;
  const TRop rop = MapRop2(mode.rop2, brush.color);
  if (rop.skip) return;
  // Save and restore keep the operator, fill rule and source from leaking into later calls, while
  // the clip from SetClip survives.
  cairo_save(cr);
  SetPath(cr, path);
  cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_operator(cr, rop.op);
  // A fixed colour from the raster code overrides every brush kind with a plain fill.
  if (rop.fixedColor || brush.kind == TBrush::kSolid) {
    SetColor(cr, rop.fixedColor ? rop.color : brush.color);
    cairo_fill(cr);
  } else if (brush.kind == TBrush::kHatch) {
    // The background is filled first, and shows through the hatch tile's transparent pixels.
    if (mode.opaqueBackground) {
      SetColor(cr, mode.background);
      cairo_fill_preserve(cr);
    }
    TSurface tile = HatchTile(brush.hatch, brush.color);
    // The tile is anchored at the device origin, since the matrix is identity, and repeats with
    // nearest filtering so its pixels stay crisp.
    cairo_set_source_surface(cr, tile.get(), 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_fill(cr);
  } else if (brush.pattern && !brush.pattern->IsEmpty()) {
    if (cairo_surface_t* tile = s_->Tile(brush.pattern)) {
      cairo_set_source_surface(cr, tile, 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
      cairo_fill(cr);
    }
  } else {
    SetColor(cr, brush.color);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void TCairoCanvas::Stroke(const TPath& path, const TPen& pen, const TDrawMode& mode) {
  if (!Ok() || path.Empty() || pen.null) return;
  cairo_t* cr = s_->cr;
  const TRop rop = MapRop2(mode.rop2, pen.color);
  if (rop.skip) return;
  // scale is the device length of one pen unit, the square root of the matrix's area factor; a
  // uniform scale by 3 gives 3.
  const double scale = std::sqrt(std::abs(pen.widthSpace.Det()));
  // The negated comparison also treats a NaN width as thin; widths up to 1.5 device pixels become
  // a one-pixel line.
  const bool thin = !(pen.width * scale > 1.5) || !pen.widthSpace.Sane();
  cairo_save(cr);
  std::vector<double> dashes;
  if (thin) {
    // One device pixel through the pixel centres, in the system's fixed dash lengths.
    SetPath(cr, path, 0.5, 0.5);
    cairo_set_line_width(cr, 1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    switch (pen.dashStyle) {
      case 1: dashes = {18, 6}; break;
      case 2: dashes = {3, 3}; break;
      case 3: dashes = {9, 6, 3, 6}; break;
      case 4: dashes = {9, 3, 3, 3, 3, 3}; break;
      // User dashes are in pen units and are scaled to device pixels, matching the fixed device
      // lengths above.
      case 7: for (double d : pen.userDashes) dashes.push_back(std::abs(d) * scale); break;
      default: break;
    }
  } else {
    SetPath(cr, path);
    // The path was set before the matrix, so it stays in device coordinates; the matrix only
    // shapes the line width, caps and dashes, which cairo reads in user space at stroke time.
    const TMatrix& m = pen.widthSpace;
    cairo_matrix_t cm;
    cairo_matrix_init(&cm, m.a, m.b, m.c, m.d, 0, 0);
    cairo_set_matrix(cr, &cm);
    // The width is capped at four times the canvas's width plus height in device terms; a 100 by
    // 100 canvas at scale 1 allows at most 800.
    const double w = std::min(pen.width, 4.0 * (width_ + height_) / scale);
    cairo_set_line_width(cr, w);
    cairo_set_line_cap(cr, pen.cap == TPen::kFlatCap     ? CAIRO_LINE_CAP_BUTT
                           : pen.cap == TPen::kSquareCap ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, pen.join == TPen::kBevelJoin   ? CAIRO_LINE_JOIN_BEVEL
                            : pen.join == TPen::kMiterJoin ? CAIRO_LINE_JOIN_MITER
                                                           : CAIRO_LINE_JOIN_ROUND);
    cairo_set_miter_limit(cr, std::clamp(pen.miterLimit, 1.0, 100.0));
    switch (pen.dashStyle) {
      // Patterns scale with the width: style 1 with w = 2 gives 6 on, 2 off.
      case 1: dashes = {3 * w, w}; break;
      case 2: dashes = {w, w}; break;
      case 3: dashes = {3 * w, w, w, w}; break;
      case 4: dashes = {3 * w, w, w, w, w, w}; break;
      case 7: for (double d : pen.userDashes) dashes.push_back(std::abs(d)); break;
      default: break;
    }
  }
  // A pattern of zero total length, or an absurdly fine one, is drawn solid.
  double total = 0;
  for (double d : dashes) total += d;
  // More than 64 entries, or a total of 0.5 or less or NaN, draws solid.
  if (dashes.size() > 64 || !(total > 0.5)) dashes.clear();
  cairo_set_operator(cr, rop.op);
  // The background stroke comes before the dash is set, so it is solid and the gaps show the
  // background colour.
  if (!dashes.empty() && mode.opaqueBackground) {
    SetColor(cr, mode.background);
    cairo_stroke_preserve(cr);
  }
  if (!dashes.empty()) cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  SetColor(cr, rop.fixedColor ? rop.color : pen.color);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void TCairoCanvas::DrawImage(const TPxBitmap& image, double sx, double sy, double sw, double sh, const TMatrix& toDevice,
                             uint32_t rop3, const TBrush& brush, int alpha) {
  if (!Ok() || !toDevice.Sane() || !(sw > 0) || !(sh > 0) || alpha <= 0) return;
  cairo_t* cr = s_->cr;
  // The raster code is taken from bits 16 to 23 of rop3.
  const int code = (rop3 >> 16) & 0xFF;
  if (code == 0xAA) return;  // the destination unchanged
  // What the operation paints: the source, a brush, or a fixed colour.
  enum { kSource, kInvertedSource, kBrush, kColor } what = kSource;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  TColor color;
  switch (code) {
    case 0xCC: break;                                                           // SRCCOPY
    case 0xEE: op = CAIRO_OPERATOR_LIGHTEN; break;                              // SRCPAINT
    case 0x88: op = CAIRO_OPERATOR_MULTIPLY; break;                             // SRCAND
    case 0x66: op = CAIRO_OPERATOR_DIFFERENCE; break;                           // SRCINVERT
    case 0x33: what = kInvertedSource; break;                                   // NOTSRCCOPY
    case 0xBB: what = kInvertedSource, op = CAIRO_OPERATOR_LIGHTEN; break;      // MERGEPAINT
    case 0xF0: case 0xFB: what = kBrush; break;                                 // PATCOPY, PATPAINT
    case 0x5A: what = kBrush, op = CAIRO_OPERATOR_DIFFERENCE; break;            // PATINVERT
    case 0x55: what = kColor, color = {255, 255, 255}, op = CAIRO_OPERATOR_DIFFERENCE; break;  // DSTINVERT
    case 0x00: what = kColor, color = {0, 0, 0}; break;                         // BLACKNESS
    case 0xFF: what = kColor, color = {255, 255, 255}; break;                   // WHITENESS
    // Other codes draw the source when there is one, otherwise the brush.
    default: what = image.IsEmpty() ? kBrush : kSource; break;
  }
  if ((what == kSource || what == kInvertedSource) && image.IsEmpty()) return;

  cairo_save(cr);
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, toDevice.a, toDevice.b, toDevice.c, toDevice.d, toDevice.e, toDevice.f);
  cairo_set_matrix(cr, &cm);
  cairo_new_path(cr);
  if (what == kSource || what == kInvertedSource) {
    // Only the part of the source inside the image is drawn.
    const double x0 = std::max(sx, 0.0), y0 = std::max(sy, 0.0);
    const double x1 = std::min(sx + sw, double(image.Width())), y1 = std::min(sy + sh, double(image.Height()));
    if (!(x1 > x0 && y1 > y0)) {
      cairo_restore(cr);
      return;
    }
    const int ix0 = static_cast<int>(std::floor(x0)), iy0 = static_cast<int>(std::floor(y0));
    const int ix1 = static_cast<int>(std::ceil(x1)), iy1 = static_cast<int>(std::ceil(y1));
    // The surface covers whole pixels from floor to ceil, while the clip below keeps the exact
    // fractional rectangle.
    TSurface surface = ImageSurface(image, ix0, iy0, ix1 - ix0, iy1 - iy0, image.HasAlpha());
    if (!surface) {
      cairo_restore(cr);
      return;
    }
    if (what == kInvertedSource) {
      // The copy is inverted in place by painting white over it with the difference operator,
      // before it is drawn.
      cairo_t* inv = cairo_create(surface.get());
      cairo_set_operator(inv, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(inv, 1, 1, 1);
      cairo_paint(inv);
      cairo_destroy(inv);
    }
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    // Placing the surface at ix0, iy0 lines its pixels up with source coordinates, which toDevice
    // maps onto the canvas.
    cairo_set_source_surface(cr, surface.get(), ix0, iy0);
    cairo_pattern_t* source = cairo_get_source(cr);
    // PAD repeats edge pixels, so filtering does not fade the clipped edges toward transparent.
    cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
    // Enlarged pixels stay sharp, as the system stretches them; reductions are filtered.
    cairo_pattern_set_filter(source, std::abs(toDevice.Det()) >= 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  } else {
    cairo_rectangle(cr, sx, sy, sw, sh);
    cairo_clip(cr);
    // The clip is taken in source space under toDevice; resetting the matrix then anchors brush
    // tiles at the device origin, as in Fill.
    cairo_identity_matrix(cr);
    if (what == kColor) {
      SetColor(cr, color);
    } else if (brush.kind == TBrush::kNull) {
      cairo_restore(cr);
      return;
    } else if (brush.kind == TBrush::kHatch) {
      TSurface tile = HatchTile(brush.hatch, brush.color);
      cairo_set_source_surface(cr, tile.get(), 0, 0);
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    } else if (brush.kind == TBrush::kPattern && brush.pattern && !brush.pattern->IsEmpty()) {
      if (cairo_surface_t* tile = s_->Tile(brush.pattern)) {
        cairo_set_source_surface(cr, tile, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
      }
    } else {
      SetColor(cr, brush.color);
    }
  }
  cairo_set_operator(cr, op);
  // A partial alpha scales the paint, e.g. 128 paints at 128 / 255, about 0.5.
  if (alpha >= 255) cairo_paint(cr);
  else cairo_paint_with_alpha(cr, alpha / 255.0);
  cairo_restore(cr);
}

void TCairoCanvas::FillLinear(const TPath& path, TPointD from, TPointD to, TColor c0, TColor c1) {
  if (!Ok() || path.Empty()) return;
  cairo_t* cr = s_->cr;
  cairo_save(cr);
  SetPath(cr, path);
  // The gradient runs from c0 at from to c1 at to and pads beyond, so points outside take the end
  // colours.
  TPattern ramp(cairo_pattern_create_linear(Clamp(from.x), Clamp(from.y), Clamp(to.x), Clamp(to.y)));
  cairo_pattern_add_color_stop_rgb(ramp.get(), 0, c0.r / 255.0, c0.g / 255.0, c0.b / 255.0);
  cairo_pattern_add_color_stop_rgb(ramp.get(), 1, c1.r / 255.0, c1.g / 255.0, c1.b / 255.0);
  cairo_pattern_set_extend(ramp.get(), CAIRO_EXTEND_PAD);
  cairo_set_source(cr, ramp.get());
  cairo_fill(cr);
  cairo_restore(cr);
}

void TCairoCanvas::FillTriangle(const TPointD p[3], const TColor c[3]) {
  if (!Ok()) return;
  cairo_t* cr = s_->cr;
  cairo_save(cr);
  TPattern mesh(cairo_pattern_create_mesh());
  cairo_mesh_pattern_begin_patch(mesh.get());
  cairo_mesh_pattern_move_to(mesh.get(), Clamp(p[0].x), Clamp(p[0].y));
  cairo_mesh_pattern_line_to(mesh.get(), Clamp(p[1].x), Clamp(p[1].y));
  cairo_mesh_pattern_line_to(mesh.get(), Clamp(p[2].x), Clamp(p[2].y));
  // With two line_to calls cairo closes the patch back to the first point, so the fourth corner
  // sits on the first and is given its colour.
  for (int i = 0; i < 4; ++i) {
    const TColor& k = c[i < 3 ? i : 0];
    cairo_mesh_pattern_set_corner_color_rgb(mesh.get(), static_cast<unsigned>(i), k.r / 255.0, k.g / 255.0, k.b / 255.0);
  }
  cairo_mesh_pattern_end_patch(mesh.get());
  TPath tri;
  tri.MoveTo(p[0]);
  tri.LineTo(p[1]);
  tri.LineTo(p[2]);
  tri.Close();
  // The same triangle is set as the path, so the fill covers only the patch.
  SetPath(cr, tri);
  cairo_set_source(cr, mesh.get());
  cairo_fill(cr);
  cairo_restore(cr);
}

double TCairoCanvas::DrawText(const TFont& font, const TTextRun& run, const TDrawMode&) {
  double given = 0;
  // given, the sum of the supplied advances, is returned unchanged when nothing is drawn.
  for (double a : run.advances) given += a;
  if (!Ok() || run.text.empty()) return given;
  cairo_t* cr = s_->cr;
  const std::string utf8 = ToUtf8(run.text);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_select_font_face(cr, font.family.c_str(), font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // Sizes beyond a few pages, or below a fraction of a pixel, draw nothing useful.
  const double limit = 4.0 * std::max(width_, height_);
  double em = std::min(font.height, limit);
  // With cellHeight, font.height is the whole cell, ascent plus descent, so the size is found by
  // measuring at size 1: a height of 20 over 1.25 units gives em 16.
  if (font.cellHeight) {
    cairo_set_font_size(cr, 1);
    cairo_font_extents_t unit;
    cairo_font_extents(cr, &unit);
    if (unit.ascent + unit.descent > 0) em = std::min(font.height / (unit.ascent + unit.descent), limit);
  }
  // An em below 0.5 or NaN, or an origin that is not finite or lies beyond kFar, draws nothing.
  if (!(em >= 0.5) || !std::isfinite(run.origin.x) || !std::isfinite(run.origin.y) || std::abs(run.origin.x) > kFar ||
      std::abs(run.origin.y) > kFar) {
    cairo_restore(cr);
    return given;
  }
  cairo_matrix_t fm;
  // widthScale stretches glyphs horizontally only and is held within 0.25 to 4.
  cairo_matrix_init_scale(&fm, em * std::clamp(font.widthScale, 0.25, 4.0), em);
  cairo_set_font_matrix(cr, &fm);
  cairo_translate(cr, run.origin.x, run.origin.y);
  // The negated angle turns the text counter-clockwise on the y-down canvas.
  cairo_rotate(cr, -run.angle);

  cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
  cairo_glyph_t* glyphs = nullptr;
  cairo_text_cluster_t* clusters = nullptr;
  int nGlyphs = 0, nClusters = 0;
  cairo_text_cluster_flags_t flags;
  if (cairo_scaled_font_text_to_glyphs(sf, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &glyphs, &nGlyphs,
                                       &clusters, &nClusters, &flags) != CAIRO_STATUS_SUCCESS) {
    cairo_restore(cr);
    return given;
  }
  cairo_text_extents_t natural;
  cairo_scaled_font_glyph_extents(sf, glyphs, nGlyphs, &natural);
  double total = natural.x_advance;
  if (!run.advances.empty()) {
    // Each character starts where the given advances put it; glyphs of one cluster keep
    // their offsets from the cluster's first glyph.
    double pen = 0;
    size_t ch = 0, byte = 0;
    int g = 0;
    for (int c = 0; c < nClusters; ++c) {
      // A cluster's glyphs move together: they start at the pen and keep their offsets from the
      // cluster's first glyph.
      const double clusterX = g < nGlyphs ? glyphs[g].x : 0;
      for (int k = 0; k < clusters[c].num_glyphs && g < nGlyphs; ++k, ++g) glyphs[g].x = pen + (glyphs[g].x - clusterX);
      // The pen moves once per character, counted as each UTF-8 byte that is not a continuation
      // byte; with advances {10, 12}, "ab" puts b at 10 and total becomes 22.
      for (int b = 0; b < clusters[c].num_bytes && byte < utf8.size(); ++b, ++byte)
        if ((static_cast<uint8_t>(utf8[byte]) & 0xC0) != 0x80) pen += ch < run.advances.size() ? run.advances[ch++] : 0;
    }
    total = given;
  }
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  double dx = 0, dy = 0;
  // Bits 1 and 2 choose the horizontal placement: 2 ends the text at the origin, 6 centres it,
  // others start it there; bits 3 and 4 choose the vertical: 0 puts the top at the origin, 8 the
  // bottom, others the baseline.
  const int h = run.align & 6, v = run.align & 24;
  if (h == 2) dx = -total;
  else if (h == 6) dx = -total / 2;
  if (v == 0) dy = fe.ascent;
  else if (v == 8) dy = -fe.descent;
  if (run.opaque) {
    // The background box runs from the ascent above to the descent below the baseline, across the
    // whole run.
    cairo_rectangle(cr, dx, dy - fe.ascent, total, fe.ascent + fe.descent);
    SetColor(cr, run.background);
    cairo_fill(cr);
  }
  for (int i = 0; i < nGlyphs; ++i) glyphs[i].x += dx, glyphs[i].y += dy;
  SetColor(cr, run.color);
  cairo_show_glyphs(cr, glyphs, nGlyphs);
  // Line thickness is em / 14 but at least 1; em 28 gives 2.
  const double line = std::max(1.0, em / 14);
  if (font.underline) {
    // The underline sits half the descent below the baseline and the strikeout 30 percent of the
    // ascent above it, both in the text colour still set as source.
    cairo_rectangle(cr, dx, dy + fe.descent / 2 - line / 2, total, line);
    cairo_fill(cr);
  }
  if (font.strikeout) {
    cairo_rectangle(cr, dx, dy - fe.ascent * 0.3 - line / 2, total, line);
    cairo_fill(cr);
  }
  cairo_glyph_free(glyphs);
  cairo_text_cluster_free(clusters);
  cairo_restore(cr);
  return total;
}

TRegion TCairoCanvas::PathRegion(const TPath& path, bool winding) {
  double x0, y0, x1, y1;
  if (path.Empty() || !path.Bounds(x0, y0, x1, y1)) return TRegion();
  // Only the canvas can be clipped, so only the canvas is rasterised.
  const int bx0 = std::clamp(static_cast<int>(std::floor(Clamp(x0))), 0, width_);
  const int by0 = std::clamp(static_cast<int>(std::floor(Clamp(y0))), 0, height_);
  const int bx1 = std::clamp(static_cast<int>(std::ceil(Clamp(x1))), 0, width_);
  const int by1 = std::clamp(static_cast<int>(std::ceil(Clamp(y1))), 0, height_);
  if (bx1 <= bx0 || by1 <= by0) return TRegion();
  TSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, bx1 - bx0, by1 - by0));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return TRegion();
  cairo_t* cr = cairo_create(mask.get());
  // Without antialiasing each mask pixel is wholly in or out, and the shift puts the mask's origin
  // at bx0, by0.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  SetPath(cr, path, -bx0, -by0);
  cairo_set_fill_rule(cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mask.get());
  const uint8_t* data = cairo_image_surface_get_data(mask.get());
  const int stride = cairo_image_surface_get_stride(mask.get());
  std::vector<TRegion::Box> boxes;
  for (int y = 0; y < by1 - by0; ++y) {
    const uint8_t* row = data + y * stride;
    // Each run of covered pixels in a row becomes a box one pixel high; FromBoxes unites them into
    // the region.
    for (int x = 0; x < bx1 - bx0;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int e = x;
      while (e < bx1 - bx0 && row[e]) ++e;
      boxes.push_back({bx0 + x, by0 + y, bx0 + e, by0 + y + 1});
      x = e;
    }
  }
  return TRegion::FromBoxes(boxes);
}

void TCairoCanvas::SetClip(const TRegion* region) {
  if (!Ok()) return;
  cairo_t* cr = s_->cr;
  // A null region clears the clip; the clip is set outside any save, so it holds for later draws
  // until the next call.
  cairo_reset_clip(cr);
  if (!region) return;
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  // Boxes are device pixels under the identity matrix; an empty region leaves an empty path, which
  // clips everything away.
  for (const TRegion::Box& b : region->Boxes()) cairo_rectangle(cr, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  cairo_clip(cr);
}

// ---- bounds ----

void TBoundsCanvas::Add(TPointD p) {
  // Non-finite points are ignored; while Empty() is true a point sets both corners.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  if (Empty()) {
    x0_ = x1_ = p.x;
    y0_ = y1_ = p.y;
    return;
  }
  x0_ = std::min(x0_, p.x), x1_ = std::max(x1_, p.x);
  y0_ = std::min(y0_, p.y), y1_ = std::max(y1_, p.y);
}

void TBoundsCanvas::Add(const TPath& path) {
  // Curve control points count too, so the box holds the whole curve, though not the stroke width.
  for (const auto& p : path.Points()) Add(p);
}

// Fill rule and raster code are ignored; only a null brush adds nothing.
void TBoundsCanvas::Fill(const TPath& path, bool, const TBrush& brush, const TDrawMode&) {
  if (brush.kind != TBrush::kNull) Add(path);
}

void TBoundsCanvas::Stroke(const TPath& path, const TPen& pen, const TDrawMode&) {
  if (!pen.null) Add(path);
}

void TBoundsCanvas::DrawImage(const TPxBitmap&, double sx, double sy, double sw, double sh, const TMatrix& m, uint32_t,
                              const TBrush&, int) {
  // The four corners of the source rectangle are mapped through m, whatever the image and raster
  // code.
  for (TPointD p : {TPointD{sx, sy}, TPointD{sx + sw, sy}, TPointD{sx, sy + sh}, TPointD{sx + sw, sy + sh}})
    Add(m.Map(p));
}

void TBoundsCanvas::FillTriangle(const TPointD p[3], const TColor[3]) {
  for (int i = 0; i < 3; ++i) Add(p[i]);
}

double TBoundsCanvas::DrawText(const TFont& font, const TTextRun& run, const TDrawMode&) {
  // Without measuring glyphs: the reference point and a rough box around it.
  double advance = 0;
  for (double a : run.advances) advance += a;
  // Without advances each character is estimated at half the font height: 5 characters at height
  // 20 give 50.
  if (run.advances.empty()) advance = 0.5 * font.height * static_cast<double>(run.text.size());
  Add(run.origin);
  // The end point follows the angle with y flipped, matching the y-down canvas.
  Add({run.origin.x + advance * std::cos(run.angle), run.origin.y - advance * std::sin(run.angle)});
  return advance;
}

TRegion TBoundsCanvas::PathRegion(const TPath& path, bool) {
  double x0, y0, x1, y1;
  if (!path.Bounds(x0, y0, x1, y1)) return TRegion();
  // Bounds are rounded outward and held within ±1e8 before conversion to int.
  auto px = [](double v) { return static_cast<int>(std::clamp(v, -1e8, 1e8)); };
  return TRegion::Rect(px(std::floor(x0)), px(std::floor(y0)), px(std::ceil(x1)), px(std::ceil(y1)));
}

}  // namespace px::mf
