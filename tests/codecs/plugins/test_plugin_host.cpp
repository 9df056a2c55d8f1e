// The plug-in host against the made-up format of the test plug-in: registration, the
// read, write and test routines, the callbacks, pixel formats, thread safety, the
// thumbnail shortcut and detection.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/tiff/tiff.h"
#include "tests/codecs/plugins/plugin_test_util.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace px;
using namespace px::test;

namespace {

class PluginHost : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBmpCodec();
    RegisterJpegCodec();
    RegisterTiffCodec();
    pixels_ = RegisterFormatPlugin(PX_TEST_PLUGIN) - 1;  // "Test Pixels"; "Test Shared" is next
    ASSERT_GE(pixels_, ioPluginFirst);
  }
  void TearDown() override { UnloadFormatPlugins(); }

  int Pixels() const { return pixels_; }
  int Shared() const { return pixels_ + 1; }

  // Writes bytes to a file in the test's folder and loads it.
  TImageIO& Load(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.file(name);
    WriteFile(path, bytes);
    io_.LoadFromFile(path);
    return io_;
  }

  TempDir dir_;
  TPxBitmap bitmap_;
  TImageIO io_{&bitmap_};

 private:
  int pixels_ = 0;
};

template <class Fn>
Fn PluginSymbol(const char* name) {
  void* handle = dlopen(PX_TEST_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  auto fn = reinterpret_cast<Fn>(dlsym(handle, name));
  dlclose(handle);
  return fn;
}

std::vector<uint8_t> Bgr(const TPxBitmap& b, int x, int y) {
  const uint8_t* p = b.Scanline(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

}  // namespace

TEST_F(PluginHost, RegistrationAddsOneRowPerFormatFromIdentifier4096) {
  const TPxFileFormatInfo* pixels = FormatRegistry().Find(Pixels());
  const TPxFileFormatInfo* shared = FormatRegistry().Find(Shared());
  ASSERT_TRUE(pixels && shared);
  EXPECT_EQ(Pixels(), ioPluginFirst + FormatRegistry().PluginCount() - 2);
  EXPECT_EQ(pixels->FullName, "Test Pixels");
  EXPECT_EQ(pixels->Extensions, "TPX;TPXL");
  EXPECT_FALSE(pixels->Internal);
  EXPECT_EQ(pixels->OptionPages, 0);
  EXPECT_TRUE(pixels->ReadRoutine && pixels->TestRoutine && pixels->WriteRoutine);
  EXPECT_EQ(shared->FullName, "Test Shared");
  EXPECT_TRUE(shared->ReadRoutine && shared->TestRoutine);
  EXPECT_FALSE(shared->WriteRoutine);  // no write capability bit
  EXPECT_EQ(FormatRegistry().FindByExtension(".tpxl"), pixels);
  EXPECT_EQ(RegisteredPluginFormats(), 2);

  // A library of a file name already registered is not loaded again, from any folder.
  EXPECT_EQ(RegisterFormatPlugin(PX_TEST_PLUGIN), 0);
  fs::copy_file(PX_TEST_PLUGIN, dir_.file(fs::path(PX_TEST_PLUGIN).filename().string()));
  EXPECT_EQ(RegisterFormatPlugin(dir_.file(fs::path(PX_TEST_PLUGIN).filename().string())), 0);
  EXPECT_EQ(RegisteredPluginFormats(), 2);

  // Unloading removes the rows; registering again hands out the same identifiers.
  UnloadFormatPlugins();
  EXPECT_EQ(FormatRegistry().Find(Pixels()), nullptr);
  EXPECT_EQ(RegisteredPluginFormats(), 0);
  EXPECT_EQ(RegisterFormatPlugin(PX_TEST_PLUGIN), Shared());
}

TEST_F(PluginHost, LibrariesThatCannotServeAreRefused) {
  const std::string notALibrary = dir_.file("text.so");
  WriteFile(notALibrary, {'h', 'e', 'l', 'l', 'o'});
  const int rows = static_cast<int>(FormatRegistry().Rows().size());
  for (const std::string& path : {std::string(PX_TEST_PLUGIN_INCOMPLETE), notALibrary, dir_.file("missing.so"),
                                  std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(RegisterFormatPlugin(path), 0);
  }
  EXPECT_EQ(static_cast<int>(FormatRegistry().Rows().size()), rows);

  // Without the C-convention marker the library still serves (one convention on this platform).
  const int last = RegisterFormatPlugin(PX_TEST_PLUGIN_NOCDECL);
  ASSERT_GT(last, Shared());
  const auto rgb = RgbGradient(2, 2);
  TPxMemoryStream file(MakeTpx(2, 2, 5, rgb));
  io_.LoadStreamAs(file, last - 1);
  EXPECT_FALSE(io_.Aborting);
  EXPECT_EQ(bitmap_.Width(), 2);
}

TEST_F(PluginHost, RelativeLibraryPathsCountFromTheExecutableNeverTheWorkingDirectory) {
  EXPECT_EQ(ExecutableDirectory(), fs::path(PX_BINARY_DIR) / "tests");
  // A library planted in the working directory under the RAW library's name.
  fs::create_directories(dir_.path() / "bin");
  fs::copy_file(PX_TEST_PLUGIN_NOCDECL, dir_.path() / "bin" / "dcrawlib.so");
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  const int relative = RegisterFormatPlugin("bin/dcrawlib.so");
  const int viaStartup = RegisterRawPlugin(ExecutableDirectory());
  fs::current_path(before);
  EXPECT_EQ(relative, 0);
  EXPECT_EQ(viaStartup, 0);
  EXPECT_EQ(RegisteredPluginFormats(), 2);
  EXPECT_EQ(FormatRegistry().Find(ioRAW), nullptr);  // start-up removes the built-in row anyway

  // Given the folder explicitly, start-up loads <folder>/bin/dcrawlib.so.
  EXPECT_GT(RegisterRawPlugin(dir_.path()), Shared());
}

TEST_F(PluginHost, AnInstalledProgramFindsTheRawLibraryInItsPrivateFolder) {
  const fs::path prefix = dir_.path() / "usr";
  fs::create_directories(prefix / PX_INSTALL_BINDIR);
  fs::create_directories(prefix / PX_INSTALL_PLUGINDIR);
  EXPECT_EQ(RegisterRawPlugin(prefix / PX_INSTALL_BINDIR), 0);
  fs::copy_file(PX_TEST_PLUGIN_NOCDECL, prefix / PX_INSTALL_PLUGINDIR / "dcrawlib.so");
  EXPECT_GT(RegisterRawPlugin(prefix / PX_INSTALL_BINDIR), Shared());
}

TEST_F(PluginHost, ReadDeliversBlueFirstAndServesTheCallbacks) {
  // Red first from the library, blue first in the bitmap.
  const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  std::vector<int> percents;
  io_.OnProgress = [&](TImageIO&, int p) { percents.push_back(p); };
  io_.Params.PDF_Title = std::string(300, 'x') + "END";
  io_.Params.DpiX = 72;
  Load("a.tpx", MakeTpx(2, 2, 5, rgb));
  ASSERT_FALSE(io_.Aborting) << io_.LastError;
  ASSERT_EQ(bitmap_.PixelFormat(), px24RGB);
  EXPECT_EQ(Bgr(bitmap_, 0, 0), (std::vector<uint8_t>{30, 20, 10}));
  EXPECT_EQ(Bgr(bitmap_, 1, 1), (std::vector<uint8_t>{120, 110, 100}));
  const auto& p = io_.Params;
  EXPECT_EQ(p.FileType, Pixels());
  EXPECT_EQ(p.Width, 2);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.OriginalWidth, 2);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX, DefaultDPI);  // no resolution in the file: not the one set before
  EXPECT_EQ(p.FileTypeStr(), "Test Pixels (TPX)");
  // Parameters travel both ways; a long value reaches a small buffer cut and terminated,
  // and whole when the library asks again with the length it was told.
  EXPECT_EQ(p.RAW_Camera, "Test camera 0.6");
  EXPECT_EQ(p.TIFF_DocumentName, io_.Params.PDF_Title);
  EXPECT_EQ(p.TIFF_PageName, "xxxxxxx");
  EXPECT_NE(std::find(percents.begin(), percents.end(), 50), percents.end());
  EXPECT_EQ(percents.back(), 100);

  // The optional original-size items.
  io_.Params.RAW_ExtraParams = "-orig";
  Load("b.tpx", MakeTpx(2, 2, 5, rgb));
  EXPECT_EQ(io_.Params.OriginalWidth, 4);
  EXPECT_EQ(io_.Params.OriginalHeight, 4);

  // Parameters only: the fields, and the bitmap untouched.
  TPxBitmap before = bitmap_;
  io_.ReadInfoFromFile(dir_.file("b.tpx"));
  EXPECT_FALSE(io_.Aborting);
  EXPECT_EQ(io_.Params.FileType, Pixels());
  EXPECT_EQ(io_.Params.Width, 2);
  EXPECT_EQ(ToRgba(bitmap_).pixels, ToRgba(before).pixels);
}

TEST_F(PluginHost, PixelFormatsArriveNativeOrAsRgb) {
  struct Case {
    int format;
    std::vector<uint8_t> payload;  // 2 x 1 pixels, as the interface carries them
    TPxPixelFormat native;
    std::vector<uint8_t> nativeRow;  // the bitmap row in native mode (machine order)
    std::vector<uint8_t> rgbRow;     // the px24RGB row otherwise (blue first), or px1g
  };
  const std::vector<Case> cases = {
      {1, {0x80}, px1g, {0x80}, {0x80}},
      {3, {0x10, 0xF0}, px8g, {0x10, 0xF0}, {0x10, 0x10, 0x10, 0xF0, 0xF0, 0xF0}},
      // 16-bit samples travel most significant byte first.
      {4, {0x12, 0x34, 0xAB, 0xCD}, px16g, {0x34, 0x12, 0xCD, 0xAB}, {0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}},
      {8, {0x11, 0x00, 0x22, 0x00, 0x33, 0x00, 0xA0, 0xFF, 0xB0, 0xFF, 0xC0, 0xFF}, pxRGB48,
       {0x00, 0x11, 0x00, 0x22, 0x00, 0x33, 0xFF, 0xA0, 0xFF, 0xB0, 0xFF, 0xC0},
       {0x33, 0x22, 0x11, 0xC0, 0xB0, 0xA0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    for (bool native : {true, false}) {
      io_.NativePixelFormat = native;
      TPxMemoryStream file(MakeTpx(2, 1, c.format, c.payload));
      io_.LoadStreamAs(file, Pixels());
      ASSERT_FALSE(io_.Aborting) << io_.LastError;
      const auto row = bitmap_.Row(0);
      const std::vector<uint8_t> got(row.begin(), row.end());
      if (native) {
        EXPECT_EQ(bitmap_.PixelFormat(), c.native);
        EXPECT_EQ(got, c.nativeRow);
      } else {
        EXPECT_EQ(bitmap_.PixelFormat(), c.format == 1 ? px1g : px24RGB);
        EXPECT_EQ(got, c.rgbRow);
      }
    }
  }
}

TEST_F(PluginHost, AWholeImageFileFromTheLibraryIsReadAsSuch) {
  const TPxBitmap pattern = MakePattern(9, 7);
  Load("a.tpx", MakeTpx(9, 7, 0, MakeBmp(pattern)));
  ASSERT_FALSE(io_.Aborting) << io_.LastError;
  EXPECT_EQ(MaxDifference(ToRgba(bitmap_), ToRgba(pattern)), 0);
  EXPECT_EQ(io_.Params.FileType, Pixels());  // still this file's format, not the embedded one's
  EXPECT_EQ(io_.Params.FileName, dir_.file("a.tpx"));

  // Garbage where a file was promised ends in Aborting.
  Load("b.tpx", MakeTpx(9, 7, 0, std::vector<uint8_t>(64, 0x5A)));
  EXPECT_TRUE(io_.Aborting);
}

TEST_F(PluginHost, FailuresEndInAborting) {
  // Short payload: the library hands over no data.
  Load("short.tpx", MakeTpx(100, 100, 5, std::vector<uint8_t>(10)));
  EXPECT_TRUE(io_.Aborting);
  EXPECT_FALSE(io_.LastError.empty());
  // A stop request from another thread reaches the library through the progress callback.
  io_.OnProgress = [](TImageIO& io, int) { io.Aborting = true; };
  Load("ok.tpx", MakeTpx(2, 2, 5, RgbGradient(2, 2)));
  EXPECT_TRUE(io_.Aborting);
  io_.OnProgress = nullptr;
  // A format without a writer refuses to save.
  bitmap_ = MakePattern(4, 4);
  io_.SaveToFile(dir_.file("x.tps"));
  EXPECT_TRUE(io_.Aborting);
  EXPECT_FALSE(fs::exists(dir_.file("x.tps")));
}

TEST_F(PluginHost, WriteHandsOverRedFirstRowsAndReadsBack) {
  bitmap_ = MakePattern(5, 3);
  const TPxBitmap pattern = bitmap_;
  io_.SaveToFile(dir_.file("out.tpxl"));
  ASSERT_FALSE(io_.Aborting) << io_.LastError;
  EXPECT_EQ(io_.Params.FileType, Pixels());
  const auto bytes = ReadFile(dir_.file("out.tpxl"));
  ASSERT_EQ(bytes.size(), 20u + 5 * 3 * 3);
  EXPECT_EQ(bytes[12], 5);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 23),
            (std::vector<uint8_t>{pattern.Scanline(0)[2], pattern.Scanline(0)[1], pattern.Scanline(0)[0]}));
  io_.LoadFromFile(dir_.file("out.tpxl"));
  EXPECT_EQ(MaxDifference(ToRgba(bitmap_), ToRgba(pattern)), 0);

  // Other pixel formats are converted to px24RGB first; px1g goes as it is.
  bitmap_ = MakePattern(5, 3, px8g);
  io_.SaveToFile(dir_.file("gray.tpx"));
  EXPECT_EQ(ReadFile(dir_.file("gray.tpx"))[12], 5);
  bitmap_ = MakePattern(16, 2, px1g);
  io_.SaveToFile(dir_.file("mono.tpx"));
  EXPECT_EQ(ReadFile(dir_.file("mono.tpx"))[12], 1);
  EXPECT_EQ(ReadFile(dir_.file("mono.tpx")).size(), 20u + 2 * 2);
}

TEST_F(PluginHost, ContentDetectionAsksTheLibrariesAndExtensionsChooseTheirRow) {
  const auto tpx = MakeTpx(2, 2, 5, RgbGradient(2, 2));
  WriteFile(dir_.file("pixels.dat"), tpx);
  WriteFile(dir_.file("pixels.tps"), tpx);
  WriteFile(dir_.file("shared.dat"), MakeTpx(2, 2, 5, RgbGradient(2, 2), nullptr, "TPS1"));
  EXPECT_EQ(DetectFileFormat(dir_.file("pixels.dat"), false), Pixels());
  EXPECT_EQ(DetectFileFormat(dir_.file("shared.dat"), false), Shared());
  EXPECT_EQ(DetectFileFormat(dir_.file("pixels.tps"), false), Shared());  // a plug-in row's extension wins
  io_.LoadFromFile(dir_.file("pixels.dat"));
  EXPECT_FALSE(io_.Aborting);
  EXPECT_EQ(io_.Params.FileType, Pixels());
  io_.LoadFromFile(dir_.file("pixels.tps"));
  EXPECT_TRUE(io_.Aborting);  // the TPS reader does not take TPX content

  // Test routines see the stream from where detection stands.
  std::vector<uint8_t> shifted(10, 0);
  shifted.insert(shifted.end(), tpx.begin(), tpx.end());
  TPxMemoryStream s(shifted);
  s.Seek(10);
  EXPECT_EQ(DetectStreamFormat(s), Pixels());
  EXPECT_EQ(s.Position(), 10);
}

TEST_F(PluginHost, LibrariesWithoutTheThreadSafetyBitAreEnteredOneThreadAtATime) {
  auto maxActive = PluginSymbol<int32_t (*)()>("TestPlugin_MaxActive");
  auto reset = PluginSymbol<void (*)()>("TestPlugin_Reset");
  ASSERT_TRUE(maxActive && reset);
  auto run = [&](int fileType, const char* magic) {
    reset();
    const auto bytes = MakeTpx(2, 2, 5, RgbGradient(2, 2), nullptr, magic);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        TPxBitmap b;
        TImageIO io(&b);
        io.Params.RAW_ExtraParams = "-slow";
        TPxMemoryStream s(bytes);
        io.LoadStreamAs(s, fileType);
        if (io.Aborting || b.Width() != 2) ++failures;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    return maxActive();
  };
  EXPECT_EQ(run(Pixels(), "TPX1"), 1);
  EXPECT_GT(run(Shared(), "TPS1"), 1);
}

TEST_F(PluginHost, MetadataThumbnailAndResolutionComeFromTheEmbeddedTiff) {
  // The library's own data is broken (a full read fails); the TIFF behind it is not.
  auto tiffDir = [](int w, int h, int seed) { return RgbImage(w, h, RgbGradient(w, h, seed)); };
  TiffDir big = tiffDir(40, 30, 1), small = tiffDir(16, 12, 2);
  big.entries.push_back(TiffAscii(271, "Maker"));
  big.entries.push_back(TiffAscii(272, "Model 7"));
  big.entries.push_back(TiffShort(274, {6}));
  big.entries.push_back(TiffRational(282, 100, 1));
  big.entries.push_back(TiffRational(283, 50, 1));
  big.entries.push_back(TiffShort(296, {3}));
  auto file = MakeTpx(40, 30, 5, std::vector<uint8_t>(7, 0x10));
  const auto tiff = BuildTiff({big, small});
  file.insert(file.end(), tiff.begin(), tiff.end());

  // Thumbnail mode: the narrower image, without the library decoding anything.
  io_.Params.GetThumbnail = true;
  Load("a.tpx", file);
  ASSERT_FALSE(io_.Aborting) << io_.LastError;
  EXPECT_EQ(bitmap_.Width(), 16);
  EXPECT_EQ(bitmap_.Height(), 12);
  EXPECT_TRUE(io_.Params.GetThumbnail);

  // A full read fails here, but the metadata is there.
  io_.Params.GetThumbnail = false;
  Load("a.tpx", file);
  EXPECT_TRUE(io_.Aborting);
  const auto& p = io_.Params;
  EXPECT_TRUE(p.EXIF_HasExif);
  EXPECT_EQ(p.EXIF_Make, "Maker");
  EXPECT_EQ(p.EXIF_Model, "Model 7");
  EXPECT_EQ(p.EXIF_Orientation, 6);
  EXPECT_EQ(p.DpiX, 254);  // 100 per centimetre
  EXPECT_EQ(p.DpiY, 127);
  ASSERT_TRUE(p.EXIF_Bitmap);
  EXPECT_EQ(p.EXIF_Bitmap->Width(), 16);

  // Pixels from the library are turned upright by the EXIF orientation when asked to.
  auto good = MakeTpx(3, 2, 5, RgbGradient(3, 2));
  good.insert(good.end(), tiff.begin(), tiff.end());
  Load("b.tpx", good);
  EXPECT_EQ(bitmap_.Width(), 3);
  io_.Params.EnableAdjustOrientation = true;
  Load("b.tpx", good);
  ASSERT_FALSE(io_.Aborting);
  EXPECT_EQ(bitmap_.Width(), 2);
  EXPECT_EQ(bitmap_.Height(), 3);

  // A narrower image that is all black is no thumbnail, and the wider one does not stand in.
  TiffDir black = RgbImage(16, 12, std::vector<uint8_t>(16 * 12 * 3, 0));
  auto blackFile = MakeTpx(40, 30, 5, std::vector<uint8_t>(7, 0x10));
  const auto blackTiff = BuildTiff({tiffDir(40, 30, 1), black});
  blackFile.insert(blackFile.end(), blackTiff.begin(), blackTiff.end());
  io_.Params.EnableAdjustOrientation = false;
  Load("c.tpx", blackFile);
  EXPECT_TRUE(!io_.Params.EXIF_Bitmap || io_.Params.EXIF_Bitmap->IsEmpty());
}

TEST_F(PluginHost, ThumbnailModeAsksTheRawLibraryForItsPreviewThenFallsBack) {
  // The test library under the RAW library's file name gets the "-e" request.
  fs::create_directories(dir_.path() / "bin");
  fs::copy_file(PX_TEST_PLUGIN_NOCDECL, dir_.path() / "bin" / "dcrawlib.so");
  const int raw = RegisterRawPlugin(dir_.path()) - 1;
  ASSERT_GT(raw, Shared());
  const TPxBitmap preview = MakePattern(6, 4);
  const auto previewFile = MakeBmp(preview);
  const auto rgb = RgbGradient(3, 3);

  io_.Params.GetThumbnail = true;
  io_.Params.RAW_ExtraParams = "-mine";
  WriteFile(dir_.file("a.dat"), MakeTpx(3, 3, 5, rgb, &previewFile));
  io_.LoadFileAs(dir_.file("a.dat"), raw);
  ASSERT_FALSE(io_.Aborting) << io_.LastError;
  EXPECT_EQ(MaxDifference(ToRgba(bitmap_), ToRgba(preview)), 0);
  EXPECT_EQ(io_.Params.RAW_ExtraParams, "-mine");
  EXPECT_TRUE(io_.Params.GetThumbnail);
  EXPECT_EQ(io_.Params.FileType, raw);

  // Without a preview the "-e" pass fails and the image itself is read.
  WriteFile(dir_.file("b.dat"), MakeTpx(3, 3, 5, rgb));
  io_.LoadFileAs(dir_.file("b.dat"), raw);
  ASSERT_FALSE(io_.Aborting) << io_.LastError;
  EXPECT_EQ(bitmap_.Width(), 3);
  EXPECT_EQ(io_.Params.RAW_ExtraParams, "-mine");

  // Other libraries never get "-e": the same file read by the test library's own row.
  io_.LoadFileAs(dir_.file("a.dat"), Pixels());
  EXPECT_EQ(bitmap_.Width(), 3);
}

TEST_F(PluginHost, TheCameraRecogniserIsTheLastDetectionStep) {
  RegisterRawPlugin(fs::path());  // no library, but the recogniser and no built-in RAW row
  std::vector<uint8_t> sigma = {'F', 'O', 'V', 'b', 2, 0, 2, 0};
  sigma.resize(300, 0x20);
  WriteFile(dir_.file("camera.bin"), sigma);
  EXPECT_EQ(DetectFileFormat(dir_.file("camera.bin"), false), ioRAW);
  // Recognised, but there is no reader: the load fails rather than report the old image.
  bitmap_ = MakePattern(3, 3);
  io_.LoadFromFile(dir_.file("camera.bin"));
  EXPECT_TRUE(io_.Aborting);
  EXPECT_EQ(bitmap_.Width(), 3);
}
