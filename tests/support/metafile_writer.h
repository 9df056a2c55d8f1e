#pragma once
// Builds Windows metafiles (WMF) and enhanced metafiles (EMF) record by record, for the
// metafile tests and as fuzzing seeds.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px::test {

// Little-endian fields appended one after another.
class ByteBuilder {
 public:
  ByteBuilder& u8(uint8_t v);
  ByteBuilder& i16(int v);
  ByteBuilder& u32(uint32_t v);
  ByteBuilder& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  ByteBuilder& f32(float v);
  ByteBuilder& bytes(const std::vector<uint8_t>& b);
  ByteBuilder& str(const std::string& s) { return bytes({s.begin(), s.end()}); }
  ByteBuilder& pad(size_t multiple);  // zeros up to a multiple of `multiple` bytes
  std::vector<uint8_t> data;
};

// A packed 24-bit DIB (info header and rows, bottom-up unless `topDown`).
std::vector<uint8_t> PackedDib(const TPxBitmap& image, bool topDown = false);

constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return r | g << 8 | uint32_t{b} << 16; }

class WmfWriter {
 public:
  // Placeable with the bounding box and units per inch, or plain.
  WmfWriter(int left, int top, int right, int bottom, int inch);
  WmfWriter();

  // Parameters as 16-bit words, in the record's (often reversed) order.
  void Record(uint16_t func, std::initializer_list<int> words);
  void Record(uint16_t func, const std::vector<uint8_t>& params);

  // Objects take the lowest free slot, as the player expects; these return it.
  int Pen(int style, int width, uint32_t color);
  int Brush(int style, uint32_t color, int hatch = 0);
  int Font(int height, const std::string& face, int escapement = 0, int weight = 400);
  void Select(int index) { Record(0x012D, {index}); }
  void Delete(int index);

  void MoveTo(int x, int y) { Record(0x0214, {y, x}); }
  void LineTo(int x, int y) { Record(0x0213, {y, x}); }
  void Rectangle(int l, int t, int r, int b) { Record(0x041B, {b, r, t, l}); }
  void Ellipse(int l, int t, int r, int b) { Record(0x0418, {b, r, t, l}); }
  void Polygon(const std::vector<int>& xy);
  void Polyline(const std::vector<int>& xy);
  void TextOut(int x, int y, const std::string& text);
  void SetWindowOrg(int x, int y) { Record(0x020B, {y, x}); }
  void SetWindowExt(int x, int y) { Record(0x020C, {y, x}); }
  void SetMapMode(int mode) { Record(0x0103, {mode}); }
  void SetBkMode(int mode) { Record(0x0102, {mode}); }
  void SetBkColor(uint32_t c) { Record(0x0201, {int(c & 0xFFFF), int(c >> 16)}); }
  void SetTextColor(uint32_t c) { Record(0x0209, {int(c & 0xFFFF), int(c >> 16)}); }
  void SetRop2(int rop) { Record(0x0104, {rop}); }
  void IntersectClipRect(int l, int t, int r, int b) { Record(0x0416, {b, r, t, l}); }
  void ExcludeClipRect(int l, int t, int r, int b) { Record(0x0415, {b, r, t, l}); }
  void SaveDc() { Record(0x001E, std::initializer_list<int>{}); }
  void RestoreDc(int n) { Record(0x0127, {n}); }
  // StretchDIBits of the whole image into the destination rectangle.
  void StretchDib(int x, int y, int w, int h, const TPxBitmap& image);

  std::vector<uint8_t> Finish();

 private:
  int TakeSlot();
  bool placeable_;
  int box_[4] = {0, 0, 0, 0};
  int inch_ = 0;
  ByteBuilder records_;
  std::vector<bool> used_;
  uint32_t maxRecord_ = 3;
};

class EmfWriter {
 public:
  // The frame in hundredths of a millimetre; the reference device is 96 pixels per inch,
  // so one logical unit is one pixel of the picture.
  EmfWriter(int frameRight, int frameBottom, int boundsRight, int boundsBottom);

  void Record(uint32_t type, const std::vector<uint8_t>& payload);
  void Record(uint32_t type, std::initializer_list<int32_t> fields);

  void Pen(uint32_t index, int style, int width, uint32_t color) { Record(38, {int32_t(index), style, width, 0, int32_t(color)}); }
  void Brush(uint32_t index, int style, uint32_t color, int hatch = 0) { Record(39, {int32_t(index), style, int32_t(color), hatch}); }
  void Font(uint32_t index, int height, const std::string& face);
  void Select(uint32_t index) { Record(37, {int32_t(index)}); }
  void Rectangle(int l, int t, int r, int b) { Record(43, {l, t, r, b}); }
  void Ellipse(int l, int t, int r, int b) { Record(42, {l, t, r, b}); }
  void MoveTo(int x, int y) { Record(27, {x, y}); }
  void LineTo(int x, int y) { Record(54, {x, y}); }
  // 2 POLYBEZIER, 3 POLYGON, 4 POLYLINE (32-bit points) or 86 POLYGON16, 87 POLYLINE16.
  void Poly(uint32_t type, const std::vector<int>& xy);
  void PolyPolygon(const std::vector<std::vector<int>>& polys);
  void TextOutW(int x, int y, const std::u16string& text, const std::vector<int>& dx = {});
  void StretchDiBits(int x, int y, int w, int h, const TPxBitmap& image, uint32_t rop = 0x00CC0020);
  void WorldTransform(float m11, float m12, float m21, float m22, float dx, float dy);
  void IntersectClipRect(int l, int t, int r, int b) { Record(30, {l, t, r, b}); }
  void SetMapMode(int mode) { Record(17, {mode}); }
  void SetWindowExt(int x, int y) { Record(9, {x, y}); }
  void SetViewportExt(int x, int y) { Record(11, {x, y}); }
  void SetPolyFillMode(int mode) { Record(19, {mode}); }
  void SaveDc() { Record(33, std::initializer_list<int32_t>{}); }
  void RestoreDc(int n) { Record(34, {n}); }
  void Comment(const std::vector<uint8_t>& data);

  std::vector<uint8_t> Finish();

 private:
  int frame_[2], bounds_[2];
  ByteBuilder records_;
  uint32_t count_ = 1;
  uint32_t maxIndex_ = 0;
};

// Writes `bytes` as a fuzzing seed when PX_SEED_DIR names a folder.
void SaveSeed(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace px::test
