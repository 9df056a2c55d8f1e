// Metafiles written record by record, rendered, and checked pixel by pixel per drawing
// family; sizes from the headers; hostile counts and sizes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "codecs/io/detect.h"
#include "codecs/io/image_io.h"
#include "codecs/metafile/metafile.h"
#include "codecs/register_codecs.h"
#include "tests/support/metafile_writer.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

struct Rendered {
  TPxBitmap bitmap;
  bool aborting = false;
  std::string error;
  int width() const { return bitmap.Width(); }
  int height() const { return bitmap.Height(); }
  uint32_t at(int x, int y) const {
    const uint8_t* p = bitmap.Scanline(y) + 3 * x;
    return Rgb(p[2], p[1], p[0]);
  }
  // Pixels of the rectangle that are not white.
  int Inked(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += at(x, y) != Rgb(255, 255, 255);
    return n;
  }
};

Rendered Render(const std::vector<uint8_t>& bytes, int fileType, const std::string& seedName = "") {
  RegisterBuiltinCodecs();
  if (!seedName.empty()) SaveSeed(seedName, bytes);
  Rendered r;
  TImageIO io(&r.bitmap);
  TPxMemoryStream stream = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(stream, fileType);
  r.aborting = io.Aborting;
  r.error = io.LastError;
  return r;
}

constexpr uint32_t kWhite = Rgb(255, 255, 255), kBlack = 0, kRed = Rgb(255, 0, 0), kGreen = Rgb(0, 255, 0),
                   kBlue = Rgb(0, 0, 255);

// A 100 x 80 placeable WMF, one unit a pixel, with a null pen and a blue brush ready.
struct Wmf {
  WmfWriter w{0, 0, 100, 80, 96};
  int nullPen, blue;
  Wmf() {
    nullPen = w.Pen(5, 0, 0);
    blue = w.Brush(0, kBlue);
    w.Select(nullPen);
    w.Select(blue);
  }
};

// A 96 x 48 EMF, one unit a pixel, with a null pen and a blue brush ready.
struct Emf {
  EmfWriter e{2540, 1270, 95, 47};
  Emf() {
    e.Pen(1, 5, 0, 0);
    e.Brush(2, 0, kBlue);
    e.Select(1);
    e.Select(2);
  }
};

TPxBitmap Quad() {
  // red green / blue white
  TPxBitmap b;
  b.Allocate(2, 2, px24RGB);
  const uint32_t colors[4] = {kRed, kGreen, kBlue, kWhite};
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = b.Scanline(i / 2) + 3 * (i % 2);
    p[0] = uint8_t(colors[i] >> 16), p[1] = uint8_t(colors[i] >> 8), p[2] = uint8_t(colors[i]);
  }
  return b;
}

struct PixelCheck {
  int x, y;
  uint32_t color;
};

struct Case {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  std::vector<PixelCheck> pixels;
};

void Check(const Case& c, int fileType) {
  SCOPED_TRACE(c.name);
  const Rendered r = Render(c.make(), fileType, c.name);
  ASSERT_FALSE(r.aborting) << r.error;
  for (const auto& p : c.pixels)
    EXPECT_EQ(r.at(p.x, p.y), p.color) << "at " << p.x << "," << p.y;
}

}  // namespace

TEST(Wmf, DrawingFamiliesRenderTheExpectedPixels) {
  const std::vector<Case> cases = {
      {"wmf_lines",
       [] {
         Wmf m;
         m.w.Select(m.w.Pen(0, 0, kRed));
         m.w.MoveTo(10, 10);
         m.w.LineTo(90, 10);
         m.w.Polyline({10, 30, 50, 30, 50, 70});
         return m.w.Finish();
       },
       {{50, 10, kRed}, {50, 12, kWhite}, {30, 30, kRed}, {50, 50, kRed}, {52, 50, kWhite}}},
      {"wmf_fills",
       [] {
         Wmf m;
         m.w.Rectangle(10, 10, 40, 40);
         m.w.Ellipse(50, 10, 90, 70);
         m.w.Polygon({10, 50, 40, 50, 10, 79});
         return m.w.Finish();
       },
       {{25, 25, kBlue}, {45, 25, kWhite}, {70, 40, kBlue}, {52, 12, kWhite}, {15, 55, kBlue}, {35, 75, kWhite}}},
      {"wmf_outline_inside_the_box",
       [] {
         Wmf m;
         m.w.Select(m.w.Pen(0, 0, kRed));
         m.w.Select(m.w.Brush(1, 0));
         m.w.Rectangle(10, 10, 30, 30);
         return m.w.Finish();
       },
       // The right and bottom edges are exclusive: the outline is on pixels 10 and 29.
       {{10, 20, kRed}, {29, 20, kRed}, {30, 20, kWhite}, {20, 29, kRed}, {20, 30, kWhite}, {20, 20, kWhite}}},
      {"wmf_window_mapping",
       [] {
         Wmf m;
         m.w.SetMapMode(8);
         m.w.SetWindowOrg(-100, 0);
         m.w.SetWindowExt(200, 160);  // half scale, shifted right by 50 pixels
         m.w.Rectangle(0, 0, 100, 160);
         return m.w.Finish();
       },
       {{75, 40, kBlue}, {25, 40, kWhite}}},
      {"wmf_clipping_and_saved_state",
       [] {
         Wmf m;
         m.w.SaveDc();
         m.w.IntersectClipRect(0, 0, 50, 40);
         m.w.ExcludeClipRect(10, 10, 20, 20);
         m.w.Rectangle(0, 0, 100, 40);
         m.w.RestoreDc(-1);
         m.w.Rectangle(60, 50, 90, 70);  // clipping gone with the restored state
         return m.w.Finish();
       },
       {{30, 30, kBlue}, {15, 15, kWhite}, {70, 20, kWhite}, {75, 60, kBlue}}},
      {"wmf_bitmap",
       [] {
         Wmf m;
         m.w.StretchDib(10, 10, 40, 40, Quad());
         return m.w.Finish();
       },
       {{20, 20, kRed}, {40, 20, kGreen}, {20, 40, kBlue}, {40, 40, kWhite}, {60, 20, kWhite}}},
      {"wmf_raster_ops",
       [] {
         Wmf m;
         m.w.Select(m.w.Brush(0, kBlack));
         m.w.Rectangle(0, 0, 50, 80);
         m.w.SetRop2(6);  // invert what is there
         m.w.Rectangle(25, 0, 75, 80);
         m.w.SetRop2(11);  // leave it alone
         m.w.Select(m.w.Brush(0, kRed));
         m.w.Rectangle(0, 0, 100, 80);
         return m.w.Finish();
       },
       {{10, 40, kBlack}, {40, 40, kWhite}, {60, 40, kBlack}, {90, 40, kWhite}}},
      {"wmf_hatch_background",
       [] {
         Wmf m;
         m.w.SetBkColor(kRed);
         m.w.Select(m.w.Brush(2, kBlack, 0));  // horizontal hatch
         m.w.SetBkMode(2);
         m.w.Rectangle(0, 0, 40, 40);
         m.w.SetBkMode(1);
         m.w.Rectangle(50, 0, 90, 40);
         return m.w.Finish();
       },
       // Opaque: the gaps take the background colour; transparent: they stay.
       {{20, 2, kRed}, {20, 7, kBlack}, {70, 2, kWhite}, {70, 7, kBlack}}},
      {"wmf_unknown_record_and_slot_reuse",
       [] {
         Wmf m;
         m.w.Record(0x0999, {1, 2, 3});
         const int red = m.w.Brush(0, kRed);
         m.w.Delete(red);
         const int green = m.w.Brush(0, kGreen);  // takes the freed slot
         m.w.Select(green);
         m.w.Rectangle(10, 10, 30, 30);
         return m.w.Finish();
       },
       {{20, 20, kGreen}}},
  };
  for (const auto& c : cases) Check(c, ioWMF);
}

TEST(Wmf, TextIsDrawnWhereItIsPlaced) {
  Wmf m;
  m.w.Select(m.w.Font(-24, "Sans"));
  m.w.SetBkMode(1);
  m.w.TextOut(10, 20, "Hello");
  const Rendered r = Render(m.w.Finish(), ioWMF, "wmf_text");
  ASSERT_FALSE(r.aborting) << r.error;
  // Top-aligned at y 20, 24 pixels high, starting at x 10.
  EXPECT_GT(r.Inked(10, 20, 90, 46), 60);
  EXPECT_EQ(r.Inked(0, 0, 100, 18), 0);
  EXPECT_EQ(r.Inked(0, 50, 100, 80), 0);
  EXPECT_EQ(r.Inked(0, 0, 9, 80), 0);
}

TEST(Emf, DrawingFamiliesRenderTheExpectedPixels) {
  const std::vector<Case> cases = {
      {"emf_lines",
       [] {
         Emf m;
         m.e.Pen(3, 0, 0, kRed);
         m.e.Select(3);
         m.e.MoveTo(5, 5);
         m.e.LineTo(90, 5);
         m.e.Poly(87, {5, 20, 40, 20});              // POLYLINE16
         m.e.Poly(2, {50, 40, 60, 10, 80, 10, 90, 40});  // a Bezier arch
         return m.e.Finish();
       },
       {{50, 5, kRed}, {50, 7, kWhite}, {20, 20, kRed}, {20, 22, kWhite}, {70, 25, kWhite}}},
      {"emf_fills_and_fill_modes",
       [] {
         Emf m;
         m.e.Rectangle(2, 2, 20, 20);
         m.e.PolyPolygon({{30, 2, 60, 2, 60, 32, 30, 32}, {38, 10, 52, 10, 52, 24, 38, 24}});  // alternate: a hole
         m.e.SetPolyFillMode(2);
         m.e.PolyPolygon({{64, 2, 94, 2, 94, 32, 64, 32}, {72, 10, 86, 10, 86, 24, 72, 24}});  // winding: none
         return m.e.Finish();
       },
       {{10, 10, kBlue}, {25, 10, kWhite}, {33, 5, kBlue}, {45, 17, kWhite}, {79, 17, kBlue}}},
      {"emf_world_transform_and_saved_state",
       [] {
         Emf m;
         m.e.SaveDc();
         m.e.WorldTransform(2, 0, 0, 2, 40, 0);  // double size, 40 pixels right
         m.e.Rectangle(0, 0, 10, 10);
         m.e.RestoreDc(-1);
         m.e.Rectangle(0, 30, 10, 40);
         return m.e.Finish();
       },
       {{55, 15, kBlue}, {5, 5, kWhite}, {45, 25, kWhite}, {5, 35, kBlue}}},
      {"emf_mapping_mode",
       [] {
         Emf m;
         m.e.SetMapMode(8);
         m.e.SetWindowExt(10, 10);
         m.e.SetViewportExt(40, 40);  // four pixels a unit
         m.e.Rectangle(1, 1, 5, 5);
         return m.e.Finish();
       },
       {{10, 10, kBlue}, {18, 18, kBlue}, {22, 10, kWhite}, {2, 2, kWhite}}},
      {"emf_clipping",
       [] {
         Emf m;
         m.e.IntersectClipRect(0, 0, 48, 48);
         // EXTSELECTCLIPRGN, RGN_DIFF, with one device rectangle.
         ByteBuilder r;
         r.u32(32).u32(1).u32(1).u32(16).i32(10).i32(10).i32(20).i32(20).i32(10).i32(10).i32(20).i32(20);
         ByteBuilder rec;
         rec.u32(static_cast<uint32_t>(r.data.size())).u32(4).bytes(r.data);
         m.e.Record(75, rec.data);
         m.e.Rectangle(0, 0, 96, 48);
         return m.e.Finish();
       },
       {{30, 30, kBlue}, {15, 15, kWhite}, {70, 30, kWhite}}},
      {"emf_path_fill_and_clip",
       [] {
         Emf m;
         m.e.Record(59, std::initializer_list<int32_t>{});  // BEGINPATH
         m.e.Poly(3, {10, 10, 40, 10, 40, 40});
         m.e.Record(60, std::initializer_list<int32_t>{});  // ENDPATH
         m.e.Record(62, {0, 0, 0, 0});                       // FILLPATH
         m.e.Record(59, std::initializer_list<int32_t>{});
         m.e.Ellipse(50, 0, 96, 48);
         m.e.Record(60, std::initializer_list<int32_t>{});
         m.e.Record(67, {5});  // SELECTCLIPPATH, RGN_COPY
         m.e.Brush(4, 0, kRed);
         m.e.Select(4);
         m.e.Rectangle(50, 0, 96, 48);
         return m.e.Finish();
       },
       {{35, 20, kBlue}, {15, 35, kWhite}, {73, 24, kRed}, {51, 1, kWhite}}},
      {"emf_bitmap",
       [] {
         Emf m;
         m.e.StretchDiBits(4, 4, 40, 40, Quad());
         return m.e.Finish();
       },
       {{14, 14, kRed}, {34, 14, kGreen}, {14, 34, kBlue}, {34, 34, kWhite}, {60, 20, kWhite}}},
      {"emf_plus_comment_falls_back",
       [] {
         Emf m;
         // An EMF+ record stream in a comment, then the same picture as plain records.
         ByteBuilder plus;
         plus.u32(0x2B464D45).i16(0x4001).i16(0).u32(28).u32(16).u32(0xDBC01002).u32(0).u32(0);
         m.e.Comment(plus.data);
         m.e.Rectangle(10, 10, 30, 30);
         return m.e.Finish();
       },
       {{20, 20, kBlue}}},
      {"emf_stock_objects_and_gradient",
       [] {
         Emf m;
         m.e.Select(0x80000004);  // BLACK_BRUSH
         m.e.Rectangle(0, 0, 20, 20);
         // GRADIENTFILL, one horizontal rectangle from red to blue.
         ByteBuilder g;
         g.i32(0).i32(0).i32(0).i32(0).u32(2).u32(1).u32(0);
         g.i32(30).i32(0).i16(0xFF00).i16(0).i16(0).i16(0);
         g.i32(90).i32(20).i16(0).i16(0).i16(0xFF00).i16(0);
         g.u32(0).u32(1);
         m.e.Record(118, g.data);
         return m.e.Finish();
       },
       {{10, 10, kBlack}}},
  };
  for (const auto& c : cases) Check(c, ioEMF);

  // The gradient runs from red on the left to blue on the right.
  const Rendered g = Render(cases.back().make(), ioEMF);
  const uint32_t left = g.at(31, 10), right = g.at(88, 10);
  EXPECT_GT(left & 0xFF, 200u);
  EXPECT_LT(left >> 16, 40u);
  EXPECT_GT(right >> 16, 200u);
  EXPECT_LT(right & 0xFF, 40u);
}

TEST(Emf, TextWithAdvancesIsDrawnAtItsPlace) {
  Emf m;
  m.e.Font(3, -20, "Sans");
  m.e.Select(3);
  m.e.Record(18, {1});  // transparent background
  m.e.TextOutW(4, 10, u"Wide", {20, 20, 20, 20});
  const Rendered r = Render(m.e.Finish(), ioEMF, "emf_text");
  ASSERT_FALSE(r.aborting) << r.error;
  // Four glyphs 20 pixels apart: ink in each cell, none left of the text or below it.
  for (int cell = 0; cell < 4; ++cell) EXPECT_GT(r.Inked(4 + 20 * cell, 10, 4 + 20 * cell + 18, 34), 5) << cell;
  EXPECT_EQ(r.Inked(0, 0, 3, 48), 0);
  EXPECT_EQ(r.Inked(0, 0, 96, 8), 0);
}

TEST(Metafile, SizesComeFromTheHeaders) {
  RegisterBuiltinCodecs();
  struct SizeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int type, width, height;
  };
  WmfWriter placeable(0, 0, 1440, 720, 1440);  // one inch by half an inch
  placeable.Rectangle(0, 0, 100, 100);
  WmfWriter plainWindow;
  plainWindow.SetMapMode(8);
  plainWindow.SetWindowExt(300, 200);
  plainWindow.Rectangle(0, 0, 10, 10);
  WmfWriter plainDrawing;  // no window: what it draws
  plainDrawing.Rectangle(10, 10, 110, 60);
  EmfWriter framed(5080, 2540, 10, 10);  // 5 by 2.5 centimetres
  EmfWriter unframed(0, 0, 199, 99);      // no frame: the bounds
  const std::vector<SizeCase> cases = {
      {"placeable", placeable.Finish(), ioWMF, 96, 48},   {"plain window", plainWindow.Finish(), ioWMF, 300, 200},
      {"plain drawing", plainDrawing.Finish(), ioWMF, 100, 50}, {"framed", framed.Finish(), ioEMF, 192, 96},
      {"unframed", unframed.Finish(), ioEMF, 200, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    TPxMemoryStream stream = TPxMemoryStream::View(c.bytes);
    io.ReadInfoFromStreamAs(stream, c.type);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.Width, c.width);
    EXPECT_EQ(io.Params.Height, c.height);
    EXPECT_TRUE(bitmap.IsEmpty());
    stream.Seek(0);
    io.LoadStreamAs(stream, c.type);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(bitmap.Width(), c.width);
    EXPECT_EQ(bitmap.Height(), c.height);
  }
}

TEST(Metafile, FilesAreFoundByContentAndReadThroughTheDispatcher) {
  RegisterBuiltinCodecs();
  TempDir dir;
  Wmf w;
  w.w.Rectangle(0, 0, 50, 50);
  Emf e;
  e.e.Rectangle(0, 0, 50, 24);
  WriteFile(dir.file("a.wmf"), w.w.Finish());
  WriteFile(dir.file("b.emf"), e.e.Finish());
  WriteFile(dir.file("emf-named.wmf"), e.e.Finish());
  EXPECT_EQ(DetectFileFormat(dir.file("a.wmf"), false), ioWMF);
  EXPECT_EQ(DetectFileFormat(dir.file("b.emf"), false), ioEMF);
  EXPECT_TRUE(HasReaderForName("x.wmf"));
  EXPECT_TRUE(HasReaderForName("x.EMF"));
  EXPECT_EQ(CountImagesInFile(dir.file("a.wmf")), 1);
  for (const char* name : {"a.wmf", "b.emf", "emf-named.wmf"}) {
    SCOPED_TRACE(name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFromFile(dir.file(name));
    EXPECT_FALSE(io.Aborting) << io.LastError;
    EXPECT_FALSE(bitmap.IsEmpty());
    EXPECT_EQ(io.Params.FileName, dir.file(name));
  }
}

TEST(Metafile, HostileCountsAndSizesAreRefusedQuickly) {
  RegisterBuiltinCodecs();
  using Clock = std::chrono::steady_clock;
  struct Hostile {
    const char* name;
    std::vector<uint8_t> bytes;
    int type;
    bool fails;  // the load must fail (otherwise it must only survive)
  };
  std::vector<Hostile> cases;
  {
    // A polygon that claims 65535 points in a six-word record: skipped.
    Wmf m;
    m.w.Record(0x0324, {-1, 1, 2});
    m.w.Rectangle(0, 0, 10, 10);
    cases.push_back({"wmf_polygon_count", m.w.Finish(), ioWMF, false});
  }
  {
    // A record whose length runs past the end of the file.
    auto bytes = Wmf().w.Finish();
    bytes.resize(bytes.size() - 6);
    ByteBuilder b;
    b.bytes(bytes).u32(0x7FFFFFFF).i16(0x041B).i16(0);
    cases.push_back({"wmf_record_past_the_end", b.data, ioWMF, true});
  }
  {
    // A bounding box of 32767 units at one unit per inch: three million pixels a side.
    WmfWriter w(0, 0, 32767, 32767, 1);
    w.Rectangle(0, 0, 32767, 32767);
    cases.push_back({"wmf_huge_box", w.Finish(), ioWMF, false});
  }
  {
    // Object indices far beyond the table, and a font a million units high.
    Wmf m;
    m.w.Select(60000);
    m.w.Record(0x01F0, {60000});
    m.w.Select(m.w.Font(32000, "Sans"));
    m.w.SetWindowExt(1, 1);
    m.w.TextOut(0, 0, std::string(2000, 'W'));
    cases.push_back({"wmf_wild_indices_and_font", m.w.Finish(), ioWMF, false});
  }
  {
    // Poly-polygons whose counts are larger than the record.
    Emf m;
    m.e.Record(8, {0, 0, 0, 0, -1, -1, 5, 5});
    m.e.Record(91, {0, 0, 0, 0, 2, 1000000, 500000, 500000});
    m.e.Rectangle(0, 0, 10, 10);
    cases.push_back({"emf_polypolygon_counts", m.e.Finish(), ioEMF, false});
  }
  {
    // A bitmap whose header and bits lie outside the record, and one claiming 2^30 pixels.
    Emf m;
    m.e.Record(81, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1000000, 40, 1000040, 4, 0, 0x00CC0020, 10, 10});
    ByteBuilder dib;
    dib.i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(32768).i32(32768);
    dib.u32(80 + 0).u32(40).u32(80 + 40).u32(4).u32(0).u32(0x00CC0020).i32(10).i32(10);
    dib.u32(40).i32(32768).i32(32768).i16(1).i16(8).u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0x00000001);
    m.e.Record(81, dib.data);
    cases.push_back({"emf_bitmap_outside_and_huge", m.e.Finish(), ioEMF, false});
  }
  {
    // Saving the state a hundred thousand times, never restoring.
    Emf m;
    for (int i = 0; i < 100000; ++i) m.e.SaveDc();
    m.e.Rectangle(0, 0, 10, 10);
    cases.push_back({"emf_save_flood", m.e.Finish(), ioEMF, false});
  }
  {
    // A frame of ten kilometres; a world transform of 1e30; a zero window extent.
    EmfWriter e(1000000000, 1000000000, 10, 10);
    e.WorldTransform(1e30f, 0, 0, 1e30f, 0, 0);
    e.SetMapMode(8);
    e.SetWindowExt(0, 0);
    e.Rectangle(0, 0, 10, 10);
    cases.push_back({"emf_huge_frame_and_transforms", e.Finish(), ioEMF, false});
  }
  {
    // A gradient of two billion shapes in a record of none, in an unknown mode and a known one.
    Emf m;
    m.e.Record(118, {0, 0, 0, 0, 0, int32_t(0x80000001), 255});
    m.e.Record(118, {0, 0, 0, 0, 0, int32_t(0x80000001), 2});
    m.e.Rectangle(0, 0, 10, 10);
    cases.push_back({"emf_gradient_count", m.e.Finish(), ioEMF, false});
  }
  {
    // A record length that is not even the record header.
    Emf m;
    m.e.Rectangle(0, 0, 10, 10);
    auto bytes = m.e.Finish();
    bytes.resize(bytes.size() - 20);
    ByteBuilder b;
    b.bytes(bytes).u32(43).u32(4);
    cases.push_back({"emf_short_record", b.data, ioEMF, true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSeed(c.name, c.bytes);
    const auto start = Clock::now();
    const Rendered r = Render(c.bytes, c.type);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 3.0);
    if (c.fails) EXPECT_TRUE(r.aborting);
    else EXPECT_FALSE(r.aborting) << r.error;
    EXPECT_LE(int64_t{r.width()} * r.height(), int64_t{1} << 26);
  }
}
