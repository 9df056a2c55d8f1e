// Windows metafiles: the optional placeable header, the metafile header and the 16-bit
// records. Record parameters are checked against the record's own length; a record
// that breaks its length is skipped, one that breaks the file's ends the walk.

#include <algorithm>
#include <cmath>

#include "codecs/io/byte_reader.h"
#include "codecs/metafile/cairo_canvas.h"
#include "codecs/metafile/players.h"

namespace px::mf {

namespace {

// LayoutWmf compares the first four bytes of the data with this key to detect the optional
// placeable header.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// Blit reads a code's high byte as the parameter word count of a record without a bitmap. The
// default case gives an object slot to any low byte of 0xF0 or more.
enum : uint16_t {
  kEof = 0x0000, kSetBkColor = 0x0201, kSetBkMode = 0x0102, kSetMapMode = 0x0103, kSetRop2 = 0x0104,
  kSetPolyFillMode = 0x0106, kSetTextCharExtra = 0x0108, kSetTextColor = 0x0209, kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C, kOffsetWindowOrg = 0x020F, kScaleWindowExt = 0x0410, kLineTo = 0x0213, kMoveTo = 0x0214,
  kExcludeClipRect = 0x0415, kIntersectClipRect = 0x0416, kArc = 0x0817, kEllipse = 0x0418, kPie = 0x081A,
  kRectangle = 0x041B, kRoundRect = 0x061C, kPatBlt = 0x061D, kSaveDc = 0x001E, kSetPixel = 0x041F,
  kOffsetClipRgn = 0x0220, kTextOut = 0x0521, kBitBlt = 0x0922, kStretchBlt = 0x0B23, kPolygon = 0x0324,
  kPolyline = 0x0325, kRestoreDc = 0x0127, kFillRegion = 0x0228, kFrameRegion = 0x0429, kInvertRegion = 0x012A,
  kPaintRegion = 0x012B, kSelectClipRegion = 0x012C, kSelectObject = 0x012D, kSetTextAlign = 0x012E,
  kChord = 0x0830, kExtTextOut = 0x0A32, kSetDibToDev = 0x0D33, kSelectPalette = 0x0234, kAnimatePalette = 0x0436,
  kSetPalEntries = 0x0037, kPolyPolygon = 0x0538, kDibBitBlt = 0x0940, kDibStretchBlt = 0x0B41,
  kDibCreatePatternBrush = 0x0142, kStretchDib = 0x0F43, kDeleteObject = 0x01F0, kCreatePalette = 0x00F7,
  kCreatePatternBrush = 0x01F9, kCreatePenIndirect = 0x02FA, kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC, kCreateRegion = 0x06FF,
};

using TParams = TRecordReader;

// Each point is a signed 16-bit x then y. Taking all count * 4 bytes first checks the list against
// the record before the vector is sized, so an oversized count throws instead of allocating. The
// 64-bit count keeps PolyPolygon's summed counts from overflowing.
std::vector<TPointD> ReadPoints(TParams& p, uint64_t count) {
  const auto raw = p.take(count * 4);
  std::vector<TPointD> pts(static_cast<size_t>(count));
  for (size_t i = 0; i < pts.size(); ++i)
    pts[i] = {double(static_cast<int16_t>(LoadU16LE(&raw[4 * i]))), double(static_cast<int16_t>(LoadU16LE(&raw[4 * i + 2])))};
  return pts;
}

// Boxes come bottom, right, top, left.
TRectD ReadBox(TParams& p) {
  const double b = p.s(), r = p.s(), t = p.s(), l = p.s();
  return {l, t, r, b};
}

// A device-dependent bitmap of the old records: one plane, 1, 24 or 32 bits.
TPxBitmap ReadBitmap16(TParams& p, TColor zero, TColor one) {
  p.s();  // type
  const int width = p.s(), height = p.s(), widthBytes = p.s();
  const int planes = p.u8(), bits = p.u8();
  TPxBitmap out;
  // Bad dimensions or an unsupported depth give an empty bitmap rather than an exception, and
  // callers draw nothing for it.
  if (width <= 0 || height <= 0 || widthBytes <= 0 || planes != 1 || (bits != 1 && bits != 24 && bits != 32)) return out;
  // Each row must hold width * bits bits: width 10 at 24 bits needs at least 30 bytes a row.
  if (int64_t{widthBytes} * 8 < int64_t{width} * bits) return out;
  if (p.left() >= 4 && p.left() < static_cast<size_t>(widthBytes) * height + 4) p.skip(4);  // a pointer slot some writers keep
  // Taking all rows up front throws when the record is shorter than widthBytes * height, before
  // any pixel is written.
  const auto raw = p.take(static_cast<uint64_t>(widthBytes) * height);
  if (!out.Allocate(width, height, px24RGB)) return out;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = &raw[static_cast<size_t>(y) * widthBytes];
    uint8_t* dst = out.Scanline(y);
    for (int x = 0; x < width; ++x, dst += 3) {
      TColor c;
      // 1-bit rows are read most significant bit first: x = 10 is bit 5 of byte 1, and a set bit
      // takes `one`. Deeper pixels take bits / 8 bytes each, and only their first three bytes are
      // used.
      if (bits == 1) c = (src[x >> 3] >> (7 - (x & 7))) & 1 ? one : zero;
      else c = {src[x * (bits / 8) + 2], src[x * (bits / 8) + 1], src[x * (bits / 8)]};
      dst[0] = c.b, dst[1] = c.g, dst[2] = c.r;
    }
  }
  return out;
}

// The header and colours of a packed DIB, so its bits can be found.
size_t PackedDibHeaderSize(std::span<const uint8_t> dib) {
  // Returns the byte count before the pixel bits, or 0 when the header is too short or the header
  // and colours would not fit in `dib`.
  if (dib.size() < 12) return 0;
  const uint32_t infoSize = LoadU32LE(dib.data());
  // A 12-byte header keeps its depth at offset 10 and three bytes per colour: 8 bits gives 12 +
  // 768 = 780.
  if (infoSize == 12) {
    const uint16_t bits = LoadU16LE(dib.data() + 10);
    return 12 + (bits <= 8 ? 3u << bits : 0);
  }
  if (infoSize < 16 || infoSize > dib.size()) return 0;
  const uint16_t bits = dib.size() >= 16 ? LoadU16LE(dib.data() + 14) : 0;
  const uint32_t compression = infoSize >= 20 ? LoadU32LE(dib.data() + 16) : 0;
  // Depth, compression and colour count are each read only when the header is long enough to hold
  // them. With no count and 8 bits or fewer, all 1 << bits colours of four bytes follow: 40 + 256
  // * 4 = 1064.
  uint64_t colors = infoSize >= 36 ? LoadU32LE(dib.data() + 32) : 0;
  if (colors == 0 && bits <= 8) colors = uint64_t{1} << bits;
  uint64_t size = infoSize + colors * 4;
  // After a 40-byte header, compression 3 or 6 adds 12 or 16 more bytes before the bits.
  if (infoSize == 40 && (compression == 3 || compression == 6)) size += compression == 6 ? 16 : 12;
  return size <= dib.size() ? static_cast<size_t>(size) : 0;
}

TPxBitmap ReadPackedDib(std::span<const uint8_t> dib, bool* bottomUp = nullptr) {
  const size_t header = PackedDibHeaderSize(dib);
  if (header == 0) return TPxBitmap();
  return DecodeDib(dib.data(), header, dib.data() + header, dib.size() - header, false, bottomUp);
}

// Each scan gives one rectangle per pair of edge values, spanning that scan's top and bottom. The
// loop stops once fewer than 6 bytes remain, the size of a scan's count, top and bottom. A field
// past the record throws to the caller, which still creates the object.
TRegionObj ReadRegion(TParams& p) {
  // nextInChain, objectType, objectCount, regionSize, scanCount, maxScan, bounding box, scans.
  p.skip(10);
  const uint16_t scans = p.u();
  p.skip(2);
  TRegionObj region;
  const double bl = p.s(), bt = p.s(), br = p.s(), bb = p.s();
  for (uint16_t i = 0; i < scans && p.left() >= 6; ++i) {
    const uint16_t count = p.u();
    const double top = p.s(), bottom = p.s();
    for (uint16_t k = 0; k + 1 < count; k += 2) {
      const double l = p.s(), r = p.s();
      region.rects.push_back({l, top, r, bottom});
    }
    p.u();  // the count again
  }
  // A region with no scans but a non-empty bounding box becomes that single box.
  if (scans == 0 && br > bl && bb > bt) region.rects.push_back({bl, bt, br, bb});
  return region;
}

// Tracks the text and background colours, which colour 1-bit bitmaps and patterns. In measuring
// mode no bitmap is decoded: a 1x1 bitmap is blitted to the same destination, so the drawn area
// still reaches the player.
class TWmfWalker {
 public:
  TWmfWalker(TGdiPlayer& player, bool measuring) : gdi_(player), measuring_(measuring) {}

  // Returns false when the record was not understood.
  bool Play(uint16_t func, uint32_t sizeWords, TParams& p);

 private:
  // Objects enter the player's table in record order, so each create record calls this exactly
  // once.
  void Create(TGdiObject object) { gdi_.AddObject(std::move(object)); }
  // Null when the slot is empty or holds another kind, so a region record with a bad index draws
  // nothing.
  const TRegionObj* RegionAt(uint16_t index) const {
    const TGdiObject* o = gdi_.Object(index);
    return o ? std::get_if<TRegionObj>(o) : nullptr;
  }
  const TBrush* BrushAt(uint16_t index) const {
    const TGdiObject* o = gdi_.Object(index);
    const TBrushObj* b = o ? std::get_if<TBrushObj>(o) : nullptr;
    return b ? &b->brush : nullptr;
  }
  void Text(TParams& p, bool extended);
  void Blit(uint16_t func, uint32_t sizeWords, TParams& p);
  TGdiPlayer& gdi_;
  bool measuring_;
  TColor text_{0, 0, 0}, background_{255, 255, 255};
};

// TextOut holds the length, the bytes padded to an even count, then y and x. ExtTextOut holds y,
// x, length and options, then a rectangle only for opaque or clipped text, then the bytes, whose
// pad byte may be missing at the record's end.
void TWmfWalker::Text(TParams& p, bool extended) {
  double x, y;
  uint16_t length, options = 0;
  std::optional<TRectD> rect;
  std::span<const uint8_t> chars;
  if (!extended) {
    length = p.u();
    chars = p.take(length);
    if (length & 1) p.skip(1);
    y = p.s();
    x = p.s();
  } else {
    y = p.s();
    x = p.s();
    length = p.u();
    options = p.u();
    if (options & (kEtoOpaque | kEtoClipped)) {
      const double l = p.s(), t = p.s(), r = p.s(), b = p.s();
      rect = TRectD{l, t, r, b};
    }
    chars = p.take(length);
    if ((length & 1) && p.left() > 0) p.skip(1);
  }
  std::vector<double> dx;
  // Advances are read only when the record has room for all of them: length 5 needs 10 bytes,
  // otherwise dx stays empty.
  if (extended && p.left() >= size_t{length} * 2) {
    dx.resize(length);
    for (auto& d : dx) d = p.s();
  }
  gdi_.TextOut({x, y}, DecodeAnsi(chars.data(), chars.size()), dx, options, rect);
}

void TWmfWalker::Blit(uint16_t func, uint32_t sizeWords, TParams& p) {
  // The size counts the 3 words of size and function. A record of exactly the code's high byte
  // plus 3 words has only parameters: BitBlt 0x0922 gives 9 + 3 = 12.
  const uint32_t rop = p.u32();
  // A record of only its parameters holds no bitmap: the operation uses the brush.
  const bool noBitmap = sizeWords == static_cast<uint32_t>(func >> 8) + 3u;
  const bool stretch = func == kStretchBlt || func == kDibStretchBlt;
  double srcH = 0, srcW = 0;
  if (stretch) srcH = p.s(), srcW = p.s();
  const double ySrc = p.s(), xSrc = p.s();
  // A record without a bitmap has one extra word here, read only to skip it.
  if (noBitmap) p.s();
  const double h = p.s(), w = p.s(), y = p.s(), x = p.s();
  if (!stretch) srcW = w, srcH = h;
  const TRectD dest{x, y, x + w, y + h}, src{xSrc, ySrc, xSrc + srcW, ySrc + srcH};
  if (noBitmap) return gdi_.Blit(nullptr, dest, src, rop);
  // Plain bitmap records colour a 1-bit image with the text colour for 0 and the background for 1.
  TPxBitmap image = measuring_ ? TPxBitmap()
                    : (func == kDibBitBlt || func == kDibStretchBlt) ? ReadPackedDib(p.rest())
                                                                     : ReadBitmap16(p, text_, background_);
  if (measuring_) image.Allocate(1, 1, px24RGB);
  // A bitmap that fails to decode draws nothing, yet the record still counts as understood.
  if (!image.IsEmpty()) gdi_.Blit(&image, dest, src, rop);
}

bool TWmfWalker::Play(uint16_t func, uint32_t sizeWords, TParams& p) {
  switch (func) {
    case kSetBkColor:
      // The resolved colour is kept so later 1-bit bitmaps use the same colour the player does.
      background_ = gdi_.ResolveColor(p.u32());
      gdi_.SetBkColor(background_);
      break;
    case kSetBkMode: gdi_.SetBkMode(p.u()); break;
    case kSetMapMode: gdi_.SetMapMode(p.u()); break;
    case kSetRop2: gdi_.SetRop2(p.u()); break;
    case kSetPolyFillMode: gdi_.SetPolyFillMode(p.u()); break;
    case kSetTextCharExtra: gdi_.SetTextCharExtra(p.s()); break;
    case kSetTextColor:
      text_ = gdi_.ResolveColor(p.u32());
      gdi_.SetTextColor(text_);
      break;
    case kSetTextAlign: gdi_.SetTextAlign(p.u()); break;
    // Points are stored y first, and every coordinate record here reads y before x.
    case kSetWindowOrg: {
      const double y = p.s(), x = p.s();
      gdi_.SetWindowOrg(x, y);
      break;
    }
    case kSetWindowExt: {
      const double y = p.s(), x = p.s();
      gdi_.SetWindowExt(x, y);
      break;
    }
    case kOffsetWindowOrg: {
      const double y = p.s(), x = p.s();
      gdi_.OffsetWindowOrg(x, y);
      break;
    }
    case kScaleWindowExt: {
      // Stored as y denominator, y numerator, x denominator, x numerator, and passed x first.
      const double yd = p.s(), yn = p.s(), xd = p.s(), xn = p.s();
      gdi_.ScaleWindowExt(xn, xd, yn, yd);
      break;
    }
    case kLineTo: {
      const double y = p.s(), x = p.s();
      gdi_.LineTo(x, y);
      break;
    }
    case kMoveTo: {
      const double y = p.s(), x = p.s();
      gdi_.MoveTo(x, y);
      break;
    }
    case kExcludeClipRect: gdi_.ExcludeClipRect(ReadBox(p)); break;
    case kIntersectClipRect: gdi_.IntersectClipRect(ReadBox(p)); break;
    case kOffsetClipRgn: {
      const double y = p.s(), x = p.s();
      gdi_.OffsetClip(x, y);
      break;
    }
    case kArc:
    case kPie:
    case kChord: {
      // End point, start point, then the box; one layout serves all three shapes.
      const double ye = p.s(), xe = p.s(), ys = p.s(), xs = p.s();
      const TRectD box = ReadBox(p);
      gdi_.Arc(box, {xs, ys}, {xe, ye}, func == kArc ? TGdiPlayer::kArc : func == kPie ? TGdiPlayer::kPie : TGdiPlayer::kChord);
      break;
    }
    case kEllipse: gdi_.Ellipse(ReadBox(p)); break;
    case kRectangle: gdi_.Rectangle(ReadBox(p)); break;
    case kRoundRect: {
      const double h = p.s(), w = p.s();
      gdi_.RoundRect(ReadBox(p), w, h);
      break;
    }
    case kPatBlt: {
      const uint32_t rop = p.u32();
      const double h = p.s(), w = p.s(), y = p.s(), x = p.s();
      gdi_.Blit(nullptr, {x, y, x + w, y + h}, {}, rop);
      break;
    }
    case kSaveDc: gdi_.SaveDc(); break;
    case kRestoreDc: gdi_.RestoreDc(p.s()); break;
    case kSetPixel: {
      const uint32_t c = p.u32();
      const double y = p.s(), x = p.s();
      gdi_.SetPixel(x, y, gdi_.ResolveColor(c));
      break;
    }
    case kTextOut: Text(p, false); break;
    case kExtTextOut: Text(p, true); break;
    case kPolygon:
    case kPolyline: {
      const uint16_t n = p.u();
      // A count larger than the record makes ReadPoints throw, so nothing is drawn and the record
      // is skipped.
      const auto pts = ReadPoints(p, n);
      if (func == kPolygon) gdi_.Polygon(pts);
      else gdi_.Polyline(pts);
      break;
    }
    // All counts come first, then every point in one list, cut apart in order: counts 3 and 4 read
    // 7 points, and the first 3 form the first polygon.
    case kPolyPolygon: {
      const uint16_t polys = p.u();
      std::vector<uint16_t> counts(polys);
      uint64_t total = 0;
      for (auto& c : counts) total += (c = p.u());
      const auto pts = ReadPoints(p, total);
      std::vector<std::vector<TPointD>> list;
      size_t at = 0;
      for (uint16_t c : counts) {
        list.emplace_back(pts.begin() + static_cast<ptrdiff_t>(at), pts.begin() + static_cast<ptrdiff_t>(at + c));
        at += c;
      }
      gdi_.PolyPolygon(list);
      break;
    }
    case kBitBlt:
    case kStretchBlt:
    case kDibBitBlt:
    case kDibStretchBlt: Blit(func, sizeWords, p); break;
    case kStretchDib:
    case kSetDibToDev: {
      uint32_t rop = 0x00CC0020;
      if (func == kStretchDib) rop = p.u32();
      p.u();  // colour usage
      double srcH, srcW, ySrc, xSrc, h, w, y, x;
      if (func == kStretchDib) {
        srcH = p.s(), srcW = p.s(), ySrc = p.s(), xSrc = p.s(), h = p.s(), w = p.s(), y = p.s(), x = p.s();
      } else {
        // SetDibToDev has no stretch fields, so source and destination sizes are equal.
        p.s(), p.s();  // scan count, start scan
        ySrc = p.s(), xSrc = p.s(), srcH = h = p.s(), srcW = w = p.s(), y = p.s(), x = p.s();
      }
      // Measuring sets bottomUp false so the 1x1 bitmap's source is not flipped. Otherwise, height
      // 100, ySrc 10 and srcH 20 give a flipped ySrc of 70.
      bool bottomUp = true;
      TPxBitmap image = measuring_ ? TPxBitmap() : ReadPackedDib(p.rest(), &bottomUp);
      if (measuring_) image.Allocate(1, 1, px24RGB), bottomUp = false;
      if (image.IsEmpty()) break;
      // The source rectangle of a bottom-up DIB counts from its last row.
      if (bottomUp) ySrc = image.Height() - ySrc - srcH;
      gdi_.Blit(&image, {x, y, x + w, y + h}, {xSrc, ySrc, xSrc + srcW, ySrc + srcH}, rop);
      break;
    }
    case kFillRegion: {
      // Both indices must name objects of the right kind. Otherwise nothing is drawn, and the
      // record still counts as played.
      const uint16_t region = p.u(), brush = p.u();
      if (const TRegionObj* r = RegionAt(region))
        if (const TBrush* b = BrushAt(brush)) gdi_.FillRegion(*r, *b);
      break;
    }
    case kFrameRegion: {
      const uint16_t region = p.u(), brush = p.u();
      const double h = p.s(), w = p.s();
      if (const TRegionObj* r = RegionAt(region))
        if (const TBrush* b = BrushAt(brush)) gdi_.FrameRegion(*r, *b, w, h);
      break;
    }
    case kInvertRegion:
      if (const TRegionObj* r = RegionAt(p.u())) gdi_.InvertRegion(*r);
      break;
    case kPaintRegion:
      if (const TRegionObj* r = RegionAt(p.u())) gdi_.PaintRegion(*r);
      break;
    case kSelectClipRegion:
      // An index naming no region passes null to SelectClip instead.
      if (const TRegionObj* r = RegionAt(p.u())) gdi_.SelectClip(&r->rects, TRegion::kCopy, true);
      else gdi_.SelectClip(nullptr, TRegion::kCopy, true);
      break;
    case kSelectObject: gdi_.SelectObject(p.u()); break;
    case kSelectPalette: gdi_.SelectPalette(p.u()); break;
    case kDeleteObject: gdi_.DeleteObject(p.u()); break;
    case kSetPalEntries:
    case kAnimatePalette: {
      const uint16_t start = p.u(), count = p.u();
      std::vector<TColor> entries(count);
      for (auto& e : entries) e.r = p.u8(), e.g = p.u8(), e.b = p.u8(), p.u8();
      gdi_.SetPaletteEntries(UINT32_MAX, start, entries);
      break;
    }
    // Creating objects: a record that cannot be read still takes its slot, or every later
    // object index would point at the wrong object.
    case kCreatePalette: {
      TPaletteObj pal;
      try {
        p.u();
        const uint16_t count = p.u();
        pal.entries.resize(count);
        for (auto& e : pal.entries) e.r = p.u8(), e.g = p.u8(), e.b = p.u8(), p.u8();
      } catch (const TPxDataError&) {
      }
      Create(std::move(pal));
      break;
    }
    case kCreatePenIndirect: {
      TPenObj pen;
      try {
        pen.style = p.u();
        // The pen width is a point whose x, made positive, becomes the width; its y is skipped.
        pen.width = std::abs(p.s());
        p.s();
        pen.color = gdi_.ResolveColor(p.u32());
      } catch (const TPxDataError&) {
      }
      Create(std::move(pen));
      break;
    }
    case kCreateBrushIndirect: {
      TBrushObj brush;
      try {
        const uint16_t style = p.u();
        brush.brush.color = gdi_.ResolveColor(p.u32());
        const uint16_t hatch = p.u();
        // Style 1 makes a null brush and style 2 a hatch with its index capped at 5. Any other
        // style keeps the default kind with this colour.
        if (style == 1) brush.brush.kind = TBrush::kNull;
        else if (style == 2) brush.brush.kind = TBrush::kHatch, brush.brush.hatch = std::min<int>(hatch, 5);
      } catch (const TPxDataError&) {
      }
      Create(std::move(brush));
      break;
    }
    case kCreateFontIndirect: {
      TFontObj font;
      try {
        // Reads height, width, escapement, a skipped word, weight and four flag bytes, skips four
        // more bytes, then reads a name of at most 32 bytes that ends at the first zero.
        font.height = p.s();
        font.width = p.s();
        font.escapement = p.s();
        p.s();
        font.weight = p.s();
        font.italic = p.u8();
        font.underline = p.u8();
        font.strikeout = p.u8();
        font.charset = p.u8();
        p.skip(4);
        const auto name = p.take(std::min<size_t>(p.left(), 32));
        for (uint8_t c : name) {
          if (!c) break;
          font.face.push_back(static_cast<char>(c));
        }
        // A name with bytes of 0x80 or more goes through DecodeAnsi, and each non-ASCII character
        // becomes '?', so the face holds only ASCII.
        if (std::any_of(font.face.begin(), font.face.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
          const std::u32string wide = DecodeAnsi(name.data(), name.size());
          font.face.clear();
          for (char32_t c : wide) font.face.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
      } catch (const TPxDataError&) {
      }
      Create(std::move(font));
      break;
    }
    case kCreatePatternBrush:
    case kDibCreatePatternBrush: {
      TBrushObj brush;
      try {
        TPxBitmap pattern;
        // Style 3 carries an old-style bitmap coloured by text and background. Other styles carry
        // a packed DIB, which is skipped while measuring, so the brush keeps its default kind.
        if (func == kDibCreatePatternBrush) {
          const uint16_t style = p.u();
          p.u();
          if (style == 3) {
            pattern = ReadBitmap16(p, text_, background_);
          } else if (!measuring_) {
            pattern = ReadPackedDib(p.rest());
          }
        } else {
          pattern = ReadBitmap16(p, {0, 0, 0}, {255, 255, 255});
        }
        // A pattern that is empty or over 1024 on a side leaves the brush at its default kind.
        if (!pattern.IsEmpty() && pattern.Width() <= 1024 && pattern.Height() <= 1024) {
          brush.brush.kind = TBrush::kPattern;
          brush.brush.pattern = std::make_shared<const TPxBitmap>(std::move(pattern));
        }
      } catch (const TPxDataError&) {
      }
      Create(std::move(brush));
      break;
    }
    case kCreateRegion: {
      TRegionObj region;
      try {
        region = ReadRegion(p);
      } catch (const TPxDataError&) {
      }
      Create(std::move(region));
      break;
    }
    default:
      // Any other record creating an object still takes a slot.
      if ((func & 0xFF) >= 0xF0 && func != kDeleteObject) Create(TPaletteObj{});
      return false;
  }
  return true;
}

}  // namespace

// Sizes the picture from the placeable box, else the first non-zero window extent, else a
// measuring play of all records.
bool LayoutWmf(std::span<const uint8_t> data, TLayout& layout, std::string& error) {
  size_t at = 0;
  bool placeable = false;
  double bl = 0, bt = 0, br = 0, bb = 0, inch = 0;
  // The placeable header is 22 bytes: key, a signed box at offsets 6 to 12 (left, top, right,
  // bottom), and units per inch at 14.
  if (data.size() >= 22 && LoadU32LE(data.data()) == kPlaceableKey) {
    placeable = true;
    bl = static_cast<int16_t>(LoadU16LE(&data[6]));
    bt = static_cast<int16_t>(LoadU16LE(&data[8]));
    br = static_cast<int16_t>(LoadU16LE(&data[10]));
    bb = static_cast<int16_t>(LoadU16LE(&data[12]));
    inch = LoadU16LE(&data[14]);
    at = 22;
  }
  // The 18-byte header holds type 1 or 2, its own size in words (which must be 9), and the object
  // count at offset 10.
  if (data.size() < at + 18) {
    error = "the metafile header is incomplete";
    return false;
  }
  const uint16_t type = LoadU16LE(&data[at]), headerWords = LoadU16LE(&data[at + 2]);
  if ((type != 1 && type != 2) || headerWords != 9) {
    error = "not a Windows metafile";
    return false;
  }
  layout.objects = LoadU16LE(&data[at + 10]);
  layout.firstRecord = at + 18;

  if (placeable) {
    if (inch == 0) inch = 1440;
    if (br == bl || bb == bt) {
      error = "the metafile's bounding box is empty";
      return false;
    }
    layout.windowFrame = true;
    layout.windowOrg = {std::min(bl, br), std::min(bt, bb)};
    layout.windowExt = {std::abs(br - bl), std::abs(bb - bt)};
    // A box 2880 wide at 1440 units per inch is 192 pixels at 96 per inch. The box's sides may
    // come in either order.
    layout.width = layout.windowExt.x * 96 / inch;
    layout.height = layout.windowExt.y * 96 / inch;
    return true;
  }

  // A plain metafile says nothing of its size: its first window, else what it draws.
  bool haveOrg = false;
  // Steps through records by size without playing them, stopping at the end record or a bad size.
  // Only the first SetWindowOrg counts, and the first extent with both values non-zero decides the
  // size.
  for (size_t pos = layout.firstRecord; pos + 6 <= data.size();) {
    const uint32_t words = LoadU32LE(&data[pos]);
    const uint16_t func = LoadU16LE(&data[pos + 4]);
    if (words < 3 || words > (data.size() - pos) / 2 || func == kEof) break;
    if (func == kSetWindowOrg && !haveOrg && words >= 5) {
      layout.windowOrg = {double(static_cast<int16_t>(LoadU16LE(&data[pos + 8]))),
                          double(static_cast<int16_t>(LoadU16LE(&data[pos + 6])))};
      haveOrg = true;
    } else if (func == kSetWindowExt && words >= 5) {
      const double y = static_cast<int16_t>(LoadU16LE(&data[pos + 6])), x = static_cast<int16_t>(LoadU16LE(&data[pos + 8]));
      if (x != 0 && y != 0) {
        layout.windowFrame = true;
        layout.windowExt = {x, y};
        // Extents in the thousands are twentieths of a point far more often than pixels.
        const double scale = std::max(std::abs(x), std::abs(y)) > 2048 ? 96.0 / 1440 : 1;
        // An extent of 14400 by 10800 scales to 960 by 720, while 800 by 600 stays as is.
        layout.width = std::abs(x) * scale;
        layout.height = std::abs(y) * scale;
        return true;
      }
    }
    pos += size_t{words} * 2;
  }
  // Plays into a bounds-only canvas with an identity matrix and null progress, so no bitmap is
  // decoded.
  TBoundsCanvas bounds(1, 1);
  TGdiPlayer measure(bounds, TMatrix(), false, 96 / 25.4);
  measure.SetTableSize(layout.objects);
  PlayWmf(data, layout, measure, nullptr);
  if (bounds.Empty() || bounds.x1() - bounds.x0() < 1 || bounds.y1() - bounds.y0() < 1) {
    error = "the metafile draws nothing";
    return false;
  }
  // Bounds widen to whole pixels: x from 10.5 to 300.2 gives 301 - 10 = 291.
  layout.width = std::ceil(bounds.x1()) - std::floor(bounds.x0());
  layout.height = std::ceil(bounds.y1()) - std::floor(bounds.y0());
  const double scale = std::max(layout.width, layout.height) > 2048 ? 96.0 / 1440 : 1;
  layout.width *= scale;
  layout.height *= scale;
  // Moves the floored bounds corner to the origin, then applies the same scale as the size.
  layout.base = TMatrix::Multiply(TMatrix::Translate(-std::floor(bounds.x0()), -std::floor(bounds.y0())),
                                  TMatrix::Scale(scale, scale));
  return true;
}

TPlayResult PlayWmf(std::span<const uint8_t> data, const TLayout& layout, TGdiPlayer& player, TPxProgress* progress) {
  TPlayResult result;
  TWmfWalker walker(player, progress == nullptr);
  // The layout's initial window is set before any record, matching how LayoutWmf sized it.
  if (layout.windowFrame) {
    player.SetWindowOrg(layout.windowOrg.x, layout.windowOrg.y);
    player.SetWindowExt(layout.windowExt.x, layout.windowExt.y);
  }
  size_t pos = layout.firstRecord;
  while (pos + 6 <= data.size()) {
    const uint32_t words = LoadU32LE(&data[pos]);
    const uint16_t func = LoadU16LE(&data[pos + 4]);
    // Sizes are in 16-bit words and include the 6-byte head. Fewer than 3 words, or more than the
    // data left, ends the walk as truncated.
    if (words < 3 || words > (data.size() - pos) / 2) {
      result.truncated = true;
      break;
    }
    if (func == kEof) break;
    // The reader sees only the parameters: 5 words gives 4 bytes, so no read can pass the record.
    TParams params(data.subspan(pos + 6, size_t{words} * 2 - 6));
    // Advancing first makes progress report the end of the record being played.
    pos += size_t{words} * 2;
    if (!PlayRecord([&] { return walker.Play(func, words, params); }, player, progress, pos, data.size(), result)) break;
  }
  return result;
}

}  // namespace px::mf
