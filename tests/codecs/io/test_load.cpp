// The one load every program part uses, and the per-file decoder that reads any page or
// frame of an open file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_decoder.h"
#include "codecs/io/image_io.h"
#include "codecs/io/limits.h"
#include "codecs/io/text.h"
#include "codecs/register_codecs.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

// Registers every built-in codec once, at static initialisation, before the tests run.
struct Registered {
  Registered() { RegisterBuiltinCodecs(); }
} registered;

// Copies the bytes from index from up to, but not including, to. The tests use it to build
// truncated files.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Saves a w by h pattern under the given name, with the format taken from the extension, and
// returns the full path. A failed save is reported with LastError, but the path is still returned.
std::string Save(const test::TempDir& dir, const std::string& name, int w, int h) {
  TPxBitmap bitmap = test::MakePattern(w, h);
  TImageIO io(&bitmap);
  io.SaveToFile(dir.file(name));
  EXPECT_FALSE(io.Aborting) << io.LastError;
  return dir.file(name);
}

}  // namespace

// Each way a load can end, as the viewer, the thumbnails, the command line and the
// conversion see it.
TEST(Load, ReportsHowEveryLoadEnded) {
  test::TempDir dir;
  const std::vector<uint8_t> png = test::ReadFile(Save(dir, "a.png", 40, 30));
  const std::vector<uint8_t> bmp = test::ReadFile(Save(dir, "b.bmp", 40, 30));
  test::WriteFile(dir.file("png-named.jpg"), png);
  test::WriteFile(dir.file("text.jpg"), {'h', 'e', 'l', 'l', 'o', '\n'});
  test::WriteFile(dir.file("text.qqq"), {'h', 'e', 'l', 'l', 'o', '\n'});
  test::WriteFile(dir.file("text.pdf"), {'h', 'e', 'l', 'l', 'o', '\n'});
  test::WriteFile(dir.file("cut.bmp"), Slice(bmp, 0, bmp.size() / 2));
  test::WriteFile(dir.file("header-only.png"), Slice(png, 0, 40));
  fs::create_directory(dir.file("folder.png"));

  struct Case {
    const char* name;
    TLoadStatus status;
    TLoadReason reason;
    int fileType;
    const char* text;  // LoadResultText, "" when not checked
  };
  // Rows trace the outcomes. png-named.jpg loads as PNG by its content. A .pdf name with text
  // inside reports ioPDF with NoReader, while text.jpg and text.qqq are UnknownFormat with type 0.
  // Half a BMP is Damaged, and a PNG cut to 40 bytes fails with BadData.
  const Case cases[] = {
      {"a.png", TLoadStatus::Ok, TLoadReason::None, ioPNG, ""},
      {"png-named.jpg", TLoadStatus::Ok, TLoadReason::None, ioPNG, ""},
      {"missing.png", TLoadStatus::Failed, TLoadReason::NotFound, 0, "No such file or directory"},
      {"folder.png", TLoadStatus::Failed, TLoadReason::NotAFile, 0, "is a directory"},
      {"text.jpg", TLoadStatus::Failed, TLoadReason::UnknownFormat, 0, ""},
      {"text.qqq", TLoadStatus::Failed, TLoadReason::UnknownFormat, 0, "unknown file type"},
      {"text.pdf", TLoadStatus::Failed, TLoadReason::NoReader, ioPDF, "no reader for Adobe PDF"},
      {"cut.bmp", TLoadStatus::Damaged, TLoadReason::BadData, ioBMP, ""},
      {"header-only.png", TLoadStatus::Failed, TLoadReason::BadData, ioPNG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 5 by 5 pattern lets the test tell whether a failed load wiped it. The bitmap is empty
    // exactly when the result has no image.
    TPxBitmap bitmap = test::MakePattern(5, 5);  // never reported as the file's picture
    TImageIO io(&bitmap);
    const TLoadResult r = io.Load(dir.file(c.name));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.fileType, c.fileType);
    // Aborting must agree with the result for every row.
    EXPECT_EQ(io.Aborting, !r.Ok());
    // An empty text in the table means the message is not compared for that row.
    if (*c.text) {
      EXPECT_EQ(LoadResultText(r), c.text);
    }
    if (!r.Ok()) {
      EXPECT_FALSE(LoadResultText(r).empty());
    }
    EXPECT_EQ(bitmap.IsEmpty(), !r.HasImage());
    if (r.HasImage()) {
      // When the result reports an image, it is the file's 40-pixel-wide picture and not the 5 by
      // 5 pattern.
      EXPECT_EQ(bitmap.Width(), 40);
    }
  }
}

// The flag is raised before the first load, which must end as Cancelled. Lowering it lets the same
// TImageIO load successfully, so the flag is checked per load and does not stick.
TEST(Load, ARaisedCancelFlagStopsTheDecode) {
  test::TempDir dir;
  const std::string file = Save(dir, "big.bmp", 600, 400);
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  std::atomic<bool> cancel{true};
  io.CancelFlag = &cancel;
  EXPECT_EQ(io.Load(file).reason, TLoadReason::Cancelled);
  cancel = false;
  EXPECT_TRUE(io.Load(file).Ok());
}

namespace {

// Multi-image files: each frame read through one open decoder must equal the single
// load of that frame.
struct MultiImageCase {
  // A label for the trace output.
  const char* file;
  // A pointer to the TIOParamsVals field that selects the frame for this format, such as
  // GIF_ImageIndex.
  int TIOParamsVals::*index;
  // The expected frame count. 0 leaves the count unchecked apart from being more than one.
  int frames;
  bool animated;
};

// Builds a multi-page TIFF with ImageMagick's convert. Page i is 20+i pixels by 16 in colour
// rgb(i*20,90,40), so every page differs in size and colour. Returns an empty path if the command
// fails.
fs::path MakeTiffPages(const test::TempDir& dir, int pages) {
  std::string command = "convert";
  for (int i = 0; i < pages; ++i)
    command += " -size " + std::to_string(20 + i) + "x16 " + test::ShellQuote("xc:rgb(" + std::to_string(i * 20) + ",90,40)");
  command += " " + test::ShellQuote(dir.file("pages.tif"));
  int status = -1;
  test::RunCommand(command, &status);
  return status == 0 ? fs::path(dir.file("pages.tif")) : fs::path();
}

}  // namespace

// For each file, one open decoder must report the same count as CountImagesInFile, more than one
// frame, and the expected animation flag. Each frame it reads must then match a separate
// LoadFromFile with that frame's index field set.
TEST(ImageDecoder, EveryFrameMatchesTheSingleLoadOfThatFrame) {
  test::TempDir dir;
  const fs::path tiff = MakeTiffPages(dir, 5);
  // Without convert there is no TIFF to test, so the test stops here.
  ASSERT_FALSE(tiff.empty()) << "ImageMagick is needed for the multi-page TIFF";
  const std::vector<std::pair<fs::path, MultiImageCase>> cases = {
      {test::TestData("gif/pillow/chi.gif"), {"chi.gif", &TIOParamsVals::GIF_ImageIndex, 0, true}},
      {test::TestData("pcx/generated-imagemagick/basn-3pages.dcx"), {"dcx", &TIOParamsVals::DCX_ImageIndex, 3, false}},
      {test::TestData("ico/pillow/python.ico"), {"ico", &TIOParamsVals::ICO_ImageIndex, 3, false}},
      {tiff, {"tiff", &TIOParamsVals::TIFF_ImageIndex, 5, false}},
  };
  for (const auto& [path, c] : cases) {
    SCOPED_TRACE(c.file);
    TLoadResult failure;
    auto decoder = TImageDecoder::Open(path.string(), failure);
    ASSERT_TRUE(decoder) << LoadResultText(failure);
    const int count = decoder->FrameCount();
    EXPECT_EQ(count, CountImagesInFile(path.string()));
    if (c.frames) {
      EXPECT_EQ(count, c.frames);
    }
    EXPECT_GT(count, 1);
    EXPECT_EQ(decoder->Animated(), c.animated);
    const TIOParamsVals options;
    for (int i = count - 1; i >= 0; --i) {  // backwards: no frame may rely on the one before
      SCOPED_TRACE("frame " + std::to_string(i));
      TPxBitmap frame;
      TIOParamsVals params;
      const TLoadResult r = decoder->ReadFrame(i, options, frame, params);
      ASSERT_TRUE(r.Ok()) << r.detail;
      // The params filled by ReadFrame record which frame was read.
      EXPECT_EQ(params.*c.index, i);
      EXPECT_EQ(params.FileName, path.string());

      TPxBitmap single;
      TImageIO io(&single);
      // The format's index field is set before LoadFromFile, so the single load picks frame i.
      io.Params.*c.index = i;
      io.LoadFromFile(path.string());
      ASSERT_FALSE(io.Aborting) << io.LastError;
      EXPECT_EQ(test::MaxDifference(test::ToRgba(frame), test::ToRgba(single), true), 0);
      // The frame's width also matches, which matters for the TIFF pages of different sizes.
      EXPECT_EQ(params.Width, io.Params.Width);
    }
    TPxBitmap none;
    TIOParamsVals params;
    // An index past the end and a negative index are both refused with NoSuchFrame instead of
    // reading anything.
    EXPECT_EQ(decoder->ReadFrame(count, options, none, params).reason, TLoadReason::NoSuchFrame);
    EXPECT_EQ(decoder->ReadFrame(-1, options, none, params).reason, TLoadReason::NoSuchFrame);
  }
}

// When Open fails it returns nothing and explains why through the failure argument.
TEST(ImageDecoder, OpenSaysWhyAFileCannotBeRead) {
  test::TempDir dir;
  test::WriteFile(dir.file("text.gif"), {'h', 'e', 'l', 'l', 'o', '\n'});
  TLoadResult failure;
  EXPECT_FALSE(TImageDecoder::Open(dir.file("missing.gif"), failure));
  EXPECT_EQ(failure.reason, TLoadReason::NotFound);
  EXPECT_FALSE(TImageDecoder::Open(dir.file("text.gif"), failure));
  EXPECT_EQ(failure.reason, TLoadReason::UnknownFormat);
  // A single image opens as one frame.
  auto decoder = TImageDecoder::Open(Save(dir, "one.png", 7, 3), failure);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->FrameCount(), 1);
  EXPECT_FALSE(decoder->Animated());
  TPxBitmap bitmap;
  TIOParamsVals params;
  EXPECT_TRUE(decoder->ReadFrame(0, {}, bitmap, params).Ok());
  EXPECT_EQ(bitmap.Width(), 7);
  // A single image has no frame 1.
  EXPECT_EQ(decoder->ReadFrame(1, {}, bitmap, params).reason, TLoadReason::NoSuchFrame);
}

// The decode limits hold for both ways in: the one load and the open decoder.
TEST(Load, AnImageOverTheDecodeLimitIsTooLargeEitherWay) {
  test::TempDir dir;
  const std::string file = Save(dir, "big.png", 64, 64);
  // The saved limits are restored by the destructor, so even an ASSERT that ends the test early
  // does not leave the lowered limit for other tests.
  struct TRestore {
    TPxDecodeLimits saved = DecodeLimits();
    ~TRestore() { SetDecodeLimits(saved); }
  } restore;
  // 64 by 64 is 4096 pixels, over the 1000-pixel limit.
  SetDecodeLimits({.maxPixels = 1000});
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  const TLoadResult loaded = io.Load(file);
  TLoadResult failure;
  auto decoder = TImageDecoder::Open(file, failure);
  ASSERT_TRUE(decoder);
  TIOParamsVals params;
  const TLoadResult read = decoder->ReadFrame(0, {}, bitmap, params);
  TIOParamsVals info;
  const TLoadResult header = decoder->ReadInfo(0, {}, info);  // headers are never refused
  // Both the one-call load and the decoder's ReadFrame must fail as OutOfMemory with "image too
  // large" in the detail, while ReadInfo on the same file still succeeds and reports width 64.
  for (const TLoadResult& r : {loaded, read}) {
    EXPECT_EQ(r.status, TLoadStatus::Failed);
    EXPECT_EQ(r.reason, TLoadReason::OutOfMemory);
    EXPECT_NE(r.detail.find("image too large"), std::string::npos) << r.detail;
  }
  EXPECT_TRUE(header.Ok());
  EXPECT_EQ(info.Width, 64);
}

// In each invalid case here, every byte of the bad sequence becomes its own U+FFFD. The overlong
// C0 AF gives two, the surrogate three, the code point past U+10FFFF four, and the cut-short E2 82
// two after the x. IsValidUtf8 must reject the same inputs.
TEST(Text, Utf8DecodingReplacesEveryInvalidSequence) {
  const struct {
    std::string in;
    std::u16string out;
    bool valid;
  } cases[] = {
      {"a\xC3\xA9", u"a\u00E9", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"\xC0\xAF", u"\uFFFD\uFFFD", false},          // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},  // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"x\xE2\x82", u"x\uFFFD\uFFFD", false},         // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
  }
}
