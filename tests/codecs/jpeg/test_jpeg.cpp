// JPEG codec: the conformance files against libjpeg-turbo's djpeg and ImageMagick, EXIF
// orientation, scaling, metadata and markers, every writer option, broken input, and
// the memory API the TIFF codec uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "codecs/io/errors.h"
#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_memory.h"
#include "codecs/metadata/exif.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

// Constructing this static object registers the JPEG codec before any test runs.
struct Registered {
  Registered() { RegisterJpegCodec(); }
};
const Registered registered;

std::string Jpeg(const std::string& name) { return TestData("jpeg/" + name).string(); }

// The exit status is not checked. An empty or broken output is left to ParseNetpbm and the
// comparison.
RgbaImage Djpeg(const std::string& path) {
  int status = 0;
  const std::string out = RunCommand("djpeg -pnm " + ShellQuote(path) + " 2>/dev/null", &status);
  return ParseNetpbm(out);
}

// ImageMagick's decode converted to RGB (CMYK files included).
RgbaImage ImageMagickRgb(const std::string& path) {
  int status = 0;
  const std::string out =
      RunCommand("/usr/bin/convert " + ShellQuote(path) + " -colorspace sRGB -depth 8 ppm:- 2>/dev/null", &status);
  // Returns an empty image when convert fails, and callers then skip the comparison.
  return status == 0 ? ParseNetpbm(out) : RgbaImage{};
}

struct Loaded {
  TPxBitmap bitmap;
  // The bitmap is declared first, so it exists before io takes its address. Load returns the pair
  // in a unique_ptr, so that address never moves.
  TImageIO io{&bitmap};
};

std::unique_ptr<Loaded> Load(const std::string& path, const std::function<void(TImageIO&)>& setup = {}) {
  auto l = std::make_unique<Loaded>();
  // The setup callback runs before loading, so options set on io.Params affect the load.
  if (setup) setup(l->io);
  l->io.LoadFromFile(path);
  return l;
}

std::vector<uint8_t> SaveToMemory(TImageIO& io) {
  TPxMemoryStream out;
  io.SaveToStream(out, ioJPEG);
  return out.Buffer();
}

// Markers of a JPEG file in order (code, length), up to the first scan.
std::vector<std::pair<int, std::vector<uint8_t>>> FileMarkers(const std::vector<uint8_t>& f) {
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  // Starts after the 2-byte start-of-image marker.
  size_t at = 2;
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    const int code = f[at + 1];
    // The length is big-endian and counts its own 2 bytes. A segment at 2 with length 16 has its
    // payload at [6, 20), and the next marker is at 20.
    const size_t len = f[at + 2] << 8 | f[at + 3];
    // Stops at a segment that would run past the end. It also stops at a byte other than 0xFF, or
    // after the start-of-scan segment 0xDA.
    if (at + 2 + len > f.size()) break;
    out.emplace_back(code, std::vector<uint8_t>(f.begin() + at + 4, f.begin() + at + 2 + len));
    if (code == 0xDA) break;
    at += 2 + len;
  }
  return out;
}

}  // namespace

// Every decodable file of the suite gives libjpeg-turbo's own pixels (same library, so
// exactly; the CMYK file is checked against ImageMagick's conversion).
TEST(JpegRead, SuiteMatchesReferenceDecoders) {
  // The test is skipped, not failed, when djpeg is not installed.
  if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg missing";
  const char* files[] = {
      "libjpeg-turbo/testorig.jpg", "libjpeg-turbo/testimgint.jpg", "libjpeg-turbo/testimgari.jpg",
      "pillow/hopper.jpg", "pillow/hopper_gray.jpg", "pillow/hopper_16bit_qtables.jpg",
      "image-rs/progressive-3.jpg", "image-rs/progressive-cat.jpg", "image-rs/progressive-test.jpg",
      "image-rs/exif-xmp-metadata.jpg", "pillow/junk_jpeg_header.jpg", "pillow/jpeg_ff00_header.jpg",
      "pillow/pil_sample_rgb.jpg", "pillow/app13.jpg",
      "commons-imaging/img_F028c_small.jpg", "pillow/flower.jpg", "pillow/icc-after-SOF.jpg",
      "pillow/truncated_app14.jpg", "exif-orientation/Landscape_6.jpg",
  };
  for (const char* f : files) {
    SCOPED_TRACE(f);
    auto l = Load(Jpeg(f));
    ASSERT_FALSE(l->io.Aborting) << l->io.LastError;
    EXPECT_EQ(l->bitmap.PixelFormat(), px24RGB);
    // The reference decode uses the same library, so any difference at all fails.
    EXPECT_EQ(MaxDifference(ToRgba(l->bitmap), Djpeg(Jpeg(f))), 0);
  }
  // The IJG reference decode.
  auto orig = Load(Jpeg("libjpeg-turbo/testorig.jpg"));
  const auto ppm = ReadFile(Jpeg("libjpeg-turbo/testorig.ppm"));
  EXPECT_LE(MaxDifference(ToRgba(orig->bitmap), ParseNetpbm(std::string(ppm.begin(), ppm.end()))), 4);  // older upsampling

  auto cmyk = Load(Jpeg("pillow/pil_sample_cmyk.jpg"));
  ASSERT_FALSE(cmyk->io.Aborting);
  EXPECT_EQ(cmyk->io.Params.JPEG_ColorSpace, 4);  // Adobe transform 2: YCCK
  EXPECT_EQ(cmyk->io.Params.SamplesPerPixel, 4);
  const RgbaImage im = ImageMagickRgb(Jpeg("pillow/pil_sample_cmyk.jpg"));
  // The check runs only when convert produced an image.
  if (!im.empty()) {
    EXPECT_LE(MaxDifference(ToRgba(cmyk->bitmap), im), 2);
  }
}

TEST(JpegRead, GrayAndCmykKeepTheirFormatsInNativeMode) {
  struct Case {
    const char* file;
    bool native;
    TPxPixelFormat format;
    int colorSpace, samples;
  } cases[] = {
      {"pillow/hopper_gray.jpg", true, px8g, 1, 1},
      {"pillow/hopper_gray.jpg", false, px24RGB, 1, 1},
      {"pillow/pil_sample_cmyk.jpg", true, pxCMYK, 4, 4},
      {"pillow/pil_sample_cmyk.jpg", false, px24RGB, 4, 4},
      {"pillow/pil_sample_rgb.jpg", true, px24RGB, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.native ? " native" : ""));
    // NativePixelFormat keeps gray as px8g and CMYK as pxCMYK. Without it, every case below
    // becomes px24RGB, while the colour space and sample count are still reported.
    auto l = Load(Jpeg(c.file), [&](TImageIO& io) { io.NativePixelFormat = c.native; });
    ASSERT_FALSE(l->io.Aborting);
    EXPECT_EQ(l->bitmap.PixelFormat(), c.format);
    EXPECT_EQ(l->io.Params.JPEG_ColorSpace, c.colorSpace);
    EXPECT_EQ(l->io.Params.SamplesPerPixel, c.samples);
    EXPECT_EQ(l->io.Params.BitsPerSample, 8);
  }
  // Native CMYK converts to the same colours as the direct conversion.
  auto native = Load(Jpeg("pillow/pil_sample_cmyk.jpg"), [](TImageIO& io) { io.NativePixelFormat = true; });
  auto rgb = Load(Jpeg("pillow/pil_sample_cmyk.jpg"));
  // Converting the native CMYK bitmap gives exactly the colours of loading straight to RGB.
  EXPECT_EQ(MaxDifference(ToRgba(native->bitmap), ToRgba(rgb->bitmap)), 0);
}

TEST(JpegRead, ProgressiveFilesReportProgressiveCoding) {
  for (const auto& [file, progressive] : std::vector<std::pair<const char*, bool>>{
           {"image-rs/progressive-3.jpg", true}, {"pillow/hopper.jpg", false}}) {
    auto l = Load(Jpeg(file));
    EXPECT_EQ(l->io.Params.JPEG_Progressive, progressive) << file;
  }
}

// All eight orientations come out as the same upright picture.
TEST(JpegRead, ExifOrientationTurnsImagesUpright) {
  auto upright = Load(Jpeg("exif-orientation/Landscape_1.jpg"));
  const RgbaImage reference = ToRgba(upright->bitmap);
  // The tolerance below tells a turned picture from a re-encoded one.
  TPxBitmap mirrored = upright->bitmap;
  ASSERT_TRUE(ApplyExifOrientation(mirrored, 3));
  // Orientation 3 applied to the upright image gives a mean difference above 20. Re-encodings must
  // stay below 6, so the threshold tells a turned picture from a re-encoded one.
  ASSERT_GT(MeanDifference(ToRgba(mirrored), reference), 20.0);
  for (int n = 0; n <= 8; ++n) {
    SCOPED_TRACE(n);
    const std::string file = Jpeg("exif-orientation/Landscape_" + std::to_string(n) + ".jpg");
    // Landscape_0 through Landscape_8 are all loaded with turning enabled, and each must come out
    // 1800 x 1200.
    auto l = Load(file, [](TImageIO& io) { io.Params.JPEG_EnableAdjustOrientation = true; });
    ASSERT_FALSE(l->io.Aborting);
    EXPECT_EQ(l->bitmap.Width(), 1800);
    EXPECT_EQ(l->bitmap.Height(), 1200);
    EXPECT_EQ(l->io.Params.Width, 1800);
    // Different encodings of one picture: small differences, never a turned image.
    EXPECT_LT(MeanDifference(ToRgba(l->bitmap), reference), 6.0);
    EXPECT_EQ(l->io.Params.EXIF_Orientation, n == 0 ? 0 : 1);  // pixels upright: no second turn on save
  }
  // Without the switch the stored pixels come as they are, with the tag kept.
  auto stored = Load(Jpeg("exif-orientation/Landscape_6.jpg"));
  // Stored pixels of the orientation 6 file are 1200 wide, so without turning, the width shows
  // they were left as they are.
  EXPECT_EQ(stored->bitmap.Width(), 1200);
  EXPECT_EQ(stored->io.Params.EXIF_Orientation, 6);
  // The general switch works the same way; a 2 x 1 image with orientation 8 shows 1 x 2.
  auto rect = Load(Jpeg("pillow/orientation_rectangle.jpg"), [](TImageIO& io) { io.Params.EnableAdjustOrientation = true; });
  EXPECT_EQ(rect->bitmap.Width(), 1);
  EXPECT_EQ(rect->bitmap.Height(), 2);
  auto hopper = Load(Jpeg("pillow/hopper.jpg"));
  for (int n = 2; n <= 8; ++n) {
    auto l = Load(Jpeg("pillow/hopper_orientation_" + std::to_string(n) + ".jpg"),
                  [](TImageIO& io) { io.Params.JPEG_EnableAdjustOrientation = true; });
    // Turned versions of hopper must stay close to the plain file, within a mean difference of 7.
    EXPECT_LT(MeanDifference(ToRgba(l->bitmap), ToRgba(hopper->bitmap)), 7.0) << n;
  }
}

TEST(JpegRead, ScaleChoosesTheDivisor) {
  // A 1600 x 1200 source made by our writer.
  TPxBitmap big = MakePattern(1600, 1200);
  TImageIO writer(&big);
  const auto bytes = SaveToMemory(writer);
  struct Case {
    int scale, wantW, wantH, used, outW, outH;
  } cases[] = {
      {0, 200, 150, 8, 200, 150}, {0, 201, 150, 4, 400, 300}, {0, 0, 0, 1, 1600, 1200}, {0, 1600, 1200, 1, 1600, 1200},
      {1, 0, 0, 1, 1600, 1200},   {2, 0, 0, 2, 800, 600},     {3, 0, 0, 4, 400, 300},   {4, 0, 0, 8, 200, 150},
      {7, 0, 0, 1, 1600, 1200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.wantW) + "x" + std::to_string(c.wantH));
    TPxBitmap b;
    TImageIO io(&b);
    io.Params.JPEG_Scale = c.scale;
    io.Params.Width = c.wantW;
    io.Params.Height = c.wantH;
    TPxMemoryStream s = TPxMemoryStream::View(bytes);
    io.LoadFromStream(s);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.JPEG_Scale_Used, c.used);
    EXPECT_EQ(b.Width(), c.outW);
    EXPECT_EQ(b.Height(), c.outH);
    EXPECT_EQ(io.Params.Width, c.outW);
    // OriginalWidth stays the file's 1600 whatever divisor was used.
    EXPECT_EQ(io.Params.OriginalWidth, 1600);
  }
}

TEST(JpegRead, LeadingBytesAndResolution) {
  const auto jpeg = ReadFile(Jpeg("pillow/hopper.jpg"));
  // The loader accepts up to 149 leading bytes before the JPEG start, but not 150.
  for (const auto& [garbage, ok] : std::vector<std::pair<size_t, bool>>{{0, true}, {100, true}, {149, true}, {150, false}, {200, false}}) {
    std::vector<uint8_t> data(garbage, 0x20);
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    TPxBitmap b;
    TImageIO io(&b);
    TPxMemoryStream s = TPxMemoryStream::View(data);
    io.LoadStreamAs(s, ioJPEG);
    EXPECT_EQ(io.Aborting, !ok) << garbage;
    if (ok) {
      EXPECT_EQ(b.Width(), 128) << garbage;
    }
  }

  // JFIF density: unit 2 (per cm) 118 gives 299 dpi; unit 1 72 gives 72.
  TPxBitmap p = MakePattern(16, 16);
  TImageIO w(&p);
  w.Params.DpiX = w.Params.DpiY = 72;
  auto file = SaveToMemory(w);
  // Bytes 6 to 9 follow the start marker, the APP0 marker and its length. This checks that the
  // default writer produced a JFIF header.
  ASSERT_EQ(std::memcmp(file.data() + 6, "JFIF", 4), 0);
  auto readDpi = [](const std::vector<uint8_t>& f) {
    TPxBitmap b;
    TImageIO io(&b);
    TPxMemoryStream s = TPxMemoryStream::View(f);
    io.LoadStreamAs(s, ioJPEG);
    return std::make_pair(io.Params.DpiX, io.Params.DpiY);
  };
  EXPECT_EQ(readDpi(file), std::make_pair(72, 72));
  file[13] = 2;  // density unit
  // Both densities are set to 118 per cm. 118 x 2.54 = 299.72, and the expected 299 shows the
  // fraction is dropped.
  file[14] = 0, file[15] = 118, file[16] = 0, file[17] = 118;
  EXPECT_EQ(readDpi(file), std::make_pair(299, 299));

  // No JFIF (RGB coding writes the Adobe marker instead) and an EXIF resolution of 300.
  w.Params.JPEG_ColorSpace = 0;
  w.Params.EXIF_HasExif = true;
  w.Params.EXIF_XResolution = w.Params.EXIF_YResolution = 300;
  w.Params.EXIF_ResolutionUnit = 2;
  const auto rgb = SaveToMemory(w);
  ASSERT_NE(std::memcmp(rgb.data() + 6, "JFIF", 4), 0);
  // With no JFIF header, the EXIF resolution of 300 per inch is used.
  EXPECT_EQ(readDpi(rgb), std::make_pair(300, 300));
  w.Params.EXIF_XResolution = w.Params.EXIF_YResolution = 100;
  w.Params.EXIF_ResolutionUnit = 3;  // centimetres
  // 100 per cm x 2.54 gives 254 dpi.
  EXPECT_EQ(readDpi(SaveToMemory(w)), std::make_pair(254, 254));
}

TEST(JpegRead, MetadataFromMarkers) {
  auto flower = Load(Jpeg("pillow/flower.jpg"));
  const auto& p = flower->io.Params;
  EXPECT_TRUE(p.EXIF_HasExif);
  EXPECT_EQ(p.EXIF_Make, "Canon");
  EXPECT_EQ(p.EXIF_Model, "Canon PowerShot S40");
  EXPECT_EQ(p.EXIF_DateTime, "2003:12:14 12:01:44");
  EXPECT_EQ(p.EXIF_ExifVersion, "0220");
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 180.0);
  EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 21.3125);
  EXPECT_EQ(p.EXIF_Flash, 24);
  EXPECT_EQ(p.DpiX, 72);  // the JFIF density wins over the EXIF resolution
  ASSERT_TRUE(p.EXIF_Bitmap);  // the embedded thumbnail
  EXPECT_GT(p.EXIF_Bitmap->Width(), 0);

  auto f028 = Load(Jpeg("commons-imaging/img_F028c_small.jpg"));
  EXPECT_TRUE(f028->io.Params.InputICC.IsValid());
  EXPECT_NE(f028->io.Params.XMP_Info.find("<x:xmpmeta"), std::string::npos);
  // The file's own APP0 is not kept in the marker list.
  EXPECT_EQ(f028->io.Params.JPEG_Markers.IndexOf(0xE0), -1);  // the JFIF header is the writer's own

  auto ps = Load(Jpeg("pillow/photoshop-200dpi.jpg"));
  EXPECT_EQ(ps->io.Params.DpiX, 200);
  // The marker list keeps the 0xED segment from the file.
  EXPECT_GE(ps->io.Params.JPEG_Markers.IndexOf(0xED), 0);

  // Damaged EXIF blocks are ignored, the image still loads.
  for (const char* f : {"pillow/invalid-exif.jpg", "pillow/broken_exif_dpi.jpg", "pillow/jfif_unit_cm.jpg",
                        "pillow/multiple_exif.jpg", "pillow/exif-ifd-offset.jpg", "pillow/exif_gps.jpg"}) {
    auto l = Load(Jpeg(f));
    EXPECT_FALSE(l->io.Aborting) << f;
  }
  auto gps = Load(Jpeg("pillow/exif_gps.jpg"));
  // The GPS date text comes through as it is stored, even though it is not a valid date.
  EXPECT_EQ(gps->io.Params.EXIF_GPSDateStamp, "1999:99:99 99:99:99");
  EXPECT_EQ(gps->io.Params.EXIF_GPSAltitudeRef, 1);
}

TEST(JpegRead, ExifThumbnailInsteadOfTheImage) {
  for (bool general : {false, true}) {
    auto l = Load(Jpeg("commons-imaging/img_F028c_small.jpg"), [&](TImageIO& io) {
      (general ? io.Params.GetThumbnail : io.Params.JPEG_GetExifThumbnail) = true;
    });
    ASSERT_FALSE(l->io.Aborting);
    // Only checks that the width lies between 0 and 591.
    EXPECT_LT(l->bitmap.Width(), 591);
    EXPECT_GT(l->bitmap.Width(), 0);
  }
  // No thumbnail: the image itself, at the scale asked for.
  auto plain = Load(Jpeg("pillow/hopper.jpg"), [](TImageIO& io) {
    io.Params.JPEG_GetExifThumbnail = true;
    io.Params.JPEG_Scale = 2;
  });
  EXPECT_FALSE(plain->io.Aborting);
  // hopper is 128 wide and has no thumbnail, so scale 2 gives 64.
  EXPECT_EQ(plain->bitmap.Width(), 64);
}

TEST(JpegRead, BrokenAndTruncatedInput) {
  // The start is found by its first three bytes (0xFF 0xD8 0xFF), as format detection
  // does; a file whose SOI is followed by filler bytes is not taken for JPEG.
  for (const char* f : {"image-rs/regression-oss-fuzz-36829.jpeg", "libjpeg-turbo/monkey12.jpg",
                        "commons-imaging/0x00-to-0xFF-between-segments.jpg"}) {
    auto l = Load(Jpeg(f));
    EXPECT_TRUE(l->io.Aborting) << f;
    EXPECT_FALSE(l->io.LastError.empty()) << f;
  }
  // Data that ends early is damage, though libjpeg fills the rest with grey and warns only.
  auto progressive = Load(Jpeg("pillow/truncated_jpeg.jpg"));
  EXPECT_TRUE(progressive->io.Aborting);
  EXPECT_NE(progressive->io.LastError.find("ends early"), std::string::npos) << progressive->io.LastError;
  // The warnings libjpeg raised are still counted in JPEG_WarningTot.
  EXPECT_GT(progressive->io.Params.JPEG_WarningTot, 0);

  // Cut in the middle of the scan: reported, and the top decodes as in the whole file.
  const auto whole = ReadFile(Jpeg("libjpeg-turbo/testorig.jpg"));
  auto full = Load(Jpeg("libjpeg-turbo/testorig.jpg"));
  // The first half of the file cuts the scan, so only part of the rows can decode.
  std::vector<uint8_t> half(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  TPxBitmap b;
  TImageIO io(&b);
  TPxMemoryStream s = TPxMemoryStream::View(half);
  io.LoadStreamAs(s, ioJPEG);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastError.find("rows from"), std::string::npos) << io.LastError;
  EXPECT_GT(io.Params.JPEG_WarningTot, 0);
  // The bitmap keeps the full height even though the data ran out.
  ASSERT_EQ(b.Height(), full->bitmap.Height());
  // The first 16 rows must be byte-identical to the complete decode.
  for (int y = 0; y < 16; ++y) EXPECT_TRUE(std::equal(b.Row(y).begin(), b.Row(y).end(), full->bitmap.Row(y).begin())) << y;

  // Every prefix ends without a crash; the tiny ones without image data abort.
  for (size_t n : {0, 1, 2, 3, 10, 100, 400}) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    TPxBitmap c;
    TImageIO cio(&c);
    TPxMemoryStream cs = TPxMemoryStream::View(cut);
    cio.LoadStreamAs(cs, ioJPEG);
    EXPECT_TRUE(cio.Aborting) << n;
  }
}

TEST(JpegRead, AbortingStopsWithRowsKeptAndParamsOnlyLeavesTheBitmap) {
  TPxBitmap b;
  TImageIO io(&b);
  int calls = 0;
  io.OnProgress = [&](TImageIO& self, int percent) {
    // Sets Aborting on the second progress call between 0 and 100, so loading stops partway.
    if (percent > 0 && percent < 100 && ++calls == 2) self.Aborting = true;
  };
  io.LoadFromFile(Jpeg("exif-orientation/Landscape_1.jpg"));
  EXPECT_TRUE(io.Aborting);
  // The bitmap was sized before the stop, so its height is the full 1200 while the rows already
  // decoded are kept.
  EXPECT_EQ(b.Height(), 1200);

  TPxBitmap untouched = MakePattern(5, 5);
  TImageIO info(&untouched);
  // Reads only the header into Params. The 5 x 5 bitmap must stay as it was.
  info.ReadInfoFromFile(Jpeg("image-rs/progressive-cat.jpg"));
  EXPECT_FALSE(info.Aborting);
  EXPECT_EQ(info.Params.Width, 320);
  EXPECT_EQ(info.Params.Height, 240);
  EXPECT_TRUE(info.Params.JPEG_Progressive);
  EXPECT_EQ(info.Params.FileType, ioJPEG);
  EXPECT_EQ(untouched.Width(), 5);
}

// Each writer option changes the file the way it says and the image comes back.
TEST(JpegWrite, OptionsRoundTrip) {
  const TPxBitmap source = MakePattern(67, 45);
  struct Case {
    const char* name;
    std::function<void(TIOParamsVals&)> set;
    int colorSpace;       // as read back
    int tolerance;        // mean difference to the source
    int components;       // in the frame header
    // 0x22 means 2 x 2 luma sampling (4:2:0), 0x21 means 2 x 1, and 0x11 means no subsampling.
    int lumaSampling;     // h << 4 | v of the first component, 0 = not checked
  } cases[] = {
      {"default", [](TIOParamsVals&) {}, 2, 12, 3, 0x22},
      {"rgb", [](TIOParamsVals& p) { p.JPEG_ColorSpace = 0; }, 0, 4, 3, 0x11},
      {"gray", [](TIOParamsVals& p) { p.JPEG_ColorSpace = 1; }, 1, 80, 1, 0x11},
      {"cmyk", [](TIOParamsVals& p) { p.JPEG_ColorSpace = 3; }, 3, 6, 4, 0x11},
      {"ycck", [](TIOParamsVals& p) { p.JPEG_ColorSpace = 4; }, 4, 12, 4, 0},
      {"q100", [](TIOParamsVals& p) { p.JPEG_Quality = 100; p.JPEG_CromaSubsampling = 2; }, 2, 2, 3, 0x11},
      {"q5", [](TIOParamsVals& p) { p.JPEG_Quality = 5; }, 2, 40, 3, 0x22},
      {"422", [](TIOParamsVals& p) { p.JPEG_CromaSubsampling = 0; }, 2, 12, 3, 0x21},
      {"ifast", [](TIOParamsVals& p) { p.JPEG_DCTMethod = 1; }, 2, 12, 3, 0x22},
      {"float", [](TIOParamsVals& p) { p.JPEG_DCTMethod = 2; }, 2, 12, 3, 0x22},
      {"huffman", [](TIOParamsVals& p) { p.JPEG_OptimalHuffman = true; }, 2, 12, 3, 0x22},
      {"smooth", [](TIOParamsVals& p) { p.JPEG_Smooth = 50; }, 2, 14, 3, 0x22},
      {"progressive", [](TIOParamsVals& p) { p.JPEG_Progressive = true; }, 2, 12, 3, 0x22},
  };
  size_t defaultSize = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b = source;
    TImageIO io(&b);
    c.set(io.Params);
    const auto file = SaveToMemory(io);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    // The huffman case relies on "default" coming earlier in the table, so that defaultSize is
    // already set.
    if (std::string(c.name) == "default") defaultSize = file.size();
    if (std::string(c.name) == "huffman") {
      EXPECT_LT(file.size(), defaultSize);
    }
    // Frame header: components and the first component's sampling.
    bool progressiveFrame = false;
    for (const auto& [code, data] : FileMarkers(file)) {
      // Start-of-frame segments: 0xC0 is baseline and 0xC2 progressive.
      if (code != 0xC0 && code != 0xC2) continue;
      progressiveFrame = code == 0xC2;
      // In the frame payload, byte 5 is the component count. Byte 7 is the first component's
      // sampling byte, after its id at byte 6.
      EXPECT_EQ(data[5], c.components);
      if (c.lumaSampling) {
        EXPECT_EQ(data[7], c.lumaSampling);
      }
    }
    EXPECT_EQ(progressiveFrame, std::string(c.name) == "progressive");

    TPxBitmap back;
    TImageIO reader(&back);
    TPxMemoryStream s = TPxMemoryStream::View(file);
    reader.LoadStreamAs(s, ioJPEG);
    ASSERT_FALSE(reader.Aborting);
    EXPECT_EQ(reader.Params.JPEG_ColorSpace, c.colorSpace);
    EXPECT_EQ(reader.Params.JPEG_Progressive, std::string(c.name) == "progressive");
    EXPECT_LE(MeanDifference(ToRgba(back), ToRgba(source)), c.tolerance);
    // An independent decoder agrees with ours.
    TempDir dir;
    WriteFile(dir.file("x.jpg"), file);
    const RgbaImage im = ImageMagickRgb(dir.file("x.jpg"));
    if (!im.empty()) {
      // The check runs only when convert is available. convert must decode the file within a mean
      // of 1.0 of our decoder.
      EXPECT_LE(MeanDifference(im, ToRgba(back)), 1.0);
    }
  }
}

TEST(JpegWrite, OtherPixelFormatsAndEmptyImages) {
  // Each source pixel format must be converted and written without aborting.
  for (TPxPixelFormat f : {px1g, px8g, px8p, px16g, pxCMYK, pxRGB48}) {
    TPxBitmap b = MakePattern(20, 10, f);
    TImageIO io(&b);
    const auto file = SaveToMemory(io);
    EXPECT_FALSE(io.Aborting) << PixelFormatName(f);
    EXPECT_GT(file.size(), 100u);
  }
  // A gray bitmap written as gray keeps its levels.
  TPxBitmap gray = MakePattern(32, 32, px8g);
  TImageIO g(&gray);
  g.Params.JPEG_ColorSpace = 1;
  g.Params.JPEG_Quality = 100;
  const auto file = SaveToMemory(g);
  TPxBitmap back;
  TImageIO r(&back);
  r.NativePixelFormat = true;
  TPxMemoryStream s = TPxMemoryStream::View(file);
  r.LoadStreamAs(s, ioJPEG);
  EXPECT_EQ(back.PixelFormat(), px8g);
  // At quality 100, with the gray bitmap written as gray, the levels stay within 3.
  EXPECT_LE(MaxDifference(ToRgba(back), ToRgba(gray)), 3);

  TPxBitmap empty;
  TPxMemoryStream out;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  // Writing an empty bitmap sets the abort flag and leaves the stream empty.
  WriteJpegStream(out, empty, params, progress);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(out.Size(), 0);
}

TEST(JpegWrite, FailedWriteSetsAborting) {
  TPxBitmap b = MakePattern(300, 300);
  TImageIO io(&b);
  FailingStream out(1000);
  io.SaveToStream(out, ioJPEG);
  EXPECT_TRUE(io.Aborting);
  // The stream's failure text reaches LastError.
  EXPECT_NE(io.LastError.find("disk full"), std::string::npos);
}

TEST(JpegWrite, MarkersSurviveLoadAndSave) {
  auto l = Load(Jpeg("pillow/flower.jpg"));
  l->io.Params.JPEG_Markers.Add(0xFE, {'h', 'e', 'l', 'l', 'o'});
  l->io.Params.JPEG_Markers.Add(0xC4, {1, 2, 3});  // not an application segment: never written
  l->io.Params.IPTC_Info.records.push_back({2, 120, {'c', 'a', 'p'}});
  // userChanged makes the writer emit the edited IPTC records.
  l->io.Params.IPTC_Info.userChanged = true;
  l->io.Params.XMP_Info = "<x:xmpmeta/>";
  const auto file = SaveToMemory(l->io);
  ASSERT_FALSE(l->io.Aborting);
  int app0 = 0, app1 = 0, firstApp1 = -1, i = 0;
  bool comment = false;
  for (const auto& [code, data] : FileMarkers(file)) {
    if (code == 0xE0) ++app0;
    if (code == 0xE1 && firstApp1 < 0) firstApp1 = i;
    if (code == 0xE1) {
      ++app1;
      if (i == firstApp1) {
        // The first APP1 segment must be the EXIF block.
        EXPECT_EQ(std::memcmp(data.data(), "Exif", 4), 0);
      }
    }
    if (code == 0xFE) comment = std::string(data.begin(), data.end()) == "hello";
    EXPECT_FALSE(code == 0xC4 && data.size() == 3);  // libjpeg's own tables only
    ++i;
  }
  EXPECT_EQ(app0, 1);
  // Exactly one JFIF APP0 and two APP1 segments, EXIF and XMP.
  EXPECT_EQ(app1, 2);  // EXIF and XMP
  EXPECT_TRUE(comment);

  TPxBitmap b;
  TImageIO back(&b);
  TPxMemoryStream s = TPxMemoryStream::View(file);
  back.LoadStreamAs(s, ioJPEG);
  EXPECT_EQ(back.Params.EXIF_Model, "Canon PowerShot S40");
  EXPECT_EQ(back.Params.XMP_Info, "<x:xmpmeta/>");
  ASSERT_EQ(back.Params.IPTC_Info.records.size(), 1u);
  EXPECT_EQ(back.Params.IPTC_Info.records[0].dataset, 120);
  ASSERT_TRUE(back.Params.EXIF_Bitmap);  // the thumbnail went along
}

TEST(JpegMarkers, SortPutsExifFirstAndIccInSequence) {
  TPxMarkerList m;
  auto icc = [](uint8_t seq) {
    std::vector<uint8_t> d(20, 0);
    // "ICC_PROFILE" plus its terminating zero fills 12 bytes. Byte 12 is the sequence number and
    // byte 13 the total of 3.
    std::memcpy(d.data(), "ICC_PROFILE", 12);
    d[12] = seq;
    d[13] = 3;
    return d;
  };
  m.Add(0xFE, {1});
  m.Add(0xE2, icc(3));
  m.Add(0xE1, {'h', 't', 't', 'p'});
  m.Add(0xE2, icc(1));
  m.Add(0xE1, {'E', 'x', 'i', 'f', 0, 0});
  m.Add(0xE2, icc(2));
  SortJpegMarkers(m);
  ASSERT_EQ(m.Count(), 6u);
  EXPECT_EQ(m[0].code, 0xE1);
  EXPECT_EQ(m[0].data[0], 'E');
  // The ICC chunks come in sequence order after the two APP1 segments, and the comment goes last.
  EXPECT_EQ(m[2].data[12], 1);
  EXPECT_EQ(m[3].data[12], 2);
  EXPECT_EQ(m[4].data[12], 3);
  EXPECT_EQ(m[5].code, 0xFE);
}

TEST(JpegMemory, RoundTripsEveryColourSpaceAndAbbreviatedStreams) {
  const int w = 24, h = 16;
  struct Case {
    TPxJpegColor input, coded, output;
    int components;
  } cases[] = {
      {TPxJpegColor::Gray, TPxJpegColor::Auto, TPxJpegColor::Gray, 1},
      {TPxJpegColor::RGB, TPxJpegColor::Auto, TPxJpegColor::RGB, 3},
      {TPxJpegColor::BGR, TPxJpegColor::RGB, TPxJpegColor::BGR, 3},
      {TPxJpegColor::YCbCr, TPxJpegColor::YCbCr, TPxJpegColor::YCbCr, 3},
      {TPxJpegColor::CMYK, TPxJpegColor::Auto, TPxJpegColor::CMYK, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.components);
    std::vector<uint8_t> pixels(static_cast<size_t>(w * h * c.components));
    // Each pixel's value is its column x 8 + 30, the same in every channel. With 24 columns this
    // spans 30 to 214.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(((i / c.components) % w) * 8 + 30);
    TPxJpegEncodeRequest enc;
    enc.width = w;
    enc.height = h;
    enc.input = c.input;
    enc.coded = c.coded;
    enc.quality = 95;
    enc.lumaH = enc.lumaV = 1;
    for (bool abbreviated : {false, true}) {
      enc.abbreviated = abbreviated;
      std::vector<uint8_t> data, tables;
      std::string error;
      ASSERT_TRUE(EncodeJpegMemory(pixels.data(), enc, data, &error)) << error;
      if (abbreviated) {
        // An abbreviated stream carries no tables, so they are encoded separately and handed to
        // the decoder.
        ASSERT_TRUE(EncodeJpegTables(enc, tables, &error)) << error;
      }
      TPxJpegDecodeRequest dec;
      dec.tables = tables;
      dec.output = c.output;
      TPxJpegDecodeResult r;
      ASSERT_TRUE(DecodeJpegMemory(data, dec, r)) << r.error;
      EXPECT_EQ(r.width, w);
      EXPECT_EQ(r.height, h);
      EXPECT_EQ(r.components, c.components);
      int worst = 0;
      for (size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(int(pixels[i]) - int(r.pixels[i])));
      // After JPEG coding at quality 95, no sample may differ by more than 8.
      EXPECT_LE(worst, 8);
    }
  }
  // Without its tables an abbreviated stream fails cleanly.
  std::vector<uint8_t> gray(64 * 8, 128), data;
  TPxJpegEncodeRequest enc;
  enc.width = 64;
  enc.height = 8;
  enc.input = TPxJpegColor::Gray;
  enc.abbreviated = true;
  ASSERT_TRUE(EncodeJpegMemory(gray.data(), enc, data));
  TPxJpegDecodeResult r;
  // Without the tables, the abbreviated stream must fail with an error text.
  EXPECT_FALSE(DecodeJpegMemory(data, {}, r));
  EXPECT_FALSE(r.error.empty());
  // An empty input also fails rather than crashing.
  EXPECT_FALSE(DecodeJpegMemory(std::span<const uint8_t>(), {}, r));
}

TEST(JpegMemory, DataLengthWalksSegments) {
  const auto file = ReadFile(Jpeg("pillow/hopper.jpg"));
  std::vector<uint8_t> data = file;
  data.insert(data.end(), {1, 2, 3, 4, 5});  // what follows the image is not counted
  TPxMemoryStream s = TPxMemoryStream::View(data);
  // The five bytes after the image's end are not counted, and the stream position is restored to
  // 0.
  EXPECT_EQ(JpegDataLength(s), static_cast<int64_t>(file.size()));
  EXPECT_EQ(s.Position(), 0);
  std::vector<uint8_t> cut(file.begin(), file.begin() + 300);
  TPxMemoryStream c = TPxMemoryStream::View(cut);
  // With no end marker in the cut data, the length is all 300 bytes present.
  EXPECT_EQ(JpegDataLength(c), 300);
}
