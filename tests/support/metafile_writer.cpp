/*
 * Writes test metafiles byte by byte. ByteBuilder appends little-endian fields, and WmfWriter and
 * EmfWriter use it to collect records in a buffer while tracking the sizes and object counts their
 * headers need. Finish must come last: it appends the end record, builds the header from the
 * counts gathered so far and returns the whole file. PackedDib turns a bitmap into the 24-bit DIB
 * that both writers embed, and SaveSeed copies bytes to a seed folder when one is named.
 */
#include "tests/support/metafile_writer.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/test_support.h"

namespace px::test {

ByteBuilder& ByteBuilder::u8(uint8_t v) {
  data.push_back(v);
  return *this;
}

// Only the low 16 bits are kept, low byte first; negatives keep their two's-complement form, so -1
// gives FF FF.
ByteBuilder& ByteBuilder::i16(int v) {
  data.push_back(static_cast<uint8_t>(v));
  data.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

ByteBuilder& ByteBuilder::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

// Copies the float's bit pattern into an integer so it goes out as four little-endian bytes.
ByteBuilder& ByteBuilder::f32(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return u32(u);
}

ByteBuilder& ByteBuilder::bytes(const std::vector<uint8_t>& b) {
  data.insert(data.end(), b.begin(), b.end());
  return *this;
}

// Appends nothing when the size is already a multiple; `multiple` must not be zero.
ByteBuilder& ByteBuilder::pad(size_t multiple) {
  while (data.size() % multiple) data.push_back(0);
  return *this;
}

std::vector<uint8_t> PackedDib(const TPxBitmap& image, bool topDown) {
  const int w = image.Width(), h = image.Height();
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels, rounded up to
  // 16.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
  ByteBuilder b;
  // The 40-byte info header holds the width and the height (negative for top-down), one plane, 24
  // bits per pixel, no compression and the image size, followed by zeroed resolution and palette
  // fields.
  b.u32(40).i32(w).i32(topDown ? -h : h).i16(1).i16(24).u32(0).u32(static_cast<uint32_t>(stride * h)).u32(0).u32(0).u32(0).u32(0);
  for (int i = 0; i < h; ++i) {
    // A bottom-up DIB stores the last image row first.
    const int y = topDown ? i : h - 1 - i;
    // Copies the first 3 * w bytes of the scanline, so the bitmap is expected to hold 3 bytes per
    // pixel.
    std::vector<uint8_t> row(image.Scanline(y), image.Scanline(y) + 3 * w);
    row.resize(stride, 0);
    b.bytes(row);
  }
  return b.data;
}

// ---- WMF ----

WmfWriter::WmfWriter(int left, int top, int right, int bottom, int inch)
    : placeable_(true), box_{left, top, right, bottom}, inch_(inch) {}
WmfWriter::WmfWriter() : placeable_(false) {}

void WmfWriter::Record(uint16_t func, const std::vector<uint8_t>& params) {
  // Size in 16-bit words: 3 words for the size and function fields plus the parameters rounded up,
  // so 5 parameter bytes take 3 words and the record 6.
  const uint32_t words = static_cast<uint32_t>(3 + (params.size() + 1) / 2);
  records_.u32(words).i16(func).bytes(params).pad(2);
  // The largest record size goes into the header's max-record field.
  maxRecord_ = std::max(maxRecord_, words);
}

void WmfWriter::Record(uint16_t func, std::initializer_list<int> words) {
  ByteBuilder b;
  for (int w : words) b.i16(w);
  Record(func, b.data);
}

// Reuses the lowest freed slot before growing the table, so after slot 0 of {0, 1} is deleted the
// next object gets 0 again.
int WmfWriter::TakeSlot() {
  for (size_t i = 0; i < used_.size(); ++i)
    if (!used_[i]) {
      used_[i] = true;
      return static_cast<int>(i);
    }
  used_.push_back(true);
  return static_cast<int>(used_.size() - 1);
}

void WmfWriter::Delete(int index) {
  Record(0x01F0, {index});
  // An index outside the table still produces the delete record but leaves the table unchanged.
  if (index >= 0 && static_cast<size_t>(index) < used_.size()) used_[static_cast<size_t>(index)] = false;
}

int WmfWriter::Pen(int style, int width, uint32_t color) {
  // The colour is split into two 16-bit words, low word first; the zero fills the second word of
  // the width.
  Record(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)});
  return TakeSlot();
}

int WmfWriter::Brush(int style, uint32_t color, int hatch) {
  Record(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), hatch});
  return TakeSlot();
}

int WmfWriter::Font(int height, const std::string& face, int escapement, int weight) {
  ByteBuilder b;
  // Height, a zero width, the escapement used for both escapement and orientation, and the weight;
  // the eight zero bytes cover the italic, underline, strike-out, character set, precision,
  // quality and pitch fields.
  b.i16(height).i16(0).i16(escapement).i16(escapement).i16(weight);
  b.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
  // The face name is written as NUL-terminated bytes, padded to a whole word.
  b.str(face).u8(0).pad(2);
  Record(0x02FB, b.data);
  return TakeSlot();
}

void WmfWriter::Polygon(const std::vector<int>& xy) {
  ByteBuilder b;
  b.i16(static_cast<int>(xy.size() / 2));
  for (int v : xy) b.i16(v);
  Record(0x0324, b.data);
}

void WmfWriter::Polyline(const std::vector<int>& xy) {
  ByteBuilder b;
  b.i16(static_cast<int>(xy.size() / 2));
  for (int v : xy) b.i16(v);
  Record(0x0325, b.data);
}

void WmfWriter::TextOut(int x, int y, const std::string& text) {
  ByteBuilder b;
  // The record holds the byte length, then the string padded to an even size, then y before x.
  b.i16(static_cast<int>(text.size())).str(text).pad(2).i16(y).i16(x);
  Record(0x0521, b.data);
}

void WmfWriter::StretchDib(int x, int y, int w, int h, const TPxBitmap& image) {
  ByteBuilder b;
  // After the SRCCOPY raster op come the colour usage (0), the source height and width, the source
  // y and x (0), and then the destination height, width, y and x, all in reverse order.
  b.u32(0x00CC0020).i16(0).i16(image.Height()).i16(image.Width()).i16(0).i16(0).i16(h).i16(w).i16(y).i16(x);
  b.bytes(PackedDib(image));
  Record(0x0F43, b.data);
}

std::vector<uint8_t> WmfWriter::Finish() {
  // The end-of-file record is three words long with function 0.
  records_.u32(3).i16(0);
  ByteBuilder out;
  if (placeable_) {
    ByteBuilder h;
    // The placeable header holds the key, a zero handle, the bounding box, the units per inch and
    // a reserved doubleword; the checksum is the XOR of these ten 16-bit words.
    h.u32(0x9AC6CDD7).i16(0).i16(box_[0]).i16(box_[1]).i16(box_[2]).i16(box_[3]).i16(inch_).u32(0);
    uint16_t sum = 0;
    for (size_t i = 0; i < h.data.size(); i += 2) sum ^= static_cast<uint16_t>(h.data[i] | h.data[i + 1] << 8);
    h.i16(sum);
    out.bytes(h.data);
  }
  // The file size in words is the 9-word standard header plus all records, including the end
  // record.
  const uint32_t words = static_cast<uint32_t>(9 + records_.data.size() / 2);
  // Type 1, a header of 9 words, version 0x0300, the size, the number of slots ever used as the
  // object count, the largest record and no parameters.
  out.i16(1).i16(9).i16(0x0300).u32(words).i16(static_cast<int>(used_.size())).u32(maxRecord_).i16(0);
  out.bytes(records_.data);
  return out.data;
}

// ---- EMF ----

EmfWriter::EmfWriter(int frameRight, int frameBottom, int boundsRight, int boundsBottom)
    : frame_{frameRight, frameBottom}, bounds_{boundsRight, boundsBottom} {}

// The payload is padded to 4 bytes, and the size field also counts the 8-byte type and size
// prefix.
void EmfWriter::Record(uint32_t type, const std::vector<uint8_t>& payload) {
  ByteBuilder body;
  body.bytes(payload).pad(4);
  records_.u32(type).u32(static_cast<uint32_t>(8 + body.data.size())).bytes(body.data);
  ++count_;
  // Pen, brush and font creation records (38, 39, 82) start with the object index; the highest
  // index sets the header's handle count.
  if ((type == 38 || type == 39 || type == 82) && payload.size() >= 4) {
    const uint32_t index = payload[0] | payload[1] << 8 | payload[2] << 16 | uint32_t{payload[3]} << 24;
    maxIndex_ = std::max(maxIndex_, index);
  }
}

void EmfWriter::Record(uint32_t type, std::initializer_list<int32_t> fields) {
  ByteBuilder b;
  for (int32_t f : fields) b.i32(f);
  Record(type, b.data);
}

void EmfWriter::Font(uint32_t index, int height, const std::string& face) {
  ByteBuilder b;
  // The index is followed by the font fields (height, three zeros, weight 400, eight zero bytes)
  // and then a face name of 32 UTF-16 units; longer names are cut off and shorter ones are
  // zero-filled.
  b.u32(index).i32(height).i32(0).i32(0).i32(0).i32(400).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);
  for (size_t i = 0; i < 32; ++i) b.i16(i < face.size() ? face[i] : 0);
  Record(82, b.data);
}

void EmfWriter::Poly(uint32_t type, const std::vector<int>& xy) {
  ByteBuilder b;
  // A zeroed bounds rectangle and the point count come first; types 85 and up store 16-bit
  // coordinates and the others 32-bit ones.
  b.i32(0).i32(0).i32(0).i32(0).u32(static_cast<uint32_t>(xy.size() / 2));
  for (int v : xy) {
    if (type >= 85) b.i16(v);
    else b.i32(v);
  }
  Record(type, b.data);
}

void EmfWriter::PolyPolygon(const std::vector<std::vector<int>>& polys) {
  ByteBuilder b;
  uint32_t total = 0;
  for (const auto& p : polys) total += static_cast<uint32_t>(p.size() / 2);
  // Bounds, the polygon count, the total point count, each polygon's own point count, and then all
  // points as 32-bit values.
  b.i32(0).i32(0).i32(0).i32(0).u32(static_cast<uint32_t>(polys.size())).u32(total);
  for (const auto& p : polys) b.u32(static_cast<uint32_t>(p.size() / 2));
  for (const auto& p : polys)
    for (int v : p) b.i32(v);
  Record(8, b.data);
}

void EmfWriter::TextOutW(int x, int y, const std::u16string& text, const std::vector<int>& dx) {
  // Bounds, graphics mode, scales, then EMRTEXT; offsets count from the record start.
  const uint32_t textStart = 8 + 16 + 12 + 40;
  // The string length in bytes is rounded up to 4, so 3 characters take 6 bytes, rounded to 8; the
  // spacing array follows at textStart + textBytes.
  const uint32_t textBytes = static_cast<uint32_t>((text.size() * 2 + 3) & ~size_t{3});
  ByteBuilder b;
  b.i32(0).i32(0).i32(-1).i32(-1).u32(1).f32(0).f32(0);
  b.i32(x).i32(y).u32(static_cast<uint32_t>(text.size())).u32(textStart).u32(0).i32(0).i32(0).i32(-1).i32(-1);
  // An offset of 0 means there is no spacing array.
  b.u32(dx.empty() ? 0 : textStart + textBytes);
  for (char16_t c : text) b.i16(c);
  b.pad(4);
  for (int d : dx) b.i32(d);
  Record(84, b.data);
}

void EmfWriter::StretchDiBits(int x, int y, int w, int h, const TPxBitmap& image, uint32_t rop) {
  const std::vector<uint8_t> dib = PackedDib(image);
  // The fixed part is 72 bytes after the 8-byte prefix, so the DIB header sits at 80 and the pixel
  // bits at 120.
  const uint32_t headerBytes = 40, start = 8 + 72;
  ByteBuilder b;
  b.i32(0).i32(0).i32(-1).i32(-1).i32(x).i32(y).i32(0).i32(0).i32(image.Width()).i32(image.Height());
  b.u32(start).u32(headerBytes).u32(start + headerBytes).u32(static_cast<uint32_t>(dib.size() - headerBytes));
  // Colour usage 0, then the raster op and the destination size.
  b.u32(0).u32(rop).i32(w).i32(h);
  b.bytes(dib);
  Record(81, b.data);
}

void EmfWriter::WorldTransform(float m11, float m12, float m21, float m22, float dx, float dy) {
  ByteBuilder b;
  b.f32(m11).f32(m12).f32(m21).f32(m22).f32(dx).f32(dy);
  Record(35, b.data);
}

void EmfWriter::Comment(const std::vector<uint8_t>& data) {
  ByteBuilder b;
  // The comment payload is its byte count followed by the data; Record pads it.
  b.u32(static_cast<uint32_t>(data.size())).bytes(data);
  Record(70, b.data);
}

std::vector<uint8_t> EmfWriter::Finish() {
  ByteBuilder eof;
  // The EOF record has type 14, size 20, no palette entries, a palette offset of 16 and the size
  // repeated at its end.
  eof.u32(14).u32(20).u32(0).u32(16).u32(20);
  ByteBuilder h;
  const uint32_t headerSize = 108;
  h.u32(1).u32(headerSize);
  h.i32(0).i32(0).i32(bounds_[0]).i32(bounds_[1]);
  h.i32(0).i32(0).i32(frame_[0]).i32(frame_[1]);
  h.u32(0x464D4520).u32(0x10000);
  // The byte total covers the header, the records and EOF; count_ starts at 1 for the header, so
  // adding 1 for EOF gives every record.
  h.u32(static_cast<uint32_t>(headerSize + records_.data.size() + eof.data.size())).u32(count_ + 1);
  // The handle count is the highest object index plus one.
  h.i16(static_cast<int>(maxIndex_ + 1)).i16(0).u32(0).u32(0).u32(0);
  h.i32(960).i32(960).i32(254).i32(254);  // 96 pixels per inch
  // No description or palette, then the reference device size again in micrometres.
  h.u32(0).u32(0).u32(0).i32(254000).i32(254000);
  ByteBuilder out;
  out.bytes(h.data).bytes(records_.data).bytes(eof.data);
  return out.data;
}

void SaveSeed(const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* dir = std::getenv("PX_SEED_DIR");
  // Does nothing when the variable is unset or empty.
  if (!dir || !*dir) return;
  std::filesystem::create_directories(dir);
  WriteFile((std::filesystem::path(dir) / name).string(), bytes);
}

}  // namespace px::test
