/*
 * Plays back GDI-style metafile drawing records onto a TMetaCanvas by keeping a device-context
 * state in dc_: the mapping mode, window and viewport, world transform, selected pen, brush, font
 * and palette, clip, current position and path mode. SaveDc and RestoreDc copy this state as a
 * whole to and from a stack. Records put pens, brushes, fonts, palettes and regions into an object
 * table, and selecting one copies it into dc_. Drawing calls build paths, maps them through
 * ToDevice (world, then page mapping, then base_) and fill or stroke them on the canvas. Between
 * BeginPath and FillPath, StrokePath or SelectClipPath, drawing calls add to path_ instead of
 * painting. Each paint adds an estimated cost to work_, and drawing stops once OverBudget()
 * reports true. Free helpers decode ANSI and UTF-16 text and wrap DIB records as BMP files for the
 * BMP reader.
 */
#include "codecs/metafile/gdi_player.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "codecs/bmp/bmp.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/params.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/progress.h"

namespace px::mf {

namespace {

constexpr double kPi = std::numbers::pi;
// SaveDc stops pushing once the stack holds this many states; later saves are not recorded.
constexpr size_t kMaxSavedStates = 1024;
// Upper bound on object table slots, enforced by SetTableSize, AddObject and PutObject alike.
constexpr size_t kMaxObjects = 65536;
// Device coordinates are clamped to plus or minus this value (2^24) before they are rounded to int
// region boxes, and OffsetClip refuses shifts beyond it.
constexpr double kFar = 1 << 24;

bool Finite(double v) { return std::isfinite(v); }

// Control points of an elliptical arc in `segments` Bézier pieces of at most 90 degrees.
// Angles are counter-clockwise as seen (y grows downwards).
void AppendArc(TPath& path, TPointD c, double rx, double ry, double a0, double sweep, bool moveFirst) {
  // Splits the sweep into pieces of at most a quarter turn; the 1e-9 slack keeps an exact quarter
  // turn at one piece. A full turn of 2π gives 4 pieces, and a zero sweep still gives 1.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (kPi / 2) - 1e-9)));
  const double step = sweep / segments;
  // Standard handle length for a cubic Bézier approximating a circular arc of angle `step`,
  // applied per axis so it also approximates ellipse arcs.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  // The sine term is subtracted because y grows downwards, so positive angles turn
  // counter-clockwise on screen.
  auto at = [&](double a) { return TPointD{c.x + rx * std::cos(a), c.y - ry * std::sin(a)}; };
  // moveFirst starts a new figure; otherwise a straight line joins the previous point to the arc's
  // start, which the pie, arc-to and round-rect shapes rely on.
  if (moveFirst) path.MoveTo(at(a0));
  else path.LineTo(at(a0));
  double a = a0;
  for (int i = 0; i < segments; ++i) {
    const double b = a + step;
    const TPointD p0 = at(a), p3 = at(b);
    // The handles lie along the tangent (-rx·sin a, -ry·cos a): c1 moves forward from p0, and c2
    // moves backward from p3.
    const TPointD c1{p0.x - k * rx * std::sin(a), p0.y - k * ry * std::cos(a)};
    const TPointD c2{p3.x + k * rx * std::sin(b), p3.y + k * ry * std::cos(b)};
    path.CurveTo(c1, c2, p3);
    a = b;
  }
}

void AppendRect(TPath& path, const TRectD& r) {
  path.MoveTo({r.l, r.t});
  path.LineTo({r.r, r.t});
  path.LineTo({r.r, r.b});
  path.LineTo({r.l, r.b});
  path.Close();
}

void AppendEllipse(TPath& path, const TRectD& r) {
  // A full turn starting at angle 0, which is the middle of the right edge; the rectangle's edges
  // may come in either order.
  AppendArc(path, {(r.l + r.r) / 2, (r.t + r.b) / 2}, std::abs(r.r - r.l) / 2, std::abs(r.b - r.t) / 2, 0, 2 * kPi, true);
  path.Close();
}

void AppendRoundRect(TPath& path, const TRectD& r, double rx, double ry) {
  // Radii are limited to half the box size, so corners never overlap. A zero or negative radius,
  // or an inverted box, falls back to a plain rectangle.
  rx = std::min(rx, (r.r - r.l) / 2);
  ry = std::min(ry, (r.b - r.t) / 2);
  if (rx <= 0 || ry <= 0) return AppendRect(path, r);
  // The corners are drawn counter-clockwise from the right end of the top edge: top-right,
  // top-left, bottom-left, bottom-right. Each arc's leading LineTo draws the straight edge between
  // corners.
  AppendArc(path, {r.r - rx, r.t + ry}, rx, ry, 0, kPi / 2, true);
  AppendArc(path, {r.l + rx, r.t + ry}, rx, ry, kPi / 2, kPi / 2, false);
  AppendArc(path, {r.l + rx, r.b - ry}, rx, ry, kPi, kPi / 2, false);
  AppendArc(path, {r.r - rx, r.b - ry}, rx, ry, 3 * kPi / 2, kPi / 2, false);
  path.Close();
}

TRectD Normalized(const TRectD& r) {
  return {std::min(r.l, r.r), std::min(r.t, r.b), std::max(r.l, r.r), std::max(r.t, r.b)};
}

TColor StockBrushColor(uint32_t id) {
  static constexpr uint8_t kGray[] = {255, 192, 128, 64, 0};
  // Precondition: id must be 0 to 4; all callers in this file keep to that range.
  const uint8_t v = kGray[id];
  return {v, v, v};
}

// Windows-1252 bytes 0x80..0x9F.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

}  // namespace

// Copying stops at the first NUL byte. Bytes 0x80 to 0x9F are mapped through the table above, and
// every other byte becomes the code point of the same value.
std::u32string DecodeAnsi(const uint8_t* p, size_t n) {
  std::u32string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0) break;
    out.push_back(p[i] >= 0x80 && p[i] < 0xA0 ? kCp1252High[p[i] - 0x80] : char32_t{p[i]});
  }
  return out;
}

std::u32string DecodeUtf16(const uint8_t* p, size_t chars) {
  std::u32string out;
  out.reserve(chars);
  for (size_t i = 0; i < chars; ++i) {
    char32_t c = LoadU16LE(p + 2 * i);
    // A high surrogate is combined with a following low surrogate. For example, 0xD83D followed by
    // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the loop skips the low half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
      const char32_t lo = LoadU16LE(p + 2 * i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    // A surrogate left unpaired, either high or low, becomes U+FFFD.
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    out.push_back(c);
  }
  return out;
}

TPxBitmap DecodeDib(const uint8_t* header, size_t headerLen, const uint8_t* bits, size_t bitsLen, bool withAlpha,
                    bool* bottomUp) {
  TPxBitmap out;
  // Twelve bytes is the smallest info header that the size and height reads below need.
  if (headerLen < 12) return out;
  const uint32_t infoSize = LoadU32LE(header);
  // A 12-byte header is always bottom-up. Larger headers are bottom-up when the signed height at
  // offset 8 is positive.
  if (bottomUp) *bottomUp = infoSize == 12 || (infoSize >= 16 && static_cast<int32_t>(LoadU32LE(header + 8)) > 0);
  // A BMP file around it: the file header's offset puts the bits exactly where the
  // record says, whatever the colour table's length.
  std::vector<uint8_t> file(14 + headerLen + bitsLen);
  // For example, a 40-byte header with 1000 bytes of bits gives a 1054-byte file whose bits start
  // at offset 54.
  const uint32_t total = static_cast<uint32_t>(file.size());
  const uint32_t offset = static_cast<uint32_t>(14 + headerLen);
  const uint8_t fileHeader[14] = {'B', 'M', uint8_t(total), uint8_t(total >> 8), uint8_t(total >> 16), uint8_t(total >> 24),
                                  0, 0, 0, 0, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16),
                                  uint8_t(offset >> 24)};
  std::copy_n(fileHeader, 14, file.begin());
  std::copy_n(header, headerLen, file.begin() + 14);
  if (bitsLen) std::copy_n(bits, bitsLen, file.begin() + 14 + static_cast<ptrdiff_t>(headerLen));

  TPxMemoryStream stream = TPxMemoryStream::View(file);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  TPxBmpReadOptions options;
  // Alpha is kept only when the caller asks for it.
  options.ignoreAlpha = !withAlpha;
  try {
    // Any decoding exception leaves an empty bitmap, so a broken DIB yields an empty result
    // instead of stopping playback.
    ReadBmpStream(stream, out, params, progress, false, options);
  } catch (const std::exception&) {
    out.Free();
  }
  // A short bitmap keeps its decoded rows, as a BMP file would.
  if (out.IsEmpty()) return TPxBitmap();
  // Callers always get 24-bit RGB, or an empty bitmap if conversion fails.
  if (out.PixelFormat() != px24RGB && !ConvertPixelFormatInPlace(out, px24RGB)) return TPxBitmap();
  return out;
}

// ---- the player ----

TGdiPlayer::TGdiPlayer(TMetaCanvas& canvas, const TMatrix& base, bool windowFrame, double refPixelsPerMm)
    : canvas_(canvas), base_(base), windowFrame_(windowFrame), refPixelsPerMm_(refPixelsPerMm) {
  // The selected brush starts as solid white; the default pen and font come from their types'
  // defaults.
  dc_.brush.brush.kind = TBrush::kSolid;
  dc_.brush.brush.color = {255, 255, 255};
}

TMatrix TGdiPlayer::PageMatrix() const {
  // In window-frame mode, the logical window is stretched over the whole canvas and the viewport
  // values are ignored. For example, a canvas 800 wide with winExt.x 1600 gives sx = 0.5. A zero
  // extent counts as 1.
  double sx = 1, sy = 1;
  if (windowFrame_) {
    sx = canvas_.Width() / (dc_.winExt.x != 0 ? dc_.winExt.x : 1);
    sy = canvas_.Height() / (dc_.winExt.y != 0 ? dc_.winExt.y : 1);
    // Isotropic mode uses the smaller scale magnitude on both axes but keeps each axis's sign, so
    // flips survive. For example, sx 2 and sy -3 become 2 and -2.
    if (dc_.mapMode == kMapIsotropic) {
      const double s = std::min(std::abs(sx), std::abs(sy));
      sx = std::copysign(s, sx);
      sy = std::copysign(s, sy);
    }
    return TMatrix::Multiply(TMatrix::Translate(-dc_.winOrg.x, -dc_.winOrg.y), TMatrix::Scale(sx, sy));
  }
  // Fixed modes scale by physical unit and flip y so that y grows upwards. With refPixelsPerMm 4,
  // low-metric gives sx 0.4 and sy -0.4; text mode and unknown modes keep 1:1.
  const double mm = refPixelsPerMm_;
  switch (dc_.mapMode) {
    case kMapLoMetric: sx = mm * 0.1, sy = -sx; break;
    case kMapHiMetric: sx = mm * 0.01, sy = -sx; break;
    case kMapLoEnglish: sx = mm * 0.254, sy = -sx; break;
    case kMapHiEnglish: sx = mm * 0.0254, sy = -sx; break;
    case kMapTwips: sx = mm * 25.4 / 1440, sy = -sx; break;
    case kMapIsotropic:
    case kMapAnisotropic:
      sx = dc_.vpExt.x / (dc_.winExt.x != 0 ? dc_.winExt.x : 1);
      sy = dc_.vpExt.y / (dc_.winExt.y != 0 ? dc_.winExt.y : 1);
      if (dc_.mapMode == kMapIsotropic) {
        const double s = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(s, sx);
        sy = std::copysign(s, sy);
      }
      break;
    default: break;
  }
  // The result maps the window origin onto the viewport origin: x' = vpOrg.x + (x - winOrg.x)·sx.
  return {sx, 0, 0, sy, dc_.vpOrg.x - dc_.winOrg.x * sx, dc_.vpOrg.y - dc_.winOrg.y * sy};
}

TMatrix TGdiPlayer::ToDevice() const {
  // Logical points go through the world transform, then the page mapping, then the base matrix
  // from the constructor; every drawing and clip call recomputes this from the current dc_.
  return TMatrix::Multiply(TMatrix::Multiply(dc_.world, PageMatrix()), base_);
}

// The square root of the absolute determinant is the mean of the two axis scales. For example,
// scales of 2 and 8 give 4.
double TGdiPlayer::LogicalToDeviceScale() const { return std::sqrt(std::abs(ToDevice().Det())); }

// ---- objects ----

void TGdiPlayer::SetTableSize(size_t n) { table_.assign(std::min(n, kMaxObjects), TGdiObject{}); }

// Writers that understate the table's size in the header are common; the table grows
// up to the largest size either format can address.
int TGdiPlayer::AddObject(TGdiObject object) {
  // The first empty slot is reused, which is where DeleteObject leaves holes. Otherwise the object
  // is appended, and -1 is returned once kMaxObjects slots exist.
  for (size_t i = 0; i < table_.size(); ++i)
    if (std::holds_alternative<std::monostate>(table_[i])) {
      table_[i] = std::move(object);
      return static_cast<int>(i);
    }
  if (table_.size() >= kMaxObjects) return -1;
  table_.push_back(std::move(object));
  return static_cast<int>(table_.size() - 1);
}

void TGdiPlayer::PutObject(uint32_t index, TGdiObject object) {
  // Records that name their own index can grow the table up to kMaxObjects; larger indices are
  // dropped.
  if (index >= kMaxObjects) return;
  if (index >= table_.size()) table_.resize(index + 1);
  table_[index] = std::move(object);
}

TBrush TGdiPlayer::StockBrush(uint32_t id) {
  TBrush b;
  // Id 5 gives a null brush, ids 0 to 4 give gray levels, and any other id gives solid white.
  if (id == 5) b.kind = TBrush::kNull;
  else if (id <= 4) b.color = StockBrushColor(id);
  else b.color = {255, 255, 255};
  return b;
}

const TGdiObject* TGdiPlayer::Object(uint32_t index) const {
  // Null for an index past the table or an empty slot, so callers ignore missing objects.
  return index < table_.size() && !std::holds_alternative<std::monostate>(table_[index]) ? &table_[index] : nullptr;
}

void TGdiPlayer::SelectObject(uint32_t index) {
  // A set high bit marks a stock object id instead of a table index.
  if (index & 0x80000000u) return SelectStockObject(index & 0x7FFFFFFFu);
  const TGdiObject* o = Object(index);
  if (!o) return;
  // The pen, brush and font are copied into dc_, so a later DeleteObject or PutObject on that slot
  // does not change what is selected. A palette is shared through SelectPalette, and a region
  // replaces the clip in logical coordinates.
  if (auto* pen = std::get_if<TPenObj>(o)) dc_.pen = *pen;
  else if (auto* brush = std::get_if<TBrushObj>(o)) dc_.brush = *brush;
  else if (auto* font = std::get_if<TFontObj>(o)) dc_.font = *font;
  else if (std::holds_alternative<TPaletteObj>(*o)) SelectPalette(index);
  else if (auto* region = std::get_if<TRegionObj>(o)) SelectClip(&region->rects, TRegion::kCopy, true);
}

void TGdiPlayer::SelectStockObject(uint32_t id) {
  // Id 18 is treated as brush id 0.
  if (id <= 4 || id == 18) {
    dc_.brush = TBrushObj{};
    dc_.brush.brush.color = StockBrushColor(id == 18 ? 0 : id);
  } else if (id == 5) {
    dc_.brush = TBrushObj{};
    dc_.brush.brush.kind = TBrush::kNull;
  } else if (id == 6 || id == 7 || id == 19) {
    dc_.pen = TPenObj{};
    if (id == 6) dc_.pen.color = {255, 255, 255};
  } else if (id == 8) {
    dc_.pen = TPenObj{};
    dc_.pen.style = 5;
  } else if (id >= 10 && id <= 17 && id != 15) {
    dc_.font = TFontObj{};
    if (id == 10 || id == 11 || id == 16) dc_.font.face = "monospace";
  } else if (id == 15) {
    dc_.palette.reset();
  }
}

void TGdiPlayer::DeleteObject(uint32_t index) {
  // Emptying the slot lets AddObject reuse it; anything already selected stays in dc_ as a copy.
  if (index < table_.size()) table_[index] = TGdiObject{};
}

void TGdiPlayer::SelectPalette(uint32_t index) {
  // A stock palette index clears the selection, so palette colour references then resolve to
  // black.
  if (index & 0x80000000u) {
    dc_.palette.reset();
    return;
  }
  if (const TGdiObject* o = Object(index))
    if (auto* pal = std::get_if<TPaletteObj>(o)) dc_.palette = std::make_shared<const TPaletteObj>(*pal);
}

void TGdiPlayer::SetPaletteEntries(uint32_t index, uint32_t start, const std::vector<TColor>& entries) {
  TPaletteObj* target = nullptr;
  TPaletteObj selected;
  // UINT32_MAX targets the selected palette. It is stored as a shared pointer to const, and saved
  // states may hold the same pointer, so it is copied, edited and replaced instead of changed in
  // place.
  if (index == UINT32_MAX) {
    if (!dc_.palette) return;
    selected = *dc_.palette;
    target = &selected;
  } else if (index < table_.size()) {
    target = std::get_if<TPaletteObj>(&table_[index]);
  }
  if (!target) return;
  // Entries past the end of the palette are dropped; the palette never grows here.
  for (size_t i = 0; i < entries.size() && start + i < target->entries.size(); ++i) target->entries[start + i] = entries[i];
  if (target == &selected) dc_.palette = std::make_shared<const TPaletteObj>(std::move(selected));
}

TColor TGdiPlayer::ResolveColor(uint32_t ref) const {
  // A top byte of 1 means a palette index in the low 16 bits, and an index outside the selected
  // palette gives black. Otherwise the low three bytes are red, green and blue, so 0x00FF8000
  // gives r 0x00, g 0x80, b 0xFF.
  if ((ref >> 24) == 1) {
    const uint32_t i = ref & 0xFFFF;
    if (dc_.palette && i < dc_.palette->entries.size()) return dc_.palette->entries[i];
    return {0, 0, 0};
  }
  return {static_cast<uint8_t>(ref), static_cast<uint8_t>(ref >> 8), static_cast<uint8_t>(ref >> 16)};
}

// ---- mapping ----

void TGdiPlayer::SetMapMode(int mode) {
  // Modes outside kMapText to kMapAnisotropic are ignored and the current mode is kept.
  if (mode < kMapText || mode > kMapAnisotropic) return;
  dc_.mapMode = mode;
  if (!windowFrame_ && mode != kMapIsotropic && mode != kMapAnisotropic) {
    // Fixed modes reset both extents, as the system does.
    dc_.winExt = {1, 1};
    dc_.vpExt = {1, 1};
  }
}

void TGdiPlayer::SetWindowOrg(double x, double y) { dc_.winOrg = {x, y}; }
void TGdiPlayer::SetViewportOrg(double x, double y) { dc_.vpOrg = {x, y}; }
void TGdiPlayer::OffsetWindowOrg(double dx, double dy) { dc_.winOrg = {dc_.winOrg.x + dx, dc_.winOrg.y + dy}; }
void TGdiPlayer::OffsetViewportOrg(double dx, double dy) { dc_.vpOrg = {dc_.vpOrg.x + dx, dc_.vpOrg.y + dy}; }

void TGdiPlayer::SetWindowExt(double x, double y) {
  // Extents only count in the scalable modes; a zero extent is refused.
  if (x == 0 || y == 0) return;
  // In window-frame mode the window extent is always used, because PageMatrix maps it onto the
  // canvas whatever the mapping mode. windowExtSet records that a record set it.
  if (!windowFrame_ && dc_.mapMode != kMapIsotropic && dc_.mapMode != kMapAnisotropic) return;
  dc_.winExt = {x, y};
  dc_.windowExtSet = true;
}

void TGdiPlayer::SetViewportExt(double x, double y) {
  if (x == 0 || y == 0) return;
  // Viewport extents only matter to PageMatrix in the two scalable modes, so other modes drop
  // them.
  if (dc_.mapMode != kMapIsotropic && dc_.mapMode != kMapAnisotropic) return;
  dc_.vpExt = {x, y};
}

void TGdiPlayer::ScaleWindowExt(double xn, double xd, double yn, double yd) {
  // Scales the current extent and passes the result through SetWindowExt's checks. For example,
  // winExt.x 1000 with xn 1 and xd 2 asks for 500. A zero denominator is ignored.
  if (xd == 0 || yd == 0) return;
  SetWindowExt(dc_.winExt.x * xn / xd, dc_.winExt.y * yn / yd);
}

void TGdiPlayer::ScaleViewportExt(double xn, double xd, double yn, double yd) {
  if (xd == 0 || yd == 0) return;
  SetViewportExt(dc_.vpExt.x * xn / xd, dc_.vpExt.y * yn / yd);
}

void TGdiPlayer::SetWorldTransform(const TMatrix& m) {
  // A matrix that Sane() rejects is ignored, and the previous world transform stays.
  if (m.Sane()) dc_.world = m;
}

void TGdiPlayer::ModifyWorldTransform(const TMatrix& m, int mode) {
  TMatrix next;
  switch (mode) {
    case 1: next = TMatrix(); break;                               // identity
    case 2: next = TMatrix::Multiply(m, dc_.world); break;         // left multiply
    case 3: next = TMatrix::Multiply(dc_.world, m); break;         // right multiply
    case 4: next = m; break;                                       // set
    default: return;
  }
  // Modes 2 and 3 compose m before or after the current world transform. An unknown mode, or a
  // result that Sane() rejects, leaves the transform unchanged.
  if (next.Sane()) dc_.world = next;
}

// ---- state ----

void TGdiPlayer::SaveDc() {
  // The whole dc_ is copied, including the shared clip, meta clip and palette pointers.
  if (saved_.size() < kMaxSavedStates) saved_.push_back(dc_);
}

void TGdiPlayer::RestoreDc(int n) {
  size_t keep;
  // A negative n counts back from the top: with three saved states, -1 restores saved_[2] and
  // keeps 2, and -2 restores saved_[1] and keeps 1. The int64 cast keeps negating INT_MIN from
  // overflowing.
  if (n < 0) {
    const size_t back = static_cast<size_t>(-static_cast<int64_t>(n));
    if (back > saved_.size()) return;
    keep = saved_.size() - back;
  } else if (n > 0 && static_cast<size_t>(n) <= saved_.size()) {
    // A positive n is absolute: n = 1 restores the first save and empties the stack. Zero, or an n
    // beyond the stack, does nothing.
    keep = static_cast<size_t>(n) - 1;
  } else {
    return;
  }
  dc_ = std::move(saved_[keep]);
  saved_.resize(keep);
  // The restored clip may differ from the one the canvas holds, so it is pushed again.
  ApplyClip();
}

// ---- drawing helpers ----

TPen TGdiPlayer::MakePen() const {
  TPen p;
  // The low nibble is the line style. 5 is null; 1 to 4 pass through as dash styles; 7 uses the
  // user dashes; 8 draws as style 2; everything else is solid.
  const int style = dc_.pen.style & 0xF;
  p.null = style == 5;
  p.color = dc_.pen.color;
  // A cosmetic pen gets width 0. Other widths are logical and are scaled by widthSpace, the full
  // logical-to-device matrix.
  p.width = dc_.pen.cosmetic ? 0 : dc_.pen.width;
  p.widthSpace = ToDevice();
  p.dashStyle = style >= 1 && style <= 4 ? style : style == 7 ? 7 : style == 8 ? 2 : 0;
  if (p.dashStyle == 7) {
    p.userDashes = dc_.pen.userDashes;
    // A user style with no dashes is drawn solid.
    if (p.userDashes.empty()) p.dashStyle = 0;
  }
  const int cap = dc_.pen.style & 0xF00, join = dc_.pen.style & 0xF000;
  // The end-cap and join fields default to round unless they name square or flat caps, or bevel or
  // miter joins.
  p.cap = cap == 0x100 ? TPen::kSquareCap : cap == 0x200 ? TPen::kFlatCap : TPen::kRoundCap;
  p.join = join == 0x1000 ? TPen::kBevelJoin : join == 0x2000 ? TPen::kMiterJoin : TPen::kRoundJoin;
  p.miterLimit = dc_.miterLimit;
  return p;
}

// Bundles the raster op, whether the background is painted opaque, and the background colour for
// every canvas call.
TDrawMode TGdiPlayer::Mode() const { return {dc_.rop2, dc_.bkMode == kOpaque, dc_.bkColor}; }

TPath TGdiPlayer::Transform(const TPath& logical) const {
  const TMatrix m = ToDevice();
  TPath out;
  const auto& pts = logical.Points();
  // k walks the point list in step with the ops: moves and lines use one point each, curves use
  // three and closes use none.
  size_t k = 0;
  for (TPath::Op op : logical.Ops()) {
    switch (op) {
      case TPath::kMove: out.MoveTo(m.Map(pts[k++])); break;
      case TPath::kLine: out.LineTo(m.Map(pts[k++])); break;
      case TPath::kCurve:
        out.CurveTo(m.Map(pts[k]), m.Map(pts[k + 1]), m.Map(pts[k + 2]));
        k += 3;
        break;
      case TPath::kClose: out.Close(); break;
    }
  }
  return out;
}

bool TGdiPlayer::DeviceBox(const TRectD& box, TRectD& fill, TRectD& stroke) const {
  const TMatrix m = ToDevice();
  // This fast path only works when the mapping keeps edges horizontal and vertical; rotation or
  // shear makes callers build the shape in logical space instead.
  if (!m.AxisAligned()) return false;
  const TPointD a = m.Map({box.l, box.t}), b = m.Map({box.r, box.b});
  fill = Normalized({a.x, a.y, b.x, b.y});
  stroke = fill;
  const TPen pen = MakePen();
  // The pen width in device pixels, using the mean axis scale. A cosmetic pen has width 0, so it
  // always takes the one-pixel branch.
  const double width = pen.width * std::sqrt(std::abs(m.Det()));
  // A one-pixel outline covers the box's first and last pixels: the right and bottom
  // edges are exclusive.
  if (width <= 1.5) {
    stroke.r = std::max(stroke.l, stroke.r - 1);
    stroke.b = std::max(stroke.t, stroke.b - 1);
  }
  return true;
}

void TGdiPlayer::AddWork(const TPath& path, double width) {
  double x0, y0, x1, y1;
  // A path with no bounds adds no cost. The cost is the clipped bounding area, with one pixel
  // added on each axis, plus the point count.
  if (!path.Bounds(x0, y0, x1, y1)) return;
  const double w = std::clamp(x1, 0.0, double(canvas_.Width())) - std::clamp(x0, 0.0, double(canvas_.Width()));
  const double h = std::clamp(y1, 0.0, double(canvas_.Height())) - std::clamp(y0, 0.0, double(canvas_.Height()));
  double area = (w + 1) * (h + 1);
  if (width >= 0) {
    double length = 0;
    const auto& pts = path.Points();
    for (size_t i = 1; i < pts.size(); ++i) length += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    // For strokes, the cost is also capped by length × (width + 2). For example, a diagonal 1000
    // pixels across a 1000×1000 canvas with width 1 costs min(1002001, 3000) plus its points. A
    // negative width marks a fill.
    area = std::min(area, length * (std::min(width, 1e6) + 2));
  }
  work_ += area + static_cast<double>(path.Size());
}

void TGdiPlayer::Draw(const TPath& fill, const TPath& outline, bool closed) {
  if (OverBudget()) return;
  // While recording a path, a closed shape contributes its fill outline and an open one its stroke
  // outline. The next PathLine then starts a new figure instead of joining this shape.
  if (dc_.inPath) {
    path_.Append(closed ? fill : outline);
    figureOpen_ = false;
    return;
  }
  // The fill is painted before the stroke, so the outline lies on top. polyFillMode 2 selects the
  // canvas's other fill rule.
  if (closed && dc_.brush.brush.kind != TBrush::kNull && !fill.Empty()) {
    canvas_.Fill(fill, dc_.polyFillMode == 2, dc_.brush.brush, Mode());
    AddWork(fill, -1);
  }
  const TPen pen = MakePen();
  if (!pen.null && !outline.Empty()) {
    canvas_.Stroke(outline, pen, Mode());
    AddWork(outline, pen.width * std::sqrt(std::abs(pen.widthSpace.Det())));
  }
}

void TGdiPlayer::ContinueFigure(const TPath& p) {
  const auto& ops = p.Ops();
  const auto& pts = p.Points();
  // The leading MoveTo is dropped when a figure is already open, so an arc-to joins the figure
  // being built. A path that does not start with a move is ignored.
  if (ops.empty() || ops[0] != TPath::kMove) return;
  if (!figureOpen_) path_.MoveTo(pts[0]);
  figureOpen_ = true;
  size_t k = 1;
  for (size_t i = 1; i < ops.size(); ++i) {
    switch (ops[i]) {
      case TPath::kMove: path_.MoveTo(pts[k++]); break;
      case TPath::kLine: path_.LineTo(pts[k++]); break;
      case TPath::kCurve:
        path_.CurveTo(pts[k], pts[k + 1], pts[k + 2]);
        k += 3;
        break;
      case TPath::kClose: path_.Close(); break;
    }
  }
}

void TGdiPlayer::PathLine(TPointD p) {
  // The first line of a figure starts at the current position, mapped to device space.
  if (!figureOpen_) {
    path_.MoveTo(Dev(dc_.pos));
    figureOpen_ = true;
  }
  path_.LineTo(Dev(p));
}

// ---- drawing ----

void TGdiPlayer::SetPixel(double x, double y, TColor c) {
  if (dc_.inPath || OverBudget()) return;
  const TPointD d = Dev(x, y);
  TPath p;
  // The point is snapped to the device pixel that contains it and filled as a 1×1 square in the
  // default draw mode, ignoring the DC's raster op.
  AppendRect(p, {std::floor(d.x), std::floor(d.y), std::floor(d.x) + 1, std::floor(d.y) + 1});
  TBrush b;
  b.color = c;
  canvas_.Fill(p, false, b, TDrawMode{});
  // A fixed unit cost per pixel.
  AddWork(1);
}

void TGdiPlayer::MoveTo(double x, double y) {
  dc_.pos = {x, y};
  figureOpen_ = false;
}

void TGdiPlayer::LineTo(double x, double y) {
  // The current position moves to the end point in both branches, whether or not anything is
  // drawn.
  if (dc_.inPath) {
    PathLine({x, y});
  } else {
    TPath p;
    p.MoveTo(Dev(dc_.pos));
    p.LineTo(Dev(x, y));
    DrawOpen(p);
  }
  dc_.pos = {x, y};
}

void TGdiPlayer::Polyline(const std::vector<TPointD>& pts) {
  // Polyline leaves the current position untouched, unlike PolylineTo.
  if (pts.size() < 2) return;
  TPath p;
  p.MoveTo(Dev(pts[0]));
  for (size_t i = 1; i < pts.size(); ++i) p.LineTo(Dev(pts[i]));
  DrawOpen(p);
}

void TGdiPlayer::PolylineTo(const std::vector<TPointD>& pts) {
  // The figure starts at the current position, and the last point becomes the new current
  // position.
  if (pts.empty()) return;
  if (dc_.inPath) {
    for (const auto& q : pts) PathLine(q);
  } else {
    TPath p;
    p.MoveTo(Dev(dc_.pos));
    for (const auto& q : pts) p.LineTo(Dev(q));
    DrawOpen(p);
  }
  dc_.pos = pts.back();
}

void TGdiPlayer::Polygon(const std::vector<TPointD>& pts) {
  if (pts.size() < 2) return;
  PolyPolygon({pts});
}

void TGdiPlayer::PolyPolygon(const std::vector<std::vector<TPointD>>& polys) {
  TPath p;
  for (const auto& poly : polys) {
    if (poly.size() < 2) continue;
    p.MoveTo(Dev(poly[0]));
    for (size_t i = 1; i < poly.size(); ++i) p.LineTo(Dev(poly[i]));
    p.Close();
  }
  if (!p.Empty()) Draw(p, p, true);
}

void TGdiPlayer::PolyPolyline(const std::vector<std::vector<TPointD>>& polys) {
  TPath p;
  for (const auto& poly : polys) {
    if (poly.size() < 2) continue;
    p.MoveTo(Dev(poly[0]));
    for (size_t i = 1; i < poly.size(); ++i) p.LineTo(Dev(poly[i]));
  }
  if (!p.Empty()) DrawOpen(p);
}

void TGdiPlayer::PolyBezier(const std::vector<TPointD>& pts) {
  if (pts.size() < 4) return;
  TPath p;
  p.MoveTo(Dev(pts[0]));
  for (size_t i = 1; i + 2 < pts.size(); i += 3) p.CurveTo(Dev(pts[i]), Dev(pts[i + 1]), Dev(pts[i + 2]));
  DrawOpen(p);
}

void TGdiPlayer::PolyBezierTo(const std::vector<TPointD>& pts) {
  if (pts.size() < 3) return;
  // Only whole groups of three points are used. With 7 points, n is 6, and pts[5] becomes the
  // current position.
  const size_t n = pts.size() / 3 * 3;
  if (dc_.inPath) {
    if (!figureOpen_) {
      path_.MoveTo(Dev(dc_.pos));
      figureOpen_ = true;
    }
    for (size_t i = 0; i < n; i += 3) path_.CurveTo(Dev(pts[i]), Dev(pts[i + 1]), Dev(pts[i + 2]));
  } else {
    TPath p;
    p.MoveTo(Dev(dc_.pos));
    for (size_t i = 0; i < n; i += 3) p.CurveTo(Dev(pts[i]), Dev(pts[i + 1]), Dev(pts[i + 2]));
    DrawOpen(p);
  }
  dc_.pos = pts[n - 1];
}

void TGdiPlayer::PolyDraw(const std::vector<TPointD>& pts, const std::vector<uint8_t>& types) {
  TPath p;
  TPointD start = dc_.pos;
  p.MoveTo(Dev(dc_.pos));
  for (size_t i = 0; i < pts.size() && i < types.size(); ++i) {
    // With the close bit masked off, type 6 starts a new figure, 2 draws a line and 4 starts a
    // curve that needs two more points. Any other type, or a curve without enough points, is
    // skipped without moving the position.
    const int type = types[i] & ~1;
    if (type == 6) {
      p.MoveTo(Dev(pts[i]));
      start = pts[i];
    } else if (type == 2) {
      p.LineTo(Dev(pts[i]));
    } else if (type == 4 && i + 2 < pts.size()) {
      p.CurveTo(Dev(pts[i]), Dev(pts[i + 1]), Dev(pts[i + 2]));
      i += 2;
    } else {
      continue;
    }
    dc_.pos = pts[i];
    // The close bit ends the figure and returns the current position to the figure's start point.
    if (types[i] & 1) {
      p.Close();
      dc_.pos = start;
    }
  }
  // In path mode the whole result, including the leading move from the old position, goes into
  // path_.
  if (dc_.inPath) {
    path_.Append(p);
    figureOpen_ = false;
  } else {
    DrawOpen(p);
  }
}

void TGdiPlayer::DrawBox(const TRectD& box, const std::function<void(TPath&, const TRectD&, bool device)>& shape) {
  TRectD fill, stroke;
  TPath f, s;
  // The axis-aligned path builds separate device-space fill and stroke boxes. Otherwise a single
  // logical shape is built and transformed, and it serves as both fill and stroke.
  if (DeviceBox(box, fill, stroke)) {
    shape(f, fill, true);
    shape(s, stroke, true);
  } else {
    TPath logical;
    shape(logical, Normalized(box), false);
    f = s = Transform(logical);
  }
  Draw(f, s, true);
}

void TGdiPlayer::Rectangle(const TRectD& box) {
  DrawBox(box, [](TPath& p, const TRectD& r, bool) { AppendRect(p, r); });
}

void TGdiPlayer::Ellipse(const TRectD& box) {
  DrawBox(box, [](TPath& p, const TRectD& r, bool) { AppendEllipse(p, r); });
}

void TGdiPlayer::RoundRect(const TRectD& box, double w, double h) {
  // w and h are the full width and height of the corner ellipse, so they are halved into radii;
  // the device branch only runs when the mapping is axis-aligned.
  const TMatrix m = ToDevice();
  DrawBox(box, [&](TPath& p, const TRectD& r, bool device) {
    // Corner sizes are logical; in device space they take the mapping's scale.
    AppendRoundRect(p, r, std::abs(w * (device ? m.a : 1)) / 2, std::abs(h * (device ? m.d : 1)) / 2);
  });
}

void TGdiPlayer::ArcPoints(TPath& path, const TRectD& box, double a0, double sweep, bool moveFirst) const {
  // Unlike AppendEllipse, the half sizes are not made absolute, so callers pass normalized boxes.
  AppendArc(path, {(box.l + box.r) / 2, (box.t + box.b) / 2}, (box.r - box.l) / 2, (box.b - box.t) / 2, a0, sweep,
            moveFirst);
}

void TGdiPlayer::Arc(const TRectD& box, TPointD start, TPointD end, TArcKind kind) {
  TRectD fill, stroke;
  const bool device = DeviceBox(box, fill, stroke);
  const TMatrix m = ToDevice();
  // frames[0] shapes the fill and frames[1] the stroke; without the device path both are the same
  // logical box.
  TRectD frames[2] = {device ? fill : Normalized(box), device ? stroke : Normalized(box)};
  if (device) {
    start = m.Map(start);
    end = m.Map(end);
  }
  bool clockwise = dc_.arcClockwise;
  // A shape built in logical space is flipped if the mapping mirrors, so the direction is reversed
  // here to keep the on-screen direction.
  if (!device && m.Det() < 0) clockwise = !clockwise;
  TPath paths[2];
  for (int i = 0; i < 2; ++i) {
    const TRectD& r = frames[i];
    const double cx = (r.l + r.r) / 2, cy = (r.t + r.b) / 2;
    // The radii are floored so a flat box cannot divide by zero. The angles come from the radial
    // points' directions on a unit circle, so start and end need not lie on the ellipse.
    const double rx = std::max((r.r - r.l) / 2, 1e-9), ry = std::max((r.b - r.t) / 2, 1e-9);
    const double a0 = std::atan2(-(start.y - cy) / ry, (start.x - cx) / rx);
    const double a1 = std::atan2(-(end.y - cy) / ry, (end.x - cx) / rx);
    double sweep = a1 - a0;
    // The sweep is forced to the chosen direction. Clockwise gives a value in (-2π, 0], so a0 = 0
    // and a1 = π/2 give -3π/2. Equal angles give a full turn either way.
    if (clockwise) {
      if (sweep >= 0) sweep -= 2 * kPi;
    } else if (sweep <= 0) {
      sweep += 2 * kPi;
    }
    TPath& p = paths[i];
    // A pie starts at the centre; an arc-to draws a line from the current position; a chord closes
    // its arc with a straight line.
    if (kind == kPie) {
      p.MoveTo({cx, cy});
      ArcPoints(p, r, a0, sweep, false);
      p.Close();
    } else if (kind == kArcTo) {
      p.MoveTo(device ? Dev(dc_.pos) : dc_.pos);
      ArcPoints(p, r, a0, sweep, false);
    } else {
      ArcPoints(p, r, a0, sweep, true);
      if (kind == kChord) p.Close();
    }
    if (!device) p = Transform(p);
  }
  if (kind == kArcTo) {
    const TPointD last = paths[0].Points().back();
    if (dc_.inPath) ContinueFigure(paths[0]);
    else DrawOpen(paths[1]);
    // The arc's end, in device space when the device path was used, is mapped back to logical
    // coordinates for the new current position. If the matrix is not Sane(), the position is kept.
    if (m.Sane()) dc_.pos = m.Inverse().Map(last);
    return;
  }
  if (kind == kArc) DrawOpen(paths[1]);
  else Draw(paths[0], paths[1], true);
}

void TGdiPlayer::AngleArc(TPointD c, double radius, double startDeg, double sweepDeg) {
  if (!Finite(radius) || !Finite(startDeg) || !Finite(sweepDeg)) return;
  const double a0 = startDeg * kPi / 180;
  // Degrees become radians; the sweep is clamped to ten turns either way, which bounds how many
  // Bézier pieces AppendArc emits.
  double sweep = std::clamp(sweepDeg, -3600.0, 3600.0) * kPi / 180;
  TPath logical;
  logical.MoveTo(dc_.pos);
  AppendArc(logical, c, radius, radius, a0, sweep, false);
  // The end point is taken in logical space before transforming, so it can become the current
  // position directly.
  const TPointD last = logical.Points().back();
  const TPath dev = Transform(logical);
  if (dc_.inPath) ContinueFigure(dev);
  else DrawOpen(dev);
  dc_.pos = last;
}

void TGdiPlayer::TextOut(TPointD p, const std::u32string& text, const std::vector<double>& dx, int options,
                         const std::optional<TRectD>& rect) {
  if (dc_.inPath || OverBudget()) return;
  const TMatrix m = ToDevice();
  // With update-current-position set, text starts at dc_.pos instead of p, and the position moves
  // by the drawn advance afterwards.
  const bool updateCp = dc_.textAlign & kTaUpdateCp;
  const TPointD ref = updateCp ? dc_.pos : p;

  std::shared_ptr<const TRegion> savedClip = dc_.clip;
  // The opaque rectangle is filled with the background colour before the text; run.opaque is then
  // cleared so the background is not painted twice.
  if (rect && (options & kEtoOpaque)) {
    TPath box = Transform([&] {
      TPath r;
      AppendRect(r, Normalized(*rect));
      return r;
    }());
    TBrush bk;
    bk.color = dc_.bkColor;
    canvas_.Fill(box, false, bk, TDrawMode{});
    AddWork(box, -1);
  }
  if (rect && (options & kEtoClipped)) {
    // Restored below: the rectangle clips this text only.
    CombineClip(DeviceRegion({Normalized(*rect)}, m), TRegion::kAnd);
  }

  const TPointD xAxis = m.MapVector({1, 0}), yAxis = m.MapVector({0, 1});
  // sx and sy are the device lengths of one logical unit along each axis; they scale the font
  // height, the advances and the position update.
  const double sx = std::hypot(xAxis.x, xAxis.y), sy = std::hypot(yAxis.x, yAxis.y);
  TFont font;
  font.family = dc_.font.face.empty() ? "sans-serif" : dc_.font.face;
  // A zero font height gets a default of 16 scaled by the base matrix only, marked as a cell
  // height.
  if (dc_.font.height == 0) {
    font.height = 16 * std::sqrt(std::abs(base_.Det()));
    font.cellHeight = true;
  } else {
    font.height = std::abs(static_cast<double>(dc_.font.height)) * sy;
    // A positive height is a cell height and a negative one a character height; both use the
    // absolute value scaled by sy.
    font.cellHeight = dc_.font.height > 0;
  }
  // The width is compared with half the height, so width 10 at height 20 gives 1.0 under equal
  // axis scales. The result is clamped to between a quarter and four times normal.
  if (dc_.font.width != 0 && dc_.font.height != 0)
    font.widthScale = std::clamp(std::abs(dc_.font.width * 2.0 / dc_.font.height) * (sx / sy), 0.25, 4.0);
  font.weight = dc_.font.weight;
  font.italic = dc_.font.italic;
  font.underline = dc_.font.underline;
  font.strikeout = dc_.font.strikeout;

  TTextRun run;
  run.text = text;
  run.origin = m.Map(ref);
  // Escapement is counter-clockwise as seen; a mapping that turns the x axis turns the text.
  run.angle = dc_.font.escapement * kPi / 1800 + std::atan2(-xAxis.y, xAxis.x);
  run.align = dc_.textAlign & ~kTaUpdateCp;
  run.color = dc_.textColor;
  // An opaque rectangle already painted the background, so the run does not paint its own.
  run.opaque = dc_.bkMode == kOpaque && !(rect && (options & kEtoOpaque));
  run.background = dc_.bkColor;
  if (!dx.empty()) {
    run.advances.resize(text.size());
    // Each advance is its dx value plus the character extra spacing, scaled to device units;
    // missing dx values count as 0.
    for (size_t i = 0; i < text.size(); ++i) run.advances[i] = ((i < dx.size() ? dx[i] : 0) + dc_.charExtra) * sx;
  }
  const double advance = canvas_.DrawText(font, run, Mode());
  // Glyph images are made once per glyph; what is drawn is bounded by the picture.
  const double glyph = std::min(font.height * font.height, double(canvas_.Width()) * canvas_.Height());
  // The cost counts at most 256 glyph images, each bounded by the canvas area, plus one unit per
  // character.
  work_ += static_cast<double>(std::min<size_t>(text.size(), 256)) * glyph + static_cast<double>(text.size());
  // The advance is turned back into logical units, and its sign follows a mirrored x axis.
  if (updateCp && sx > 0) dc_.pos = {dc_.pos.x + advance / sx * (m.a < 0 ? -1 : 1), dc_.pos.y};
  if (rect && (options & kEtoClipped)) {
    // The clip saved above replaces the temporary intersection, so the clipping rectangle affects
    // only this text.
    dc_.clip = savedClip;
    ApplyClip();
  }
}

void TGdiPlayer::Blit(const TPxBitmap* image, const TRectD& dest, const TRectD& src, uint32_t rop3, int alpha) {
  if (dc_.inPath || OverBudget()) return;
  const TMatrix m = ToDevice();
  const double dw = dest.r - dest.l, dh = dest.b - dest.t;
  if (dw == 0 || dh == 0) return;
  TMatrix toDevice;
  double sx, sy, sw, sh;
  // With no image, the operation covers the destination with the brush and raster op only; the
  // destination box stands in as the source rectangle.
  if (!image || image->IsEmpty()) {
    sx = dest.l, sy = dest.t, sw = dw, sh = dh;
    toDevice = m;
    static const TPxBitmap kNone;
    image = &kNone;
  } else {
    sw = src.r - src.l, sh = src.b - src.t;
    if (sw == 0 || sh == 0) return;
    // Maps the source rectangle onto the destination. For example, destination 0 to 100 with
    // source 0 to 50 gives scale 2 and offset 0. Negative sizes mirror the image.
    const TMatrix srcToLogical{dw / sw, 0, 0, dh / sh, dest.l - src.l * dw / sw, dest.t - src.t * dh / sh};
    toDevice = TMatrix::Multiply(srcToLogical, m);
    sx = src.l, sy = src.t;
    // The image's pixel count is charged in addition to the area drawn on the device.
    work_ += static_cast<double>(image->Width()) * image->Height();
  }
  // The source rectangle is made positive, while toDevice keeps any mirroring.
  if (sw < 0) sx += sw, sw = -sw;
  if (sh < 0) sy += sh, sh = -sh;
  if (!toDevice.Sane()) return;
  canvas_.DrawImage(*image, sx, sy, sw, sh, toDevice, rop3, dc_.brush.brush, alpha);
  TPath area;
  AppendRect(area, {sx, sy, sx + sw, sy + sh});
  TPath dev;
  for (size_t i = 0; i < 4; ++i) {
    const TPointD q = toDevice.Map(area.Points()[i]);
    if (i == 0) dev.MoveTo(q);
    else dev.LineTo(q);
  }
  AddWork(dev, -1);
}

void TGdiPlayer::PlgBlit(const TPxBitmap& image, const TRectD& src, TPointD p0, TPointD p1, TPointD p2) {
  if (dc_.inPath || OverBudget() || image.IsEmpty()) return;
  const double sw = src.r - src.l, sh = src.b - src.t;
  if (sw <= 0 || sh <= 0) return;
  // p0 receives the source's top-left corner, p1 its top-right and p2 its bottom-left. The
  // translation is chosen so that (src.l, src.t) lands exactly on p0.
  const TMatrix srcToLogical{(p1.x - p0.x) / sw, (p1.y - p0.y) / sw, (p2.x - p0.x) / sh, (p2.y - p0.y) / sh, 0, 0};
  TMatrix t = srcToLogical;
  t.e = p0.x - (t.a * src.l + t.c * src.t);
  t.f = p0.y - (t.b * src.l + t.d * src.t);
  const TMatrix toDevice = TMatrix::Multiply(t, ToDevice());
  if (!toDevice.Sane()) return;
  // A fixed raster-op code with full alpha; the cost adds the device area of the parallelogram.
  canvas_.DrawImage(image, src.l, src.t, sw, sh, toDevice, 0x00CC0020, dc_.brush.brush, 255);
  work_ += static_cast<double>(image.Width()) * image.Height() + std::abs(toDevice.Det()) * sw * sh;
}

void TGdiPlayer::GradientRect(const TRectD& box, TColor c0, TColor c1, bool vertical) {
  if (dc_.inPath || OverBudget()) return;
  TPath logical;
  AppendRect(logical, box);
  const TPath dev = Transform(logical);
  // The gradient runs from the top-left corner to the bottom-left (vertical) or top-right
  // (horizontal), mapped to device space.
  canvas_.FillLinear(dev, Dev(box.l, box.t), vertical ? Dev(box.l, box.b) : Dev(box.r, box.t), c0, c1);
  AddWork(dev, -1);
}

void TGdiPlayer::GradientTriangle(const TPointD p[3], const TColor c[3]) {
  if (dc_.inPath || OverBudget()) return;
  const TPointD d[3] = {Dev(p[0]), Dev(p[1]), Dev(p[2])};
  canvas_.FillTriangle(d, c);
  TPath dev;
  dev.MoveTo(d[0]);
  dev.LineTo(d[1]);
  dev.LineTo(d[2]);
  AddWork(dev, -1);
}

// ---- regions and clipping ----

TRegion TGdiPlayer::FullCanvas() const { return TRegion::Rect(0, 0, canvas_.Width(), canvas_.Height()); }

TRegion TGdiPlayer::DeviceRegion(const std::vector<TRectD>& rects, const TMatrix& m) const {
  if (m.AxisAligned()) {
    // Far-away coordinates are clamped: only the canvas matters, and offsets stay small.
    std::vector<TRegion::Box> boxes;
    boxes.reserve(rects.size());
    for (const TRectD& r : rects) {
      const TPointD a = m.Map({r.l, r.t}), b = m.Map({r.r, r.b});
      if (!Finite(a.x) || !Finite(a.y) || !Finite(b.x) || !Finite(b.y)) continue;
      // Device edges are rounded to whole pixels; for example, (10.4, 20.6) to (30.5, 40) becomes
      // the box 10, 21, 31, 40. Rectangles with non-finite corners are skipped.
      auto px = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -kFar, kFar))); };
      boxes.push_back({px(std::min(a.x, b.x)), px(std::min(a.y, b.y)), px(std::max(a.x, b.x)), px(std::max(a.y, b.y))});
    }
    return TRegion::FromBoxes(boxes);
  }
  // Rotated or sheared mappings turn each rectangle into a polygon, which the canvas rasterizes
  // into a region.
  TPath path;
  for (const TRectD& r : rects) {
    path.MoveTo(m.Map({r.l, r.t}));
    path.LineTo(m.Map({r.r, r.t}));
    path.LineTo(m.Map({r.r, r.b}));
    path.LineTo(m.Map({r.l, r.b}));
    path.Close();
  }
  return canvas_.PathRegion(path, true);
}

void TGdiPlayer::ApplyClip() { canvas_.SetClip(dc_.clip.get()); }

void TGdiPlayer::CombineClip(const TRegion& region, int mode) {
  // Copy mode takes the region as it is; the other modes start from the current clip, or from the
  // full canvas when no clip is set. A fresh shared region is stored, so saved states keep their
  // old clip.
  TRegion next = mode == TRegion::kCopy ? region : (dc_.clip ? *dc_.clip : FullCanvas());
  if (mode != TRegion::kCopy) next.Combine(region, mode);
  dc_.clip = std::make_shared<const TRegion>(std::move(next));
  ApplyClip();
}

void TGdiPlayer::IntersectClipRect(const TRectD& box) {
  CombineClip(DeviceRegion({Normalized(box)}, ToDevice()), TRegion::kAnd);
}

void TGdiPlayer::ExcludeClipRect(const TRectD& box) {
  CombineClip(DeviceRegion({Normalized(box)}, ToDevice()), TRegion::kDiff);
}

void TGdiPlayer::OffsetClip(double dx, double dy) {
  if (!dc_.clip) return;
  // Only the linear part of the mapping applies to a displacement. The shift is rounded to whole
  // device pixels, and non-finite or far-off shifts are ignored.
  const TPointD d = ToDevice().MapVector({dx, dy});
  if (!Finite(d.x) || !Finite(d.y) || std::abs(d.x) > kFar || std::abs(d.y) > kFar) return;
  TRegion moved = *dc_.clip;
  moved.Offset(static_cast<int>(std::lround(d.x)), static_cast<int>(std::lround(d.y)));
  dc_.clip = std::make_shared<const TRegion>(std::move(moved));
  ApplyClip();
}

void TGdiPlayer::SelectClip(const std::vector<TRectD>* rects, int mode, bool logical) {
  // Modes outside kAnd to kCopy are ignored.
  if (mode < TRegion::kAnd || mode > TRegion::kCopy) return;
  if (!rects) {
    if (mode != TRegion::kCopy) return;
    // A null rectangle list in copy mode goes back to the meta clip; with any other mode it does
    // nothing.
    dc_.clip = dc_.metaClip;
    ApplyClip();
    return;
  }
  // Logical rectangles use the full mapping; device rectangles go through the base matrix only.
  CombineClip(DeviceRegion(*rects, logical ? ToDevice() : base_), mode);
}

void TGdiPlayer::SetMetaRegion() { dc_.metaClip = dc_.clip; }

void TGdiPlayer::FillRegion(const TRegionObj& region, const TBrush& brush) {
  if (dc_.inPath || OverBudget() || brush.kind == TBrush::kNull) return;
  const TPath path = DeviceRegion(region.rects, ToDevice()).ToPath();
  canvas_.Fill(path, true, brush, Mode());
  AddWork(path, -1);
}

void TGdiPlayer::FrameRegion(const TRegionObj& region, const TBrush& brush, double w, double h) {
  if (dc_.inPath || OverBudget() || brush.kind == TBrush::kNull) return;
  const TMatrix m = ToDevice();
  const TRegion outer = DeviceRegion(region.rects, m);
  const TPointD d = m.MapVector({w, h});
  // The frame size comes from the logical width and height mapped to device pixels, kept between 1
  // and 65536.
  const int fw = std::clamp(static_cast<int>(std::lround(std::abs(d.x))), 1, 1 << 16);
  const int fh = std::clamp(static_cast<int>(std::lround(std::abs(d.y))), 1, 1 << 16);
  // The frame is what the region loses when shrunk by the brush's width and height.
  TRegion inner = outer;
  // Intersecting the region with copies shifted each way shrinks it by the frame size. For a box 0
  // to 10 with fw 2, the inner box is 2 to 8, leaving a 2-pixel band as the frame.
  const int shifts[4][2] = {{fw, 0}, {-fw, 0}, {0, fh}, {0, -fh}};
  for (const auto& s : shifts) {
    TRegion moved = outer;
    moved.Offset(s[0], s[1]);
    inner.Combine(moved, TRegion::kAnd);
  }
  TRegion frame = outer;
  frame.Combine(inner, TRegion::kDiff);
  const TPath path = frame.ToPath();
  canvas_.Fill(path, true, brush, Mode());
  AddWork(path, -1);
}

void TGdiPlayer::InvertRegion(const TRegionObj& region) {
  if (dc_.inPath || OverBudget()) return;
  const TPath path = DeviceRegion(region.rects, ToDevice()).ToPath();
  TDrawMode invert = Mode();
  // The current mode is kept except for the raster op, which is set to 6, and the fill uses a
  // default brush.
  invert.rop2 = 6;
  canvas_.Fill(path, true, TBrush{}, invert);
  AddWork(path, -1);
}

// ---- paths ----

void TGdiPlayer::BeginPath() {
  // Starting a path discards any path that was being recorded.
  path_.Clear();
  dc_.inPath = true;
  figureOpen_ = false;
}

void TGdiPlayer::AbortPath() {
  path_.Clear();
  dc_.inPath = false;
  figureOpen_ = false;
}

void TGdiPlayer::CloseFigure() {
  if (!dc_.inPath || path_.Empty()) return;
  path_.Close();
  figureOpen_ = false;
}

void TGdiPlayer::FillPath() {
  // Path mode ends even when nothing is painted, and the path is always discarded.
  dc_.inPath = false;
  if (!path_.Empty() && dc_.brush.brush.kind != TBrush::kNull && !OverBudget()) {
    canvas_.Fill(path_, dc_.polyFillMode == 2, dc_.brush.brush, Mode());
    AddWork(path_, -1);
  }
  path_.Clear();
}

void TGdiPlayer::StrokePath() {
  dc_.inPath = false;
  const TPen pen = MakePen();
  if (!path_.Empty() && !pen.null && !OverBudget()) {
    canvas_.Stroke(path_, pen, Mode());
    AddWork(path_, pen.width * std::sqrt(std::abs(pen.widthSpace.Det())));
  }
  path_.Clear();
}

void TGdiPlayer::StrokeAndFillPath() {
  // FillPath clears path_, so a copy is put back for StrokePath; the fill is painted before the
  // stroke.
  const TPath path = path_;
  FillPath();
  path_ = path;
  StrokePath();
}

void TGdiPlayer::SelectClipPath(int mode) {
  dc_.inPath = false;
  if (mode >= TRegion::kAnd && mode <= TRegion::kCopy && !OverBudget()) {
    // The path becomes a region using the current fill rule and is combined with the clip. Path
    // mode ends and the path is discarded even when the mode is invalid.
    CombineClip(canvas_.PathRegion(path_, dc_.polyFillMode == 2), mode);
    AddWork(path_, -1);
  }
  path_.Clear();
}

}  // namespace px::mf
