// The TIFF writer: every compression with every kind of image, read back by us and by
// libtiff; the layout rules (strips, samples, predictor, fallbacks); metadata; pages
// added to a file; and files made by libtiff's tiffcp read by us.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "codecs/io/pixel_convert.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_glue.h"
#include "tests/codecs/tiff/tiff_test_util.h"

using namespace px;
using namespace px::test;

namespace {

// Builds test images of eight kinds, saves them through the registered TIFF codec under chosen
// parameters, and checks each file three ways: decoding it back with our reader, reading single
// tags out of tiffdump's text, and comparing pixels with what libtiff's tools make of the same
// file. MakeImage fills a bitmap and sets the parameters a reader of that kind of file would
// report. Save captures the abort flag, the error and the parameters the writer settled on, and
// the tests assert on those. Tests that need libtiff tools, or the optional LZW, JPEG or metadata
// modules, skip or move on when these are absent.
enum class Kind { Bilevel, Gray, Palette4, Palette8, Rgb, Rgba, Rgb48, Cmyk };
const char* Name(Kind k) {
  // Indexed by the enum's value, so the order here must match the order in which Kind declares its
  // members.
  static const char* names[] = {"bilevel", "gray", "palette4", "palette8", "rgb", "rgba", "rgb48", "cmyk"};
  return names[static_cast<int>(k)];
}

// A test image of each kind, with the parameters a reader of such a file would leave.
TPxBitmap MakeImage(Kind kind, int w, int h, TIOParamsVals& p) {
  // Only Gray, Rgb and Rgba are built from this pattern; the other kinds fill their own pixels.
  TPxBitmap rgb = MakePattern(w, h);
  TPxBitmap out;
  switch (kind) {
    case Kind::Bilevel:
      out.Allocate(w, h, px1g);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.SetBit(x, y, !((x / 7 + y / 5) % 3 == 0 || x == 0 || x == w - 1 || y == h / 2));
      p.BitsPerSample = p.SamplesPerPixel = 1;
      break;
    case Kind::Gray:
      ConvertPixelFormat(rgb, out, px8g);
      p.BitsPerSample = 8;
      p.SamplesPerPixel = 1;
      break;
    case Kind::Palette4:
    case Kind::Palette8: {
      // The blue value 255 - c is different for each c, so the image holds at most `colors`
      // distinct RGB values. The bitmap stays 24-bit, so the writer has to find these colours
      // itself to honour the 4- or 8-bit single-sample request. At 61 x 37 the index reaches only
      // 20 + 63 = 83.
      const int colors = kind == Kind::Palette4 ? 16 : 200;
      out.Allocate(w, h, px24RGB);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int c = (x / 3 + y / 4 * 7) % colors;
          uint8_t* px = out.Scanline(y) + 3 * x;
          px[0] = static_cast<uint8_t>(c * 37);
          px[1] = static_cast<uint8_t>(c * 11 + 40);
          px[2] = static_cast<uint8_t>(255 - c);
        }
      p.BitsPerSample = kind == Kind::Palette4 ? 4 : 8;
      p.SamplesPerPixel = 1;
      break;
    }
    case Kind::Rgb:
      out = rgb;
      break;
    case Kind::Rgba: {
      out = rgb;
      // The alpha varies from pixel to pixel rather than being opaque. Per a later test, opaque
      // alpha is written as plain three-sample RGB.
      auto& a = out.EnsureAlpha();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a.Scanline(y)[x] = static_cast<uint8_t>((x * 5 + y) % 256);
      break;
    }
    case Kind::Rgb48:
      out.Allocate(w, h, pxRGB48);
      for (int y = 0; y < h; ++y) {
        auto* r = reinterpret_cast<uint16_t*>(out.Scanline(y));
        for (int x = 0; x < w; ++x) {
          // At the widest test width of 61 columns the red sample reaches 60 * 1000 + 36 = 60036
          // and blue falls to 47535, so none of the samples wrap around.
          r[3 * x] = static_cast<uint16_t>(x * 1000 + y);
          r[3 * x + 1] = static_cast<uint16_t>(y * 700);
          r[3 * x + 2] = static_cast<uint16_t>(65535 - x * 300);
        }
      }
      p.BitsPerSample = 16;
      break;
    case Kind::Cmyk:
      out.Allocate(w, h, pxCMYK);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* c = out.Scanline(y) + 4 * x;
          c[0] = static_cast<uint8_t>(x * 3);
          c[1] = static_cast<uint8_t>(y * 5);
          c[2] = static_cast<uint8_t>(255 - x);
          // The black channel stays in 200..255, which keeps the colour conversion checks away
          // from pure black.
          c[3] = static_cast<uint8_t>(200 + (x + y) % 56);
        }
      p.SamplesPerPixel = 4;
      break;
  }
  return out;
}

// The result of one save: where the file went, and the TImageIO state that the writer left behind.
struct Saved {
  std::string path;
  bool aborted = false;
  std::string error;
  TIOParamsVals params;
};

// Nothing is asserted here; each caller checks `aborted`. Params is read back after saving because
// the writer records its choices there, for example SamplesPerPixel and TIFF_PhotometIntepret.
Saved Save(const TempDir& dir, const std::string& name, TPxBitmap& bitmap, const TIOParamsVals& params) {
  SetUpTiffCodec();
  TImageIO io(&bitmap);
  io.Params = params;
  Saved s;
  s.path = dir.file(name);
  io.SaveToFile(s.path);
  s.aborted = io.Aborting;
  s.error = io.LastError;
  s.params = io.Params;
  return s;
}

// tiffdump's value of a tag: the text inside <...>, empty when the tag is absent.
std::string DumpTag(const std::string& path, int tag) {
  const std::string dump = RunCommand("tiffdump " + ShellQuote(path) + " 2>&1");
  // Matches a tiffdump entry such as "(259) SHORT (3) 1<4>" and returns the text inside the angle
  // brackets, which may be several space-separated values. regex_search stops at the first match,
  // so only the first directory's copy of a tag is seen.
  const std::regex re("\\(" + std::to_string(tag) + "\\) [A-Z0-9]+ \\(\\d+\\) (\\d+)<([^>]*)>");
  std::smatch m;
  return std::regex_search(dump, m, re) ? m[2].str() : "";
}
int DumpCount(const std::string& path, int tag) {
  const std::string dump = RunCommand("tiffdump " + ShellQuote(path) + " 2>&1");
  // Same pattern as DumpTag, but it returns the count that comes before '<'. The strip tests use
  // this to count StripOffsets and StripByteCounts entries. It returns 0 when the tag is absent.
  const std::regex re("\\(" + std::to_string(tag) + "\\) [A-Z0-9]+ \\(\\d+\\) (\\d+)<");
  std::smatch m;
  return std::regex_search(dump, m, re) ? std::stoi(m[1].str()) : 0;
}

}  // namespace

// Tries every TIFF_Compression value from 0 to 10 on every kind of image. Values whose coder is
// not built are skipped rather than failed.
TEST(TiffWriter, EveryCompressionRoundTripsEveryKindOfImage) {
  TempDir dir;
  const bool tools = HaveTiffTools();
  const Kind kinds[] = {Kind::Bilevel, Kind::Gray, Kind::Palette4, Kind::Palette8, Kind::Rgb, Kind::Rgba, Kind::Rgb48, Kind::Cmyk};
  for (int compression = 0; compression <= 10; ++compression) {
    if (compression == 5 && !HaveLzw()) continue;
    const bool jpeg = compression == 6 || compression == 7;
    if (jpeg && !tiff::JpegAvailable()) continue;
    for (Kind kind : kinds) {
      SCOPED_TRACE(std::string(Name(kind)) + ", TIFF_Compression " + std::to_string(compression));
      TIOParamsVals params;
      params.TIFF_Compression = compression;
      TPxBitmap image = MakeImage(kind, 61, 37, params);
      // The reference is taken from the image as it was built, before Save hands the bitmap to the
      // writer.
      const RgbaImage source = ToRgba(image);
      const Saved saved = Save(dir, std::string(Name(kind)) + std::to_string(compression) + ".tif", image, params);
      ASSERT_FALSE(saved.aborted) << saved.error;

      Decoded back = DecodeTiff(saved.path);
      ASSERT_FALSE(back.aborted) << back.error;
      // Bilevel images asked for JPEG are exact because the writer falls back to uncompressed for
      // them, as CompressionFallsBackWhereItCannotApply checks.
      const bool lossy = jpeg && kind != Kind::Bilevel;
      RgbaImage ours = ToRgba(back.bitmap);
      if (lossy) {
        // A small busy pattern at quality 80 with 2 x 2 chroma: visibly close.
        EXPECT_LE(MeanDifference(ours, source), 14.0);
      } else {
        // CMYK goes through a colour conversion; alpha must survive.
        EXPECT_LE(MaxDifference(ours, source, true), kind == Kind::Cmyk ? 2 : 0);
      }
      if (!tools) continue;
      // libtiff's old-style JPEG decoder stops short of a last block of fewer than 16
      // rows ("fractional scanline"), whoever wrote the file.
      if (compression != 6) EXPECT_TRUE(LibtiffReadsAllData(saved.path)) << TiffInfo(saved.path);
      // An empty result means the tiffcp or tiff2rgba step failed. The assertion prints tiffinfo's
      // text to help diagnose it.
      RgbaImage ref = LibtiffColour(saved.path);
      ASSERT_FALSE(ref.empty()) << TiffInfo(saved.path);
      // The libtiff rendering is compared as colour multiplied by alpha on an opaque result, so
      // our RGBA is flattened the same way first.
      if (kind == Kind::Rgba) ours = Premultiplied(ours);
      // libtiff's old-style JPEG decoder upsamples and converts colour by itself.
      if (lossy) EXPECT_LE(MeanDifference(ours, ref), compression == 6 ? 12.0 : 1.0);
      // 16-bit samples: libtiff rounds to 8 bits, we take the high byte.
      else EXPECT_LE(MaxDifference(ours, ref), kind == Kind::Cmyk ? 2 : (kind == Kind::Rgba || kind == Kind::Rgb48 ? 1 : 0));
    }
  }
}

TEST(TiffWriter, CompressionFallsBackWhereItCannotApply) {
  if (!HaveTiffTools()) GTEST_SKIP() << "tiffdump missing";
  TempDir dir;
  struct Case {
    const char* what;
    Kind kind;
    int compression;
    const char* tag;
    const char* photometric;
    int readBack;
  };
  // Each case gives the requested compression, the Compression (259) and PhotometricInterpretation
  // (262) values expected in the file, and what our reader reports back. Fax-coded bilevel files
  // are written as WhiteIsZero (0), while bilevel data that falls back to no compression is
  // written as BlackIsZero (1). Deflate requested as 10 reads back as 9.
  const Case cases[] = {
      {"gray asked for Group 4 is written uncompressed", Kind::Gray, 4, "1", "1", 0},
      {"bilevel with Group 4", Kind::Bilevel, 4, "4", "0", 4},
      {"bilevel with modified Huffman", Kind::Bilevel, 1, "2", "0", 1},
      {"bilevel with Group 3 2-D", Kind::Bilevel, 3, "3", "0", 3},
      {"Deflate is written as the ZIP tag", Kind::Rgb, 10, "32946", "2", 9},
      {"bilevel asked for JPEG stays bilevel", Kind::Bilevel, 7, "1", "1", 0},
      {"an unknown value is uncompressed", Kind::Rgb, 42, "1", "2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParamsVals params;
    params.TIFF_Compression = c.compression;
    TPxBitmap image = MakeImage(c.kind, 40, 30, params);
    // Every case writes to the same name, so each save replaces the previous file.
    const Saved saved = Save(dir, "f.tif", image, params);
    ASSERT_FALSE(saved.aborted) << saved.error;
    EXPECT_EQ(DumpTag(saved.path, 259), c.tag);
    EXPECT_EQ(DumpTag(saved.path, 262), c.photometric);
    EXPECT_EQ(DecodeTiff(saved.path).params.TIFF_Compression, c.readBack);
  }
  // T4Options says 2-D only for 2-D data; Group 4 has T6Options.
  TIOParamsVals params;
  params.TIFF_Compression = 3;
  TPxBitmap image = MakeImage(Kind::Bilevel, 40, 30, params);
  EXPECT_EQ(DumpTag(Save(dir, "g3.tif", image, params).path, 292), "1");
  // The bitmap and its parameters from the Group 3 save are reused, so only the compression
  // changes between the two files.
  params.TIFF_Compression = 4;
  const std::string g4 = Save(dir, "g4.tif", image, params).path;
  EXPECT_EQ(DumpTag(g4, 293), "0");
  EXPECT_EQ(DumpTag(g4, 292), "");
}

TEST(TiffWriter, AlphaIsAnUnassociatedFourthSampleWithoutPredictor) {
  if (!HaveLzw() || !HaveTiffTools()) GTEST_SKIP() << "LZW coder or libtiff tools missing";
  TempDir dir;
  // LZW is included on purpose: for plain RGB, LZW brings a Predictor tag (see b.tif below), but
  // with varying alpha it must not.
  for (int compression : {0, 5, 8, 9}) {
    SCOPED_TRACE(compression);
    TIOParamsVals params;
    params.TIFF_Compression = compression;
    TPxBitmap image = MakeImage(Kind::Rgba, 50, 20, params);
    const Saved saved = Save(dir, "a.tif", image, params);
    EXPECT_EQ(DumpTag(saved.path, 277), "4");
    // Unassociated: the colour is not premultiplied, so other readers must not divide it.
    EXPECT_EQ(DumpTag(saved.path, 338), "2");
    EXPECT_EQ(DumpTag(saved.path, 317), "");
    EXPECT_EQ(saved.params.SamplesPerPixel, 4);
  }
  // Opaque alpha and plain RGB with LZW: three samples and the predictor.
  TIOParamsVals params;
  params.TIFF_Compression = 5;
  TPxBitmap image = MakeImage(Kind::Rgb, 50, 20, params);
  image.EnsureAlpha();
  const Saved saved = Save(dir, "b.tif", image, params);
  EXPECT_EQ(DumpTag(saved.path, 277), "3");
  // Predictor 2 is horizontal differencing, which the writer adds for LZW when only three samples
  // are written.
  EXPECT_EQ(DumpTag(saved.path, 317), "2");
  EXPECT_EQ(DumpTag(saved.path, 338), "");
}

TEST(TiffWriter, StripsOfAboutHalfAMegabyte) {
  if (!HaveTiffTools()) GTEST_SKIP() << "tiffdump missing";
  TempDir dir;
  struct Case {
    int height;
    int compression;
    const char* rowsPerStrip;
    int strips;
  };
  // 1000 pixels of RGB: 3000 bytes a row.
  for (const Case& c : {Case{1000, 0, "200", 5}, Case{1001, 0, "200", 6}, Case{1000, 9, "1000", 1}, Case{100, 0, "100", 1}}) {
    SCOPED_TRACE(std::to_string(c.height) + " rows, compression " + std::to_string(c.compression));
    TIOParamsVals params;
    params.TIFF_Compression = c.compression;
    TPxBitmap image = MakeImage(Kind::Rgb, 1000, c.height, params);
    const Saved saved = Save(dir, "s.tif", image, params);
    EXPECT_EQ(DumpTag(saved.path, 278), c.rowsPerStrip);
    // StripOffsets (273) and StripByteCounts (279) must each have one entry per strip.
    EXPECT_EQ(DumpCount(saved.path, 273), c.strips);
    EXPECT_EQ(DumpCount(saved.path, 279), c.strips);
    EXPECT_TRUE(LibtiffReadsAllData(saved.path));
  }
}

TEST(TiffWriter, TwoColourImagesKeepTheirLightColourWhite) {
  // A white page with dark marks: whichever colour comes first, white stays white.
  TempDir dir;
  for (bool darkFirst : {false, true}) {
    SCOPED_TRACE(darkFirst ? "dark pixel first" : "light pixel first");
    TPxBitmap page;
    page.Allocate(40, 20, px24RGB);
    // Fills every byte with 250, making a near-white page. Row 10, columns 10 to 29, is then
    // darkened to 20.
    std::memset(page.Scanline(0), 250, page.SizeBytes());
    for (int x = 10; x < 30; ++x) std::memset(page.Scanline(10) + 3 * x, 20, 3);
    // With this, the very first pixel the writer meets is the dark colour, which must not decide
    // which colour becomes white.
    if (darkFirst) std::memset(page.Scanline(0), 20, 3);
    TIOParamsVals params;
    params.BitsPerSample = params.SamplesPerPixel = 1;
    params.TIFF_Compression = 4;
    const Saved saved = Save(dir, "p.tif", page, params);
    Decoded back = DecodeTiff(saved.path);
    ASSERT_EQ(back.bitmap.PixelFormat(), px1g);
    // In a px1g bitmap a set bit is read here as white.
    EXPECT_TRUE(back.bitmap.GetBit(5, 5)) << "the page is white";
    EXPECT_FALSE(back.bitmap.GetBit(15, 10)) << "the marks are black";
  }
  // A single colour on a fax page: white when light, black when dark.
  for (uint8_t level : {uint8_t{240}, uint8_t{10}}) {
    TPxBitmap plain;
    plain.Allocate(9, 3, px24RGB);
    std::memset(plain.Scanline(0), level, plain.SizeBytes());
    TIOParamsVals params;
    params.BitsPerSample = params.SamplesPerPixel = 1;
    params.TIFF_Compression = 4;
    Decoded back = DecodeTiff(Save(dir, "one.tif", plain, params).path);
    ASSERT_EQ(back.bitmap.PixelFormat(), px1g);
    // A page of a single grey level comes out white above 128: 240 gives white and 10 gives black.
    EXPECT_EQ(back.bitmap.GetBit(4, 1), level > 128);
  }
}

TEST(TiffWriter, TwoColoursOtherThanBlackAndWhiteKeepThem) {
  // Without fax coding a bilevel request does not turn colours into black and white: they
  // go into a small palette (or gray levels), which every reader takes.
  TempDir dir;
  struct Case {
    TRGB a, b;
    int photometric;
  } cases[] = {{RGBColor(0, 0, 139), RGBColor(255, 255, 0), 3}, {RGBColor(20, 20, 20), RGBColor(250, 250, 250), 1}};
  for (const Case& c : cases) {
    TPxBitmap page;
    ASSERT_TRUE(page.Allocate(23, 9, px24RGB));
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 23; ++x) {
        // Colour a goes where (x + y) % 3 is non-zero, so it fills about two thirds of the page
        // and b fills the rest.
        const TRGB v = (x + y) % 3 ? c.a : c.b;
        uint8_t* p = page.Scanline(y) + 3 * x;
        // px24RGB keeps each pixel's bytes in blue, green, red order.
        p[0] = v.b, p[1] = v.g, p[2] = v.r;
      }
    TIOParamsVals params;
    params.BitsPerSample = params.SamplesPerPixel = 1;
    // TIFF_Compression is left at its default, so no fax coder applies and the two colours must be
    // kept as they are.
    const Saved saved = Save(dir, "two.tif", page, params);
    ASSERT_FALSE(saved.aborted) << saved.error;
    EXPECT_EQ(saved.params.TIFF_PhotometIntepret, c.photometric);
    Decoded back = DecodeTiff(saved.path);
    EXPECT_EQ(MaxDifference(ToRgba(back.bitmap), ToRgba(page)), 0);
    if (HaveTiffTools()) EXPECT_EQ(MaxDifference(LibtiffColour(saved.path), ToRgba(page)), 0);
  }
}

TEST(TiffWriter, FaxFillOrderAndLibtiffAgree) {
  if (!HaveTiffTools()) GTEST_SKIP() << "libtiff tools missing";
  TempDir dir;
  for (int compression : {1, 2, 3, 4}) {
    SCOPED_TRACE(compression);
    TIOParamsVals params;
    params.TIFF_Compression = compression;
    params.TIFF_FillOrder = 2;
    // The middle row is cleared across all 3000 columns. That gives the run longer than 2560 which
    // the comment mentions.
    TPxBitmap image = MakeImage(Kind::Bilevel, 3000, 40, params);  // runs longer than 2560
    const Saved saved = Save(dir, "fax.tif", image, params);
    // FillOrder (266) must record the reversed bit order that was asked for, and both readers must
    // still recover every pixel.
    EXPECT_EQ(DumpTag(saved.path, 266), "2");
    EXPECT_EQ(MaxDifference(LibtiffColour(saved.path), ToRgba(image)), 0);
    EXPECT_EQ(MaxDifference(ToRgba(DecodeTiff(saved.path).bitmap), ToRgba(image)), 0);
  }
}

TEST(TiffWriter, DescriptiveFieldsRoundTrip) {
  TempDir dir;
  TIOParamsVals params;
  TPxBitmap image = MakeImage(Kind::Rgb, 20, 10, params);
  params.TIFF_DocumentName = "scan 7";
  params.TIFF_ImageDescription = "a test pattern";
  params.TIFF_PageName = "front";
  params.TIFF_PageNumber = 2;
  params.TIFF_PageCount = 5;
  params.DpiX = 150;
  params.DpiY = 200;
  params.TIFF_XPos = 3;
  params.TIFF_YPos = 4;
  params.XMP_Info = "<x:xmpmeta/>";
  params.InputICC.data.assign(200, 7);
  std::memcpy(params.InputICC.data.data() + 16, "RGB ", 4);  // a profile of the samples' space
  const Saved saved = Save(dir, "m.tif", image, params);
  const TIOParamsVals p = DecodeTiff(saved.path).params;
  EXPECT_EQ(p.TIFF_DocumentName, "scan 7");
  EXPECT_EQ(p.TIFF_ImageDescription, "a test pattern");
  EXPECT_EQ(p.TIFF_PageName, "front");
  EXPECT_EQ(p.TIFF_PageNumber, 2);
  EXPECT_EQ(p.TIFF_PageCount, 5);
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 200);
  EXPECT_EQ(p.TIFF_XPos, 3);
  EXPECT_EQ(p.TIFF_YPos, 4);
  EXPECT_EQ(p.XMP_Info, "<x:xmpmeta/>");
  EXPECT_EQ(p.InputICC.data, params.InputICC.data);
  // Resolution in centimetres reads as inches.
  const std::vector<uint8_t> px(4, 0);
  // XResolution 100/1 and YResolution 40/1 pixels per centimetre, with ResolutionUnit 3
  // (centimetre). 100 * 2.54 = 254 dpi, and 40 * 2.54 = 101.6, which rounds to 102.
  Decoded cm = DecodeTiffBytes(GrayTiff(2, 2, px, {{282, 5, {100}}, {283, 5, {40}}, {296, 3, {3}}}).bytes);
  EXPECT_EQ(cm.params.DpiX, 254);
  EXPECT_EQ(cm.params.DpiY, 102);
}

TEST(TiffWriter, ExifGpsAndIptcRoundTrip) {
  if (!tiff::MetadataAvailable()) GTEST_SKIP() << "metadata module not built";
  TempDir dir;
  TIOParamsVals params;
  TPxBitmap image = MakeImage(Kind::Rgb, 20, 10, params);
  params.EXIF_HasExif = true;
  params.EXIF_Make = "Maker";
  params.EXIF_Model = "Model 1";
  params.EXIF_DateTimeOriginal = "2024:01:02 03:04:05";
  params.EXIF_ExposureTime = 0.01;
  params.EXIF_GPSLatitudeRef = "N";
  params.EXIF_GPSLatitudeDegrees = 48;
  params.EXIF_GPSLatitudeMinutes = 7;
  params.EXIF_GPSLatitudeSeconds = 30;
  params.IPTC_Info.records.push_back({2, 5, {'T', 'i', 't', 'l', 'e'}});
  const Saved saved = Save(dir, "e.tif", image, params);
  ASSERT_FALSE(saved.aborted) << saved.error;
  const TIOParamsVals p = DecodeTiff(saved.path).params;
  EXPECT_TRUE(p.EXIF_HasExif);
  EXPECT_EQ(p.EXIF_Make, "Maker");
  EXPECT_EQ(p.EXIF_Model, "Model 1");
  EXPECT_EQ(p.EXIF_DateTimeOriginal, "2024:01:02 03:04:05");
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 0.01);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef, "N");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, 48);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds, 30);
  ASSERT_EQ(p.IPTC_Info.records.size(), 1u);
  EXPECT_EQ(p.IPTC_Info.records[0].data, params.IPTC_Info.records[0].data);
  if (HaveTiffTools()) {
    // This checks that libtiff finds the EXIF Make field, not just our own reader.
    EXPECT_NE(TiffInfo(saved.path).find("Make: Maker"), std::string::npos);
    EXPECT_TRUE(LibtiffReadsAllData(saved.path));
  }
}

TEST(TiffWriter, PagesAreAddedWhereTheIndexSays) {
  TempDir dir;
  const std::string path = dir.file("book.tif");
  SetUpTiffCodec();
  // Page k is a flat gray of level 40 k; the third goes in front.
  auto page = [](int level) {
    TPxBitmap b;
    // Each page's width is 30 + level / 40, giving widths 31, 32 and 33, so every page also
    // differs in size.
    b.Allocate(30 + level / 40, 20, px8g);
    std::memset(b.Scanline(0), level, b.SizeBytes());
    return b;
  };
  auto add = [&](int level, int index) {
    TPxBitmap b = page(level);
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.TIFF_ImageIndex = index;
    TPxProgress progress(nullptr, nullptr);
    // A negative index starts a fresh file. Otherwise the file is opened for reading and writing,
    // and the final true asks WriteTiffStream to add a page. The tests expect the return value to
    // be the page count after the write, and 0 on refusal.
    if (index < 0) {
      TPxFileStream f(path, TPxFileStream::Mode::Create);
      return WriteTiffStream(f, b, params, progress);
    }
    TPxFileStream f(path, TPxFileStream::Mode::ReadWrite);
    return WriteTiffStream(f, b, params, progress, true);
  };
  EXPECT_EQ(add(40, -1), 1);
  // Index 99 is past the end, so the page goes last. Index 0 then puts level 120 in front, giving
  // the order 120, 40, 80.
  EXPECT_EQ(add(80, 99), 2);
  EXPECT_EQ(add(120, 0), 3);
  EXPECT_EQ(CountImagesInFile(path), 3);
  // Static because DecodeTiff takes a plain function pointer. A lambda that captures nothing can
  // convert to one and still read a static variable.
  static int index;
  const int expected[] = {120, 40, 80};
  for (index = 0; index < 3; ++index) {
    Decoded d = DecodeTiff(path, [](TImageIO& io) { io.Params.TIFF_ImageIndex = index; });
    ASSERT_FALSE(d.aborted) << d.error;
    EXPECT_EQ(d.bitmap.Scanline(5)[5], expected[index]) << "page " << index;
  }
  if (HaveTiffTools()) {
    EXPECT_EQ(RunCommand("tiffinfo " + ShellQuote(path) + " 2>&1 | grep -c 'TIFF Directory'"), "3\n");
    EXPECT_TRUE(LibtiffReadsAllData(path));
  }
  // A big-endian file is refused and stays as it was.
  const std::string be = TestData("tiff/image-tiff-seq/seq-1c-8b-bigendian-20f3db0c.tiff").string();
  const std::string copy = dir.file("be.tif");
  WriteFile(copy, ReadFile(be));
  TPxBitmap b = page(40);
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  {
    TPxFileStream f(copy, TPxFileStream::Mode::ReadWrite);
    EXPECT_EQ(WriteTiffStream(f, b, params, progress, true), 0);
  }
  // A refused append reports itself through the progress object's abort flag as well as by
  // returning 0.
  EXPECT_TRUE(aborting);
  EXPECT_EQ(ReadFile(copy), ReadFile(be));
}

TEST(TiffWriter, FilesMadeByTiffcpReadLikeLibtiffReadsThem) {
  if (!HaveTiffTools()) GTEST_SKIP() << "libtiff tools missing";
  TempDir dir;
  TIOParamsVals colourParams, faxParams;
  TPxBitmap colour = MakeImage(Kind::Rgb, 300, 211, colourParams);
  TPxBitmap fax = MakeImage(Kind::Bilevel, 1728, 120, faxParams);
  // Both sources are saved with default parameters. tiffcp then recodes them into the strip, tile,
  // plane, predictor, JPEG and fax variants listed below.
  const std::string colourSrc = Save(dir, "colour.tif", colour, colourParams).path;
  const std::string faxSrc = Save(dir, "fax.tif", fax, faxParams).path;
  struct Case {
    const char* options;
    bool bilevel;
  };
  const Case cases[] = {
      {"-c lzw", false}, {"-c lzw:2", false}, {"-c packbits", false}, {"-c zip", false}, {"-c zip:2", false},
      {"-c jpeg -r 16", false}, {"-c jpeg:r -r 32", false}, {"-c jpeg -t -w 64 -l 64", false}, {"-c lzw -t -w 128 -l 64", false},
      {"-c none -p separate", false}, {"-c lzw -p separate", false}, {"-c g3", true}, {"-c g3:2d", true},
      {"-c g3:2d:fill", true}, {"-c g4", true}, {"-c g4 -f lsb2msb", true}, {"-c g4 -t -w 256 -l 64", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Cases that need a coder that was not built are skipped, matched by the option text.
    if (!HaveLzw() && std::string(c.options).find("lzw") != std::string::npos) continue;
    if (!tiff::JpegAvailable() && std::string(c.options).find("jpeg") != std::string::npos) continue;
    const std::string out = dir.file("cp.tif");
    int status = 0;
    RunCommand("tiffcp " + std::string(c.options) + " " + ShellQuote(c.bilevel ? faxSrc : colourSrc) + " " + ShellQuote(out) +
                   " 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    Decoded d = DecodeTiff(out);
    ASSERT_FALSE(d.aborted) << d.error;
    // The comparison is against libtiff's decoding of the same file, not against the source, so
    // even the JPEG variants must match exactly.
    EXPECT_EQ(MaxDifference(ToRgba(d.bitmap), LibtiffColour(out)), 0);
  }
  // Several pages in one file.
  const std::string book = dir.file("book.tif");
  RunCommand("tiffcp -c zip " + ShellQuote(colourSrc) + " " + ShellQuote(faxSrc) + " " + ShellQuote(colourSrc) + " " +
             ShellQuote(book));
  EXPECT_EQ(CountImagesInFile(book), 3);
  Decoded second = DecodeTiff(book, [](TImageIO& io) { io.Params.TIFF_ImageIndex = 1; });
  // The middle page is the fax image. Deflate is lossless, so it must equal the original exactly.
  EXPECT_EQ(MaxDifference(ToRgba(second.bitmap), ToRgba(fax)), 0);
}

TEST(TiffWriter, JpegColourSpaces) {
  if (!tiff::JpegAvailable()) GTEST_SKIP() << "JPEG module not built";
  TempDir dir;
  struct Case {
    int colourSpace;
    const char* photometric;
    const char* samples;
  };
  // 0 RGB, 1 gray, 2 YCbCr, 3 CMYK, 4 (YCbCrK) written as RGB.
  for (const Case& c : {Case{0, "2", "3"}, Case{1, "1", "1"}, Case{2, "6", "3"}, Case{3, "5", "4"}, Case{4, "2", "3"}}) {
    SCOPED_TRACE(c.colourSpace);
    TIOParamsVals params;
    params.TIFF_Compression = 7;
    params.TIFF_JPEGColorSpace = c.colourSpace;
    params.TIFF_JPEGQuality = 95;
    TPxBitmap image = MakeImage(Kind::Rgb, 64, 48, params);
    const Saved saved = Save(dir, "j.tif", image, params);
    ASSERT_FALSE(saved.aborted) << saved.error;
    Decoded back = DecodeTiff(saved.path);
    ASSERT_FALSE(back.aborted) << back.error;
    RgbaImage source = ToRgba(image);
    // The gray colour space discards colour, so the reference is made gray the same way before
    // comparing.
    if (c.colourSpace == 1) {
      TPxBitmap gray;
      ConvertPixelFormat(image, gray, px8g);
      source = ToRgba(gray);
    }
    EXPECT_LE(MeanDifference(ToRgba(back.bitmap), source), 8.0);
    if (!HaveTiffTools()) continue;
    EXPECT_EQ(DumpTag(saved.path, 262), c.photometric);
    EXPECT_EQ(DumpTag(saved.path, 277), c.samples);
    EXPECT_TRUE(LibtiffReadsAllData(saved.path));
    EXPECT_LE(MeanDifference(ToRgba(back.bitmap), LibtiffColour(saved.path)), 1.0);
  }
}
