// The camera RAW library (bin/dcrawlib.so on LibRaw) through the host: the one decodable
// public RAW file, the options, the metadata-only stubs, and damaged input.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/tiff/tiff.h"
#include "tests/codecs/plugins/plugin_test_util.h"
#include "tests/support/test_support.h"

#ifdef PX_RAW_LIBRARY

namespace fs = std::filesystem;
using namespace px;
using namespace px::test;

namespace {

std::string ColorChart() { return TestData("raw/tinydng/colorchart.dng").string(); }

// Mean of each channel (red, green, blue) of a px24RGB bitmap.
std::array<double, 3> Means(const TPxBitmap& b) {
  std::array<double, 3> sum{};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      for (int c = 0; c < 3; ++c) sum[c] += b.Scanline(y)[3 * x + 2 - c];
  for (double& s : sum) s /= static_cast<double>(b.Width()) * b.Height();
  return sum;
}

class RawLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterJpegCodec();
    RegisterTiffCodec();
    // As at program start, from the folder the library was built in.
    raw_ = RegisterRawPlugin(fs::path(PX_RAW_LIBRARY).parent_path().parent_path());
  }
  static void TearDownTestSuite() { UnloadFormatPlugins(); }
  void SetUp() override { ASSERT_GE(raw_, ioPluginFirst) << "the RAW library did not register"; }

  // Loads a file with options given as "KEY=VALUE" pairs.
  TImageIO& Load(const std::string& path, std::initializer_list<std::pair<const char*, const char*>> options = {},
                 bool native = false) {
    io_ = std::make_unique<TImageIO>(&bitmap_);
    io_->NativePixelFormat = native;
    for (const auto& [key, value] : options) io_->Params.SetFieldText(key, value);
    io_->LoadFromFile(path);
    return *io_;
  }

  static int raw_;
  TPxBitmap bitmap_;
  std::unique_ptr<TImageIO> io_;
  TempDir dir_;
};
int RawLibrary::raw_ = 0;

}  // namespace

TEST_F(RawLibrary, RegistersAsTheCameraRawRow) {
  const TPxFileFormatInfo* row = FormatRegistry().Find(raw_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->FullName, "Camera RAW");
  EXPECT_TRUE(row->ReadRoutine && row->TestRoutine);
  EXPECT_FALSE(row->WriteRoutine);
  for (const char* ext : {"cr2", "nef", "dng", "crw", "raf", "orf", "sr2"}) EXPECT_EQ(FormatRegistry().FindByExtension(ext), row) << ext;
  EXPECT_EQ(FormatRegistry().Find(ioRAW), nullptr);
}

TEST_F(RawLibrary, DecodesTheColourChart) {
  TImageIO& io = Load(ColorChart());
  ASSERT_FALSE(io.Aborting) << io.LastError;
  const auto& p = io.Params;
  EXPECT_EQ(p.FileType, raw_);
  ASSERT_EQ(bitmap_.PixelFormat(), px24RGB);
  EXPECT_EQ(bitmap_.Width(), p.Width);
  EXPECT_EQ(bitmap_.Height(), p.Height);
  // The DNG's active area.
  EXPECT_NEAR(bitmap_.Width(), 1734, 8);
  EXPECT_NEAR(bitmap_.Height(), 1156, 8);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_NE(p.RAW_Camera.find("Canon"), std::string::npos) << p.RAW_Camera;
  // Metadata from the TIFF structure, by the host.
  EXPECT_TRUE(p.EXIF_HasExif);
  EXPECT_EQ(p.EXIF_Model, "Canon EOS Kiss X4");
  EXPECT_EQ(p.DpiX, 180);
  // A colour chart: neither flat nor black nor blown out.
  const auto m = Means(bitmap_);
  for (double v : m) {
    EXPECT_GT(v, 20);
    EXPECT_LT(v, 235);
  }

  // Parameters only: the same size, no pixels.
  TPxBitmap untouched;
  TImageIO info(&untouched);
  info.ReadInfoFromFile(ColorChart());
  EXPECT_FALSE(info.Aborting);
  EXPECT_EQ(info.Params.FileType, raw_);
  EXPECT_EQ(info.Params.Width, bitmap_.Width());
  EXPECT_EQ(info.Params.Height, bitmap_.Height());
  EXPECT_TRUE(untouched.IsEmpty());
}

TEST_F(RawLibrary, OptionsChangeTheDecode) {
  Load(ColorChart());
  ASSERT_FALSE(io_->Aborting);
  const TPxBitmap plain = bitmap_;
  const auto plainMeans = Means(plain);

  // Half size, with the size before the reduction reported.
  Load(ColorChart(), {{"RAW_HalfSize", "1"}});
  ASSERT_FALSE(io_->Aborting);
  EXPECT_NEAR(bitmap_.Width(), plain.Width() / 2, 2);
  EXPECT_EQ(io_->Params.OriginalWidth, plain.Width());
  EXPECT_EQ(io_->Params.OriginalHeight, plain.Height());

  // Red scaling makes the image redder; brightness makes it brighter.
  Load(ColorChart(), {{"RAW_RedScale", "2"}});
  const auto redder = Means(bitmap_);
  EXPECT_GT(redder[0] - redder[2], plainMeans[0] - plainMeans[2] + 10);
  Load(ColorChart(), {{"RAW_Bright", "2"}});
  EXPECT_GT(Means(bitmap_)[1], plainMeans[1] + 10);
  Load(ColorChart(), {{"RAW_Gamma", "1"}});
  EXPECT_LT(Means(bitmap_)[1], plainMeans[1] - 10);  // a linear curve is darker than 0.6
  Load(ColorChart(), {{"RAW_AutoAdjustColors", "1"}});
  EXPECT_GT(MaxDifference(ToRgba(bitmap_), ToRgba(plain)), 10);
  for (const char* key : {"RAW_UseCameraWB", "RAW_UseAutoWB", "RAW_FourColorRGB"}) {
    Load(ColorChart(), {{key, "1"}});
    EXPECT_FALSE(io_->Aborting) << key;
  }
  Load(ColorChart(), {{"RAW_QuickInterpolate", "0"}});
  ASSERT_FALSE(io_->Aborting);
  EXPECT_GT(MaxDifference(ToRgba(bitmap_), ToRgba(plain)), 0);

  // 16-bit output: native pxRGB48 in machine order, whose high bytes match the 8-bit decode.
  Load(ColorChart(), {{"RAW_ExtraParams", "-6"}}, true);
  ASSERT_FALSE(io_->Aborting) << io_->LastError;
  ASSERT_EQ(bitmap_.PixelFormat(), pxRGB48);
  EXPECT_EQ(io_->Params.BitsPerSample, 16);
  TPxBitmap narrowed;
  ASSERT_TRUE(ConvertPixelFormat(bitmap_, narrowed, px24RGB));
  EXPECT_LE(MaxDifference(ToRgba(narrowed), ToRgba(plain)), 2);
  // And without native formats, converted to the same 8-bit result.
  Load(ColorChart(), {{"RAW_ExtraParams", "-6"}});
  ASSERT_EQ(bitmap_.PixelFormat(), px24RGB);
  EXPECT_LE(MaxDifference(ToRgba(bitmap_), ToRgba(plain)), 2);
}

TEST_F(RawLibrary, MatchesLibRawsOwnConverterWithTheSameSettings) {
  if (!HaveTool("dcraw_emu")) GTEST_SKIP() << "dcraw_emu (libraw-bin) is not installed";
  // Our defaults: bilinear interpolation, a plain power curve of 0.6, daylight balance.
  const std::string ref8 = dir_.file("ref8.ppm"), ref16 = dir_.file("ref16.ppm");
  RunCommand("dcraw_emu -q 0 -g 1.6666667 0 -Z " + ShellQuote(ref8) + " " + ShellQuote(ColorChart()));
  RunCommand("dcraw_emu -q 0 -4 -Z " + ShellQuote(ref16) + " " + ShellQuote(ColorChart()));
  const RgbaImage expected8 = ParseNetpbm(RunCommand("cat " + ShellQuote(ref8)));
  const RgbaImage expected16 = ParseNetpbm(RunCommand("cat " + ShellQuote(ref16)));
  ASSERT_FALSE(expected8.empty());
  Load(ColorChart());
  ASSERT_FALSE(io_->Aborting) << io_->LastError;
  EXPECT_LE(MaxDifference(ToRgba(bitmap_), expected8), 1);
  // Linear 16-bit through the native path: the sample bytes arrive in the right order.
  Load(ColorChart(), {{"RAW_ExtraParams", "-4 -q 0"}}, true);
  ASSERT_EQ(bitmap_.PixelFormat(), pxRGB48);
  ASSERT_FALSE(expected16.empty());
  EXPECT_LE(MaxDifference(ToRgba(bitmap_), expected16), 1);
}

TEST_F(RawLibrary, TheImageIsTurnedUprightExactlyOnce) {
  // A small DNG stored sideways (orientation 6), with a bright block in its top-left corner.
  const int w = 48, h = 32;
  std::vector<uint8_t> cfa;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Put16(cfa, static_cast<uint16_t>(x < 12 && y < 8 ? 15000 : 1500 + 40 * x));
  std::vector<uint8_t> matrix;
  for (int v : {6461, -1164, -857, -3825, 11597, 2534, -416, 1540, 6039}) {
    Put32(matrix, static_cast<uint32_t>(v));
    Put32(matrix, 10000);
  }
  std::vector<uint8_t> neutral;
  for (uint32_t v : {400u, 1000u, 700u}) {
    Put32(neutral, v);
    Put32(neutral, 1000);
  }
  TiffDir dng;
  dng.entries = {TiffLong(254, 0), TiffLong(256, w), TiffLong(257, h), TiffShort(258, {16}), TiffShort(259, {1}),
                 TiffShort(262, {32803}), TiffAscii(271, "Canon"), TiffAscii(272, "TestCam"), TiffShort(274, {6}),
                 TiffShort(277, {1}), TiffLong(278, h), TiffShort(284, {1}), TiffShort(33421, {2, 2}),
                 TiffBytes(33422, 1, {0, 1, 1, 2}), TiffBytes(50706, 1, {1, 1, 0, 0}), TiffAscii(50708, "TestCam"),
                 TiffLong(50717, 16383), TiffBytes(50721, 10, matrix), TiffBytes(50728, 5, neutral)};
  dng.strip = cfa;
  const std::string path = dir_.file("sideways.dng");
  WriteFile(path, BuildTiff({dng}));

  Load(path);
  ASSERT_FALSE(io_->Aborting) << io_->LastError;
  EXPECT_EQ(bitmap_.Width(), h);  // LibRaw turns it by itself
  EXPECT_EQ(bitmap_.Height(), w);
  const TPxBitmap byLibrary = bitmap_;
  Load(path, {{"EnableAdjustOrientation", "1"}});
  ASSERT_FALSE(io_->Aborting) << io_->LastError;
  EXPECT_TRUE(io_->Params.EXIF_HasExif);
  EXPECT_EQ(io_->Params.EXIF_Orientation, 6);
  // The host turns it by the EXIF orientation instead, and not a second time.
  EXPECT_EQ(bitmap_.Width(), h);
  EXPECT_EQ(bitmap_.Height(), w);
  EXPECT_LE(MaxDifference(ToRgba(bitmap_), ToRgba(byLibrary)), 1);
}

TEST_F(RawLibrary, ThumbnailModeWithoutAnyPreviewDecodesTheImage) {
  Load(ColorChart(), {{"GetThumbnail", "1"}});
  ASSERT_FALSE(io_->Aborting) << io_->LastError;
  EXPECT_NEAR(bitmap_.Width(), 1734, 8);
  EXPECT_EQ(io_->Params.RAW_ExtraParams, "");
}

TEST_F(RawLibrary, ConcurrentDecodesNeedNoLock) {
  const std::string chart = ColorChart();  // on the test's thread, where a missing file can skip
  std::vector<TPxBitmap> results(2);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&r, &chart] {
      TImageIO io(&r);
      io.Params.RAW_HalfSize = true;
      io.LoadFromFile(chart);
      if (io.Aborting) r.Free();
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(results[0].IsEmpty());
  EXPECT_EQ(MaxDifference(ToRgba(results[0]), ToRgba(results[1])), 0);
}

TEST_F(RawLibrary, StubsAndDamagedFilesEndInAborting) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(TestData("raw/exiftool-stubs"))) files.push_back(e.path().string());
  // The colour chart cut short and with its raw data overwritten.
  const auto chart = ReadFile(ColorChart());
  for (size_t cut : {size_t{600}, size_t{1600}, chart.size() / 2, chart.size() - 1000}) {
    const std::string path = dir_.file("cut" + std::to_string(cut) + ".dng");
    WriteFile(path, std::vector<uint8_t>(chart.begin(), chart.begin() + static_cast<std::ptrdiff_t>(cut)));
    files.push_back(path);
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    bitmap_ = MakePattern(3, 3);
    Load(file);
    EXPECT_TRUE(io_->Aborting);
    EXPECT_EQ(bitmap_.Width(), 3);  // the previous image stays, and is not reported as loaded
    Load(file, {{"GetThumbnail", "1"}});
    if (!io_->Aborting) {
      EXPECT_FALSE(bitmap_.IsEmpty());
    }
  }
}

TEST_F(RawLibrary, KeptFuzzingInputsEndQuickly) {
  // Each once made the library spin (LibRaw looping on what short reads left behind).
  const fs::path dir = fs::path(PX_SOURCE_DIR) / "fuzz" / "regressions" / "raw";
  if (!fs::exists(dir)) GTEST_SKIP();
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    const auto bytes = ReadFile(entry.path().string());
    const auto start = std::chrono::steady_clock::now();
    for (bool thumbnail : {false, true}) {
      TPxMemoryStream s(bytes);
      TPxBitmap b;
      TImageIO io(&b);
      io.Params.GetThumbnail = thumbnail;
      io.LoadStreamAs(s, raw_);
      EXPECT_TRUE(io.Aborting);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST_F(RawLibrary, ARawNamedTiffWithCameraTagsGoesToThePlugInNeverToTheTiffCodec) {
  TiffDir dir = RgbImage(8, 8, RgbGradient(8, 8));
  dir.entries.push_back(TiffBytes(50706, 1, {1, 4, 0, 0}));
  const auto bytes = BuildTiff({dir});
  WriteFile(dir_.file("camera.cr2"), bytes);
  WriteFile(dir_.file("camera.tif"), bytes);
  TPxMemoryStream s(bytes);
  EXPECT_NE(DetectStreamFormat(s), ioTIFF);
  EXPECT_EQ(DetectFileFormat(dir_.file("camera.cr2"), false), raw_);
  EXPECT_EQ(DetectFileFormat(dir_.file("camera.cr2"), true), raw_);
  Load(dir_.file("camera.cr2"));
  EXPECT_EQ(io_->Params.FileType, raw_);
  // The same structure without the camera tags, named .cr2, still belongs to the plug-in.
  WriteFile(dir_.file("plain.cr2"), BuildTiff({RgbImage(8, 8, RgbGradient(8, 8))}));
  EXPECT_EQ(DetectFileFormat(dir_.file("plain.cr2"), false), raw_);
}

#endif  // PX_RAW_LIBRARY
