// Enhanced metafiles: the header record and the 32-bit records. EMF+ records travel in
// comment records and are skipped; dual files carry the same drawing as plain records,
// which are played.

#include <algorithm>
#include <cmath>
#include <optional>

#include "codecs/metafile/players.h"

namespace px::mf {

namespace {

// Record type numbers that Play dispatches on; any type not handled falls to its default branch
// and reports the record as unplayed. Poly depends on the 16-bit poly records 85..89 being in the
// same order as the 32-bit ones 2..6.
enum : uint32_t {
  kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6, kPolyPolyline = 7,
  kPolyPolygon = 8, kSetWindowExtEx = 9, kSetWindowOrgEx = 10, kSetViewportExtEx = 11, kSetViewportOrgEx = 12,
  kEof = 14, kSetPixelV = 15, kSetMapMode = 17, kSetBkMode = 18, kSetPolyFillMode = 19, kSetRop2 = 20,
  kSetTextAlign = 22, kSetTextColor = 24, kSetBkColor = 25, kOffsetClipRgn = 26, kMoveToEx = 27, kSetMetaRgn = 28,
  kExcludeClipRect = 29, kIntersectClipRect = 30, kScaleViewportExtEx = 31, kScaleWindowExtEx = 32, kSaveDc = 33,
  kRestoreDc = 34, kSetWorldTransform = 35, kModifyWorldTransform = 36, kSelectObject = 37, kCreatePen = 38,
  kCreateBrushIndirect = 39, kDeleteObject = 40, kAngleArc = 41, kEllipse = 42, kRectangle = 43, kRoundRect = 44,
  kArc = 45, kChord = 46, kPie = 47, kSelectPalette = 48, kCreatePalette = 49, kSetPaletteEntries = 50, kLineTo = 54,
  kArcTo = 55, kPolyDraw = 56, kSetArcDirection = 57, kSetMiterLimit = 58, kBeginPath = 59, kEndPath = 60,
  kCloseFigure = 61, kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64, kFlattenPath = 65, kWidenPath = 66,
  kSelectClipPath = 67, kAbortPath = 68, kGdiComment = 70, kFillRgn = 71, kFrameRgn = 72, kInvertRgn = 73,
  kPaintRgn = 74, kExtSelectClipRgn = 75, kBitBlt = 76, kStretchBlt = 77, kMaskBlt = 78, kPlgBlt = 79,
  kSetDiBitsToDevice = 80, kStretchDiBits = 81, kExtCreateFontIndirectW = 82, kExtTextOutA = 83, kExtTextOutW = 84,
  kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88, kPolylineTo16 = 89,
  kPolyPolyline16 = 90, kPolyPolygon16 = 91, kPolyDraw16 = 92, kCreateMonoBrush = 93,
  kCreateDibPatternBrushPt = 94, kExtCreatePen = 95, kPolyTextOutA = 96, kPolyTextOutW = 97, kAlphaBlend = 114,
  kTransparentBlt = 116, kGradientFill = 118,
};

// Used when a record carries no raster operation, and for AlphaBlend and TransparentBlt, whose
// effect travels in the alpha plane instead.
constexpr uint32_t kSrcCopy = 0x00CC0020;

TRectD ReadRect(TRecordReader& p) {
  // Each call advances the reader; the order is left, top, right, bottom as signed 32-bit values.
  const double l = p.i32(), t = p.i32(), r = p.i32(), b = p.i32();
  return {l, t, r, b};
}

TPointD ReadPoint(TRecordReader& p) {
  const double x = p.i32(), y = p.i32();
  return {x, y};
}

std::vector<TPointD> ReadPoints(TRecordReader& p, uint64_t count, bool small) {
  // Takes the whole point block at once, 4 bytes a point for 16-bit records and 8 otherwise; the
  // 64-bit product keeps count times size from wrapping.
  const auto raw = p.take(count * (small ? 4 : 8));
  std::vector<TPointD> pts(static_cast<size_t>(count));
  for (size_t i = 0; i < pts.size(); ++i) {
    if (small)
      pts[i] = {double(static_cast<int16_t>(LoadU16LE(&raw[4 * i]))), double(static_cast<int16_t>(LoadU16LE(&raw[4 * i + 2])))};
    else
      pts[i] = {double(static_cast<int32_t>(LoadU32LE(&raw[8 * i]))), double(static_cast<int32_t>(LoadU32LE(&raw[8 * i + 4])))};
  }
  return pts;
}

TMatrix ReadXform(TRecordReader& p) {
  TMatrix m;
  // Six 32-bit floats in the order a, b, c, d, e, f, which matches TMatrix's layout directly.
  m.a = p.f32(), m.b = p.f32(), m.c = p.f32(), m.d = p.f32(), m.e = p.f32(), m.f = p.f32();
  return m;
}

// RGNDATA: a header and its rectangles.
std::vector<TRectD> ReadRegionData(std::span<const uint8_t> data) {
  std::vector<TRectD> rects;
  // Fewer than 32 bytes cannot hold the header, so the result is an empty list.
  if (data.size() < 32) return rects;
  const uint32_t headerSize = LoadU32LE(data.data()), count = LoadU32LE(data.data() + 8);
  if (headerSize < 32 || headerSize > data.size()) return rects;
  // The count is clamped to the 16-byte rectangles that fit after the header. For example, 100
  // bytes with a 32-byte header give (100 - 32) / 16 = 4 rectangles, even if the count says 10.
  const uint64_t n = std::min<uint64_t>(count, (data.size() - headerSize) / 16);
  rects.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    // Rectangles start at the stated header size rather than at 32, so a longer header is skipped.
    const uint8_t* r = data.data() + headerSize + 16 * i;
    rects.push_back({double(static_cast<int32_t>(LoadU32LE(r))), double(static_cast<int32_t>(LoadU32LE(r + 4))),
                     double(static_cast<int32_t>(LoadU32LE(r + 8))), double(static_cast<int32_t>(LoadU32LE(r + 12)))});
  }
  return rects;
}

// Turns each record's payload into calls on TGdiPlayer. Objects, transforms, paths and clipping
// all live in the player; the walker keeps only the player reference and the measuring flag.
class TEmfWalker {
 public:
  TEmfWalker(TGdiPlayer& player, bool measuring) : gdi_(player), measuring_(measuring) {}
  bool Play(uint32_t type, TRecordReader& p);

 private:
  // The bitmap a record carries at its offsets; a 1x1 stand-in while measuring.
  TPxBitmap Bitmap(const TRecordReader& p, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits,
                   bool withAlpha = false, bool* bottomUp = nullptr) {
    // Callers test cbBmi themselves before IsEmpty, because a blit without a bitmap is still a
    // raster operation on the destination.
    if (cbBmi == 0) return TPxBitmap();
    // Measuring returns a 1x1 bitmap instead of decoding pixels, so the callers' IsEmpty checks
    // pass and the blit still reaches the player. bottomUp is cleared so that no source flip
    // happens.
    if (measuring_) {
      TPxBitmap one;
      one.Allocate(1, 1, px24RGB);
      if (bottomUp) *bottomUp = false;
      return one;
    }
    // Offsets count from the start of the record, which is the span the reader covers.
    const auto header = p.at(offBmi, cbBmi);
    const auto bits = p.at(offBits, cbBits);
    return DecodeDib(header.data(), header.size(), bits.data(), bits.size(), withAlpha, bottomUp);
  }
  std::optional<TBrush> BrushAt(uint32_t index) const {
    // A set high bit selects a stock brush by the low 31 bits. Otherwise the table slot is used,
    // giving nullopt when the slot is empty or holds another kind of object.
    if (index & 0x80000000u) return TGdiPlayer::StockBrush(index & 0x7FFFFFFFu);
    const TGdiObject* o = gdi_.Object(index);
    const TBrushObj* b = o ? std::get_if<TBrushObj>(o) : nullptr;
    return b ? std::optional<TBrush>(b->brush) : std::nullopt;
  }
  void Text(TRecordReader& p, bool wide);
  void Poly(uint32_t type, TRecordReader& p);
  void PolyPoly(uint32_t type, TRecordReader& p);
  void Blits(uint32_t type, TRecordReader& p);

  TGdiPlayer& gdi_;
  bool measuring_;
};

void TEmfWalker::Text(TRecordReader& p, bool wide) {
  // EMRTEXT: reference point, characters, string offset, options, rectangle, advances.
  const TPointD ref = ReadPoint(p);
  const uint32_t chars = p.u32(), offString = p.u32(), options = p.u32();
  const TRectD rect = ReadRect(p);
  const uint32_t offDx = p.u32();
  // One byte per character for ANSI and two for wide; the 64-bit product cannot wrap.
  const auto text = p.at(offString, uint64_t{chars} * (wide ? 2 : 1));
  std::vector<double> dx;
  // Advances are read only when the record gives an offset and at least one character; otherwise
  // dx stays empty.
  if (offDx != 0 && chars > 0) {
    // With ETO_PDY every character has an x and a y advance.
    const bool pdy = options & 0x2000;
    const auto raw = p.at(offDx, uint64_t{chars} * (pdy ? 8 : 4));
    dx.resize(chars);
    // With the y advances present the stride is 8 and only the x of each pair is kept. For 3
    // characters, 24 bytes are taken and read at 0, 8 and 16.
    for (uint32_t i = 0; i < chars; ++i) dx[i] = static_cast<int32_t>(LoadU32LE(&raw[(pdy ? 8 : 4) * size_t{i}]));
  }
  std::optional<TRectD> box;
  // The rectangle counts only for opaque or clipped output, and only when it has a positive width
  // and height.
  if ((options & (kEtoOpaque | kEtoClipped)) && rect.r > rect.l && rect.b > rect.t) box = rect;
  // Glyph indices name glyphs of a font that is not here; the box is still painted.
  std::u32string s = options & 0x10 ? std::u32string()
                     : wide         ? DecodeUtf16(text.data(), chars)
                                    : DecodeAnsi(text.data(), chars);
  // All option bits are passed on, not only the ones tested here.
  gdi_.TextOut(ref, s, dx, static_cast<int>(options), box);
}

void TEmfWalker::Poly(uint32_t type, TRecordReader& p) {
  // This works only because Play sends poly types alone here: the 16-bit ones are 85..89 and the
  // 32-bit ones are 2..6.
  const bool small = type >= kPolyBezier16;
  // The bounds rectangle is read past and not used.
  ReadRect(p);
  const uint32_t count = p.u32();
  const auto pts = ReadPoints(p, count, small);
  // 16-bit types are shifted onto their 32-bit twins; kPolygon16 gives 86 - 85 + 2 = 3, which is
  // kPolygon.
  switch (small ? type - kPolyBezier16 + kPolyBezier : type) {
    case kPolyBezier: gdi_.PolyBezier(pts); break;
    case kPolygon: gdi_.Polygon(pts); break;
    case kPolyline: gdi_.Polyline(pts); break;
    case kPolyBezierTo: gdi_.PolyBezierTo(pts); break;
    case kPolylineTo: gdi_.PolylineTo(pts); break;
    default: break;
  }
}

void TEmfWalker::PolyPoly(uint32_t type, TRecordReader& p) {
  const bool small = type == kPolyPolyline16 || type == kPolyPolygon16;
  ReadRect(p);
  const uint32_t polys = p.u32(), total = p.u32();
  // The per-polygon counts come before the shared point block, as the record lays them out.
  const auto countBytes = p.take(uint64_t{polys} * 4);
  const auto pts = ReadPoints(p, total, small);
  std::vector<std::vector<TPointD>> list;
  uint64_t at = 0;
  for (uint32_t i = 0; i < polys; ++i) {
    const uint32_t c = LoadU32LE(&countBytes[4 * size_t{i}]);
    // The test is written as a subtraction because at never exceeds total, so nothing can wrap.
    // With 5 points and counts 3 and 3, the second polygon fails on 3 > 2.
    if (c > total - at) throw TPxDataError("polygon counts exceed the points");
    // Each polygon gets its own copy of its slice of the shared points.
    list.emplace_back(pts.begin() + static_cast<ptrdiff_t>(at), pts.begin() + static_cast<ptrdiff_t>(at + c));
    at += c;
  }
  // Zero polygons still reach the player, as an empty list.
  if (type == kPolyPolygon || type == kPolyPolygon16) gdi_.PolyPolygon(list);
  else gdi_.PolyPolyline(list);
}

void TEmfWalker::Blits(uint32_t type, TRecordReader& p) {
  ReadRect(p);  // bounds
  // The DIB records give the destination origin, then the source origin and size, then the bitmap
  // offsets.
  if (type == kStretchDiBits || type == kSetDiBitsToDevice) {
    const double x = p.i32(), y = p.i32();
    double xSrc = p.i32(), ySrc = p.i32();
    const double cxSrc = p.i32(), cySrc = p.i32();
    const uint32_t offBmi = p.u32(), cbBmi = p.u32(), offBits = p.u32(), cbBits = p.u32();
    p.u32();  // colour usage
    // SetDiBitsToDevice has neither a raster operation nor a destination size, so it copies
    // without scaling.
    uint32_t rop = kSrcCopy;
    double cx = cxSrc, cy = cySrc;
    if (type == kStretchDiBits) {
      rop = p.u32();
      cx = p.i32(), cy = p.i32();
    }
    bool bottomUp = false;
    TPxBitmap image = Bitmap(p, offBmi, cbBmi, offBits, cbBits, false, &bottomUp);
    // With no bitmap the blit carries an empty source rectangle and works from the raster
    // operation alone.
    if (cbBmi == 0) return gdi_.Blit(nullptr, {x, y, x + cx, y + cy}, {}, rop);
    if (image.IsEmpty()) return;
    // Source rectangles of bottom-up DIBs count from the last row.
    if (bottomUp && !measuring_) ySrc = image.Height() - ySrc - cySrc;
    return gdi_.Blit(&image, {x, y, x + cx, y + cy}, {xSrc, ySrc, xSrc + cxSrc, ySrc + cySrc}, rop);
  }
  if (type == kPlgBlt) {
    // Three destination points place the source rectangle's corners. The transform, background and
    // usage are read past, and the mask fields after the bits are never read.
    const TPointD p0 = ReadPoint(p), p1 = ReadPoint(p), p2 = ReadPoint(p);
    const double xSrc = p.i32(), ySrc = p.i32(), cxSrc = p.i32(), cySrc = p.i32();
    ReadXform(p);
    p.u32(), p.u32();  // background, usage
    const uint32_t offBmi = p.u32(), cbBmi = p.u32(), offBits = p.u32(), cbBits = p.u32();
    TPxBitmap image = Bitmap(p, offBmi, cbBmi, offBits, cbBits);
    if (!image.IsEmpty()) gdi_.PlgBlit(image, {xSrc, ySrc, xSrc + cxSrc, ySrc + cySrc}, p0, p1, p2);
    return;
  }
  // BitBlt, StretchBlt, MaskBlt, AlphaBlend and TransparentBlt share this layout. The 32-bit field
  // after the destination is the blend word, the transparent colour or the raster operation,
  // depending on the type.
  const double x = p.i32(), y = p.i32(), cx = p.i32(), cy = p.i32();
  uint32_t rop = kSrcCopy, blend = 0, transparent = 0;
  if (type == kAlphaBlend) blend = p.u32();
  else if (type == kTransparentBlt) transparent = p.u32();
  else rop = p.u32();
  const double xSrc = p.i32(), ySrc = p.i32();
  ReadXform(p);
  p.u32(), p.u32();  // background, usage
  const uint32_t offBmi = p.u32(), cbBmi = p.u32(), offBits = p.u32(), cbBits = p.u32();
  // BitBlt and MaskBlt have no source size, so the source is as big as the destination.
  double cxSrc = cx, cySrc = cy;
  uint32_t offMaskBmi = 0, cbMaskBmi = 0, offMaskBits = 0, cbMaskBits = 0;
  if (type == kStretchBlt || type == kAlphaBlend || type == kTransparentBlt) {
    cxSrc = p.i32(), cySrc = p.i32();
  } else if (type == kMaskBlt) {
    p.i32(), p.i32(), p.u32();  // mask origin, usage
    offMaskBmi = p.u32(), cbMaskBmi = p.u32(), offMaskBits = p.u32(), cbMaskBits = p.u32();
  }
  const TRectD dest{x, y, x + cx, y + cy}, src{xSrc, ySrc, xSrc + cxSrc, ySrc + cySrc};
  // Bit 24 of the blend word, taken here as alphaFormat, asks DecodeDib for the alpha plane; bits
  // 16..23 give the constant alpha below.
  const bool alphaFormat = type == kAlphaBlend && ((blend >> 24) & 1);
  TPxBitmap image = Bitmap(p, offBmi, cbBmi, offBits, cbBits, alphaFormat);
  if (cbBmi == 0) {
    // Without a bitmap only BitBlt and StretchBlt reach the player; the other types need a source
    // and are dropped.
    if (type == kBitBlt || type == kStretchBlt) gdi_.Blit(nullptr, dest, src, rop);
    return;
  }
  if (image.IsEmpty()) return;
  int alpha = 255;
  if (type == kAlphaBlend) {
    alpha = (blend >> 16) & 0xFF;
    // The source is premultiplied; the canvas takes straight alpha.
    if (alphaFormat && image.HasAlpha()) {
      // Each channel is divided by its pixel's alpha. With alpha 128 and a stored 64 the result is
      // 64 * 255 / 128 = 127; min caps channels that exceed their alpha, and alpha 0 gives black.
      for (int y0 = 0; y0 < image.Height(); ++y0) {
        uint8_t* px = image.Scanline(y0);
        const uint8_t* a = image.Alpha()->Scanline(y0);
        for (int x0 = 0; x0 < image.Width(); ++x0, px += 3)
          for (int k = 0; k < 3; ++k) px[k] = a[x0] ? static_cast<uint8_t>(std::min(255, px[k] * 255 / a[x0])) : 0;
      }
    }
  } else if (type == kTransparentBlt && !measuring_) {
    // Pixels matching the transparent colour get alpha 0 and all others 255. This is skipped while
    // measuring, where no pixels are decoded.
    const uint8_t r = transparent & 0xFF, g = (transparent >> 8) & 0xFF, b = (transparent >> 16) & 0xFF;
    TPxBitmap& a = image.EnsureAlpha();
    for (int y0 = 0; y0 < image.Height(); ++y0) {
      const uint8_t* px = image.Scanline(y0);
      uint8_t* m = a.Scanline(y0);
      for (int x0 = 0; x0 < image.Width(); ++x0, px += 3) m[x0] = (px[0] == b && px[1] == g && px[2] == r) ? 0 : 255;
    }
  } else if (type == kMaskBlt && cbMaskBmi && !measuring_) {
    // Where the mask is white the foreground operation applies; elsewhere nothing changes.
    TPxBitmap mask = Bitmap(p, offMaskBmi, cbMaskBmi, offMaskBits, cbMaskBits);
    if (!mask.IsEmpty()) {
      // A nonzero first byte in a mask pixel gives alpha 255. The loops stop at the smaller of the
      // two sizes, so image pixels beyond the mask keep what EnsureAlpha gave them.
      TPxBitmap& a = image.EnsureAlpha();
      for (int y0 = 0; y0 < image.Height() && y0 < mask.Height(); ++y0)
        for (int x0 = 0; x0 < image.Width() && x0 < mask.Width(); ++x0)
          a.Scanline(y0)[x0] = mask.Scanline(y0)[3 * x0] ? 255 : 0;
    }
  }
  // AlphaBlend and TransparentBlt pass a plain copy because their transparency is now in the alpha
  // plane; the constant alpha is passed separately.
  gdi_.Blit(&image, dest, src, type == kAlphaBlend || type == kTransparentBlt ? kSrcCopy : rop, alpha);
}

bool TEmfWalker::Play(uint32_t type, TRecordReader& p) {
  // The payload readers below all start after the 8-byte type and size.
  p.skip(8);  // type and size
  switch (type) {
    case kPolyBezier:
    case kPolygon:
    case kPolyline:
    case kPolyBezierTo:
    case kPolylineTo:
    case kPolyBezier16:
    case kPolygon16:
    case kPolyline16:
    case kPolyBezierTo16:
    case kPolylineTo16: Poly(type, p); break;
    case kPolyPolyline:
    case kPolyPolygon:
    case kPolyPolyline16:
    case kPolyPolygon16: PolyPoly(type, p); break;
    case kPolyDraw:
    case kPolyDraw16: {
      ReadRect(p);
      const uint32_t count = p.u32();
      const auto pts = ReadPoints(p, count, type == kPolyDraw16);
      // One type byte follows for each point, after the point block.
      const auto types = p.take(count);
      gdi_.PolyDraw(pts, std::vector<uint8_t>(types.begin(), types.end()));
      break;
    }
    case kSetWindowExtEx: {
      const double x = p.i32(), y = p.i32();
      gdi_.SetWindowExt(x, y);
      break;
    }
    case kSetWindowOrgEx: {
      const TPointD o = ReadPoint(p);
      gdi_.SetWindowOrg(o.x, o.y);
      break;
    }
    case kSetViewportExtEx: {
      const double x = p.i32(), y = p.i32();
      gdi_.SetViewportExt(x, y);
      break;
    }
    case kSetViewportOrgEx: {
      const TPointD o = ReadPoint(p);
      gdi_.SetViewportOrg(o.x, o.y);
      break;
    }
    case kScaleViewportExtEx:
    case kScaleWindowExtEx: {
      // Numerator and denominator for each axis, in the order x then y.
      const double xn = p.i32(), xd = p.i32(), yn = p.i32(), yd = p.i32();
      if (type == kScaleWindowExtEx) gdi_.ScaleWindowExt(xn, xd, yn, yd);
      else gdi_.ScaleViewportExt(xn, xd, yn, yd);
      break;
    }
    case kSetPixelV: {
      const TPointD q = ReadPoint(p);
      // Every colour reference passes through ResolveColor before the player uses it.
      gdi_.SetPixel(q.x, q.y, gdi_.ResolveColor(p.u32()));
      break;
    }
    case kSetMapMode: gdi_.SetMapMode(static_cast<int>(p.u32())); break;
    case kSetBkMode: gdi_.SetBkMode(static_cast<int>(p.u32())); break;
    case kSetPolyFillMode: gdi_.SetPolyFillMode(static_cast<int>(p.u32())); break;
    case kSetRop2: gdi_.SetRop2(static_cast<int>(p.u32())); break;
    case kSetTextAlign: gdi_.SetTextAlign(static_cast<int>(p.u32())); break;
    case kSetTextColor: gdi_.SetTextColor(gdi_.ResolveColor(p.u32())); break;
    case kSetBkColor: gdi_.SetBkColor(gdi_.ResolveColor(p.u32())); break;
    case kSetArcDirection: gdi_.SetArcDirection(static_cast<int>(p.u32())); break;
    case kSetMiterLimit: gdi_.SetMiterLimit(p.u32()); break;
    case kOffsetClipRgn: {
      const TPointD d = ReadPoint(p);
      gdi_.OffsetClip(d.x, d.y);
      break;
    }
    case kMoveToEx: {
      const TPointD q = ReadPoint(p);
      gdi_.MoveTo(q.x, q.y);
      break;
    }
    case kLineTo: {
      const TPointD q = ReadPoint(p);
      gdi_.LineTo(q.x, q.y);
      break;
    }
    case kSetMetaRgn: gdi_.SetMetaRegion(); break;
    case kExcludeClipRect: gdi_.ExcludeClipRect(ReadRect(p)); break;
    case kIntersectClipRect: gdi_.IntersectClipRect(ReadRect(p)); break;
    case kSaveDc: gdi_.SaveDc(); break;
    case kRestoreDc: gdi_.RestoreDc(p.i32()); break;
    case kSetWorldTransform: gdi_.SetWorldTransform(ReadXform(p)); break;
    case kModifyWorldTransform: {
      const TMatrix m = ReadXform(p);
      gdi_.ModifyWorldTransform(m, static_cast<int>(p.u32()));
      break;
    }
    case kSelectObject: gdi_.SelectObject(p.u32()); break;
    case kDeleteObject: gdi_.DeleteObject(p.u32()); break;
    case kSelectPalette: gdi_.SelectPalette(p.u32()); break;
    case kCreatePen: {
      const uint32_t index = p.u32();
      TPenObj pen;
      pen.style = static_cast<int>(p.u32());
      // The width is the x of a point and its sign is dropped; the y that follows is read and
      // ignored.
      pen.width = std::abs(p.i32());
      p.i32();
      pen.color = gdi_.ResolveColor(p.u32());
      gdi_.PutObject(index, std::move(pen));
      break;
    }
    case kExtCreatePen: {
      const uint32_t index = p.u32();
      p.skip(16);  // the brush bitmap, drawn as the pen's colour
      TPenObj pen;
      pen.style = static_cast<int>(p.u32());
      pen.width = p.u32();
      const uint32_t brushStyle = p.u32();
      pen.color = gdi_.ResolveColor(p.u32());
      p.u32();  // hatch
      const uint32_t entries = p.u32();
      const auto raw = p.take(uint64_t{entries} * 4);
      // At most 64 dash entries are kept, but the take consumes all of them.
      for (uint32_t i = 0; i < entries && i < 64; ++i) pen.userDashes.push_back(LoadU32LE(&raw[4 * size_t{i}]));
      // The pen is cosmetic when the bits under 0xF0000 of its style are zero.
      pen.cosmetic = (pen.style & 0xF0000) == 0;
      // Brush style 1 replaces the pen style's low four bits with 5.
      if (brushStyle == 1) pen.style = (pen.style & ~0xF) | 5;  // a hollow brush draws nothing
      gdi_.PutObject(index, std::move(pen));
      break;
    }
    case kCreateBrushIndirect: {
      const uint32_t index = p.u32();
      const uint32_t style = p.u32();
      TBrushObj brush;
      brush.brush.color = gdi_.ResolveColor(p.u32());
      const uint32_t hatch = p.u32();
      // Style 1 makes a null brush and style 2 a hatch, with the index clamped to TBrush's 0..5.
      // Any other style stays a solid brush in the resolved colour.
      if (style == 1) brush.brush.kind = TBrush::kNull;
      else if (style == 2) brush.brush.kind = TBrush::kHatch, brush.brush.hatch = static_cast<int>(std::min<uint32_t>(hatch, 5));
      gdi_.PutObject(index, std::move(brush));
      break;
    }
    case kCreateMonoBrush:
    case kCreateDibPatternBrushPt: {
      const uint32_t index = p.u32();
      p.u32();  // usage
      const uint32_t offBmi = p.u32(), cbBmi = p.u32(), offBits = p.u32(), cbBits = p.u32();
      TBrushObj brush;
      TPxBitmap pattern = Bitmap(p, offBmi, cbBmi, offBits, cbBits);
      // An empty pattern, or one larger than 1024 on either side, leaves the brush as it was
      // built. The slot is still filled, so later selects find a brush object.
      if (!pattern.IsEmpty() && pattern.Width() <= 1024 && pattern.Height() <= 1024) {
        brush.brush.kind = TBrush::kPattern;
        brush.brush.pattern = std::make_shared<const TPxBitmap>(std::move(pattern));
      }
      gdi_.PutObject(index, std::move(brush));
      break;
    }
    case kExtCreateFontIndirectW: {
      const uint32_t index = p.u32();
      TFontObj font;
      // Signed height, width and escapement come first; the field after escapement is skipped.
      font.height = p.i32();
      font.width = p.i32();
      font.escapement = p.i32();
      p.i32();
      font.weight = p.i32();
      font.italic = p.u8();
      font.underline = p.u8();
      font.strikeout = p.u8();
      font.charset = p.u8();
      p.skip(4);
      // The face name is at most 64 bytes, or 32 UTF-16 units. It is cut at the first NUL, and
      // every non-ASCII character becomes '?', so a face of "Courier" followed by zeros gives
      // "Courier".
      const auto name = p.take(std::min<size_t>(p.left(), 64));
      std::u32string face = DecodeUtf16(name.data(), name.size() / 2);
      face = face.substr(0, face.find(U'\0'));
      for (char32_t c : face) font.face.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      gdi_.PutObject(index, std::move(font));
      break;
    }
    case kCreatePalette: {
      const uint32_t index = p.u32();
      // A leading 16-bit word is skipped before the entry count; each entry is four bytes, and the
      // last one is dropped.
      p.u();
      const uint16_t count = p.u();
      TPaletteObj pal;
      pal.entries.resize(count);
      for (auto& e : pal.entries) e.r = p.u8(), e.g = p.u8(), e.b = p.u8(), p.u8();
      gdi_.PutObject(index, std::move(pal));
      break;
    }
    case kSetPaletteEntries: {
      const uint32_t index = p.u32(), start = p.u32(), count = p.u32();
      const auto raw = p.take(uint64_t{count} * 4);
      std::vector<TColor> entries(count);
      // Each four-byte entry gives red, green and blue from its first three bytes.
      for (uint32_t i = 0; i < count; ++i) entries[i] = {raw[4 * size_t{i}], raw[4 * size_t{i} + 1], raw[4 * size_t{i} + 2]};
      gdi_.SetPaletteEntries(index, start, entries);
      break;
    }
    case kAngleArc: {
      const TPointD c = ReadPoint(p);
      // The radius is unsigned; the start and sweep angles are floats passed as read.
      const double r = p.u32();
      const double start = p.f32(), sweep = p.f32();
      gdi_.AngleArc(c, r, start, sweep);
      break;
    }
    case kEllipse: gdi_.Ellipse(ReadRect(p)); break;
    case kRectangle: gdi_.Rectangle(ReadRect(p)); break;
    case kRoundRect: {
      const TRectD box = ReadRect(p);
      const double w = p.i32(), h = p.i32();
      gdi_.RoundRect(box, w, h);
      break;
    }
    case kArc:
    case kChord:
    case kPie:
    // All four records share the layout of a bounding box, a start point and an end point.
    case kArcTo: {
      const TRectD box = ReadRect(p);
      const TPointD s = ReadPoint(p), e = ReadPoint(p);
      gdi_.Arc(box, s, e,
               type == kArc     ? TGdiPlayer::kArc
               : type == kChord ? TGdiPlayer::kChord
               : type == kPie   ? TGdiPlayer::kPie
                                : TGdiPlayer::kArcTo);
      break;
    }
    case kBeginPath: gdi_.BeginPath(); break;
    case kEndPath: gdi_.EndPath(); break;
    case kCloseFigure: gdi_.CloseFigure(); break;
    case kFillPath: gdi_.FillPath(); break;
    case kStrokeAndFillPath: gdi_.StrokeAndFillPath(); break;
    case kStrokePath: gdi_.StrokePath(); break;
    case kFlattenPath:
    case kWidenPath: break;  // curves stay curves; a widened path is filled as it was
    case kSelectClipPath: gdi_.SelectClipPath(static_cast<int>(p.u32())); break;
    case kAbortPath: gdi_.AbortPath(); break;
    case kGdiComment: break;  // EMF+ and application data
    case kFillRgn:
    case kFrameRgn:
    case kInvertRgn:
    case kPaintRgn: {
      ReadRect(p);
      // cb is the size of the region data. FillRgn and FrameRgn add a brush index, and FrameRgn
      // also adds the frame's width and height.
      const uint32_t cb = p.u32();
      uint32_t brushIndex = 0;
      double w = 1, h = 1;
      if (type == kFillRgn || type == kFrameRgn) brushIndex = p.u32();
      if (type == kFrameRgn) w = p.i32(), h = p.i32();
      const TRegionObj region{ReadRegionData(p.take(cb))};
      // PaintRgn uses the selected brush. A missing brush for FillRgn or FrameRgn reports the
      // record as unplayed, while InvertRgn needs none.
      const std::optional<TBrush> brush = type == kPaintRgn ? gdi_.CurrentBrush().brush : BrushAt(brushIndex);
      if (type == kInvertRgn) gdi_.InvertRegion(region);
      else if (!brush) return false;
      else if (type == kFrameRgn) gdi_.FrameRegion(region, *brush, w, h);
      else gdi_.FillRegion(region, *brush);
      break;
    }
    case kExtSelectClipRgn: {
      const uint32_t cb = p.u32(), mode = p.u32();
      // A zero-size region sends nullptr to the player with the mode.
      if (cb == 0) {
        gdi_.SelectClip(nullptr, static_cast<int>(mode), false);
      } else {
        const std::vector<TRectD> rects = ReadRegionData(p.take(cb));
        gdi_.SelectClip(&rects, static_cast<int>(mode), false);
      }
      break;
    }
    case kBitBlt:
    case kStretchBlt:
    case kMaskBlt:
    case kPlgBlt:
    case kSetDiBitsToDevice:
    case kStretchDiBits:
    case kAlphaBlend:
    case kTransparentBlt: Blits(type, p); break;
    case kExtTextOutA:
    case kExtTextOutW:
      ReadRect(p);
      // The graphics mode and both scale factors are read and not used.
      p.u32(), p.f32(), p.f32();  // graphics mode, scales
      Text(p, type == kExtTextOutW);
      break;
    case kPolyTextOutA:
    case kPolyTextOutW: {
      ReadRect(p);
      p.u32(), p.f32(), p.f32();
      const uint32_t strings = p.u32();
      // Each text entry has a fixed part of 40 bytes (8 for the point, 12 for count, offset and
      // options, 16 for the rectangle and 4 for the advance offset), so the loop stops when less
      // than that remains.
      for (uint32_t i = 0; i < strings && p.left() >= 40; ++i) Text(p, type == kPolyTextOutW);
      break;
    }
    case kGradientFill: {
      ReadRect(p);
      // Each vertex is 16 bytes: signed x and y, then 16-bit red, green and blue, of which only
      // the high byte is kept, so 0xFF00 becomes 255.
      const uint32_t vertices = p.u32(), shapes = p.u32(), mode = p.u32();
      const auto raw = p.take(uint64_t{vertices} * 16);
      auto vertex = [&](uint32_t i, TPointD& pt, TColor& c) {
        if (i >= vertices) throw TPxDataError("gradient vertex out of range");
        const uint8_t* v = &raw[16 * size_t{i}];
        pt = {double(static_cast<int32_t>(LoadU32LE(v))), double(static_cast<int32_t>(LoadU32LE(v + 4)))};
        c = {uint8_t(LoadU16LE(v + 8) >> 8), uint8_t(LoadU16LE(v + 10) >> 8), uint8_t(LoadU16LE(v + 12) >> 8)};
      };
      // The shape list must be in the record, whatever the count says.
      const uint64_t corners = mode == 2 ? 3 : mode <= 1 ? 2 : 0;
      // Mode 2 is triangles with 3 corners; modes 0 and 1 are rectangles with 2 corners, and mode
      // 1 sets GradientRect's last flag. Any other mode reports the record as unplayed.
      if (corners == 0) return false;
      const auto list = p.take(uint64_t{shapes} * corners * 4);
      for (uint32_t i = 0; i < shapes; ++i) {
        TPointD pts[3];
        TColor cs[3];
        // Each corner is a vertex index, checked against the vertex count before it is read.
        for (uint64_t k = 0; k < corners; ++k) vertex(LoadU32LE(&list[(i * corners + k) * 4]), pts[k], cs[k]);
        if (mode == 2) gdi_.GradientTriangle(pts, cs);
        else gdi_.GradientRect({pts[0].x, pts[0].y, pts[1].x, pts[1].y}, cs[0], cs[1], mode == 1);
      }
      break;
    }
    // Unknown types are reported as unplayed.
    default: return false;
  }
  return true;
}

}  // namespace

bool LayoutEmf(std::span<const uint8_t> data, TLayout& layout, std::string& error) {
  // The file needs at least 88 bytes, a type 1 record first and the expected signature at offset
  // 40.
  if (data.size() < 88 || LoadU32LE(data.data()) != kHeader || LoadU32LE(data.data() + 40) != 0x464D4520) {
    error = "not an enhanced metafile";
    return false;
  }
  // The header's own size must cover the 88 bytes read here and fit in the data.
  const uint32_t headerSize = LoadU32LE(data.data() + 4);
  if (headerSize < 88 || headerSize > data.size()) {
    error = "the enhanced metafile header is damaged";
    return false;
  }
  auto i32 = [&](size_t at) { return double(static_cast<int32_t>(LoadU32LE(data.data() + at))); };
  const double bl = i32(8), bt = i32(12), br = i32(16), bb = i32(20);
  const double fl = i32(24), ft = i32(28), fr = i32(32), fb = i32(36);
  // These are the reference device's size in pixels and in millimetres; the bounds are at 8..20
  // and the frame at 24..36.
  const double devX = i32(72), devY = i32(76), mmX = i32(80), mmY = i32(84);
  layout.objects = LoadU16LE(data.data() + 56);
  // Records start at offset 0, so the walk meets the header first and accepts it there.
  layout.firstRecord = 0;
  // The reference device's resolution says how logical and device units relate.
  double ppmmX = 96 / 25.4, ppmmY = 96 / 25.4;
  // A non-positive value falls back to 96 pixels per inch.
  if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0) ppmmX = devX / mmX, ppmmY = devY / mmY;
  layout.refPixelsPerMm = ppmmX;
  constexpr double kPxPerMm = 96 / 25.4;
  if (fr > fl && fb > ft) {
    // The picture frame, in hundredths of a millimetre, at 96 pixels per inch.
    layout.width = (fr - fl) / 100 * kPxPerMm;
    layout.height = (fb - ft) / 100 * kPxPerMm;
    // Moves the frame's corner, in reference pixels, to the origin, then rescales reference pixels
    // to 96 pixels per inch.
    layout.base = TMatrix::Multiply(TMatrix::Translate(-fl / 100 * ppmmX, -ft / 100 * ppmmY),
                                    TMatrix::Scale(kPxPerMm / ppmmX, kPxPerMm / ppmmY));
  } else if (br >= bl && bb >= bt) {
    // No frame: the bounds, in the reference device's pixels (inclusive).
    layout.width = (br - bl + 1) * kPxPerMm / ppmmX;
    layout.height = (bb - bt + 1) * kPxPerMm / ppmmY;
    layout.base = TMatrix::Multiply(TMatrix::Translate(-bl, -bt), TMatrix::Scale(kPxPerMm / ppmmX, kPxPerMm / ppmmY));
  } else {
    error = "the enhanced metafile has neither a frame nor bounds";
    return false;
  }
  return true;
}

TPlayResult PlayEmf(std::span<const uint8_t> data, const TLayout& layout, TGdiPlayer& player, TPxProgress* progress) {
  TPlayResult result;
  // With no progress object the walk only measures, and bitmaps are not decoded.
  TEmfWalker walker(player, progress == nullptr);
  size_t pos = layout.firstRecord;
  bool first = true;
  while (pos + 8 <= data.size()) {
    const uint32_t type = LoadU32LE(&data[pos]), size = LoadU32LE(&data[pos + 4]);
    // The size is compared against the bytes left, written so that nothing can wrap; the loop test
    // already guarantees 8 bytes at pos. A bad size marks the result truncated.
    if (size < 8 || size > data.size() - pos) {
      result.truncated = true;
      break;
    }
    if (type == kEof) break;
    // The header was read before the walk; a second one is an unknown record.
    const bool header = first && type == kHeader;
    first = false;
    TRecordReader record(data.subspan(pos, size));
    // pos moves past the record before PlayRecord, so the position passed on is the end of this
    // record.
    pos += size;
    // PlayRecord runs the record with the player, the progress and the result; a false return ends
    // the walk.
    if (!PlayRecord([&] { return header || walker.Play(type, record); }, player, progress, pos, data.size(), result))
      break;
  }
  return result;
}

}  // namespace px::mf
