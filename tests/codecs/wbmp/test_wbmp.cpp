// WBMP codec: the shared suite against ImageMagick, damaged files, and the writer's
// header, scaling and round trip.

#include <gtest/gtest.h>

#include <cstring>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/wbmp/wbmp.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

// Its constructor runs during static initialisation, so the WBMP codec is registered before any
// test loads or saves by type or by extension.
struct Registered {
  Registered() { RegisterWbmpCodec(); }
} registered;

// Encodes the bitmap as WBMP into memory and hands back a copy of the bytes; a failed save is
// recorded as a test failure, but whatever was written is still returned so the caller's own
// checks run.
std::vector<uint8_t> Save(TPxBitmap& bitmap) {
  TImageIO io(&bitmap);
  TPxMemoryStream out;
  io.SaveToStream(out, ioWBMP);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  return {out.Bytes().begin(), out.Bytes().end()};
}

}  // namespace

TEST(WbmpSuite, ValidFilesDecodeLikeImageMagick) {
  if (!test::HaveTool("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  int checked = 0;
  // Damaged files are left out of this walk by name because they must fail; the next test covers
  // them.
  for (const auto& entry : fs::recursive_directory_iterator(test::TestData("wbmp"))) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".wbmp" || path.find("truncated") != std::string::npos ||
        path.find("header-only") != std::string::npos)
      continue;
    SCOPED_TRACE(path);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFromFile(path);  // by extension: WBMP has no content test
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.FileType, ioWBMP);
    EXPECT_EQ(bitmap.PixelFormat(), px1g);
    // The bilevel pixels must match ImageMagick's decoding exactly, with no tolerance.
    EXPECT_EQ(test::MaxDifference(test::ToRgba(bitmap), test::ImageMagickDecode("wbmp:" + path)), 0);
    ++checked;
  }
  // Counting the files checked pins the data set, so a missing or renamed file shows up as a
  // failure instead of a smaller, silently passing walk.
  EXPECT_EQ(checked, 6);
}

TEST(WbmpRead, DamagedFilesAbortKeepingTheRowsRead) {
  TPxBitmap truncated;
  TImageIO io(&truncated);
  io.LoadFileAs(test::TestData("wbmp/generated-netpbm/truncated-35x35.wbmp").string(), ioWBMP);
  EXPECT_TRUE(io.Aborting);
  ASSERT_EQ(truncated.Width(), 35);
  TPxBitmap full;
  TImageIO ref(&full);
  // An undamaged file of the same size, used as the reference for the rows that the truncated load
  // kept.
  ref.LoadFileAs(test::TestData("wbmp/generated-netpbm/s35n3p04-35x35.wbmp").string(), ioWBMP);
  // 36 data bytes hold 7 rows of 5 bytes.
  EXPECT_EQ(std::memcmp(truncated.Scanline(0), full.Scanline(0), 7 * full.RowLen()), 0);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Unlike truncated pixel data, each of these is rejected at the header, so the load must abort
  // and leave the bitmap empty. In "lying size" the multibyte sides 0xFF 0xFF 0x7F each decode to
  // (127·128 + 127)·128 + 127 = 2097151, but only three data bytes follow.
  const Case cases[] = {
      {"header only", test::ReadFile(test::TestData("wbmp/generated-netpbm/header-only.wbmp").string())},
      {"type 1", {1, 0, 8, 1, 0xFF}},
      {"fixed header not 0", {0, 0x40, 8, 1, 0xFF}},
      {"zero height", {0, 0, 8, 0}},
      {"lying size", {0, 0, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x7F, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    TImageIO bad(&b);
    TPxMemoryStream s = TPxMemoryStream::View(c.bytes);
    bad.LoadStreamAs(s, ioWBMP);
    EXPECT_TRUE(bad.Aborting);
    EXPECT_TRUE(b.IsEmpty());
  }
}

TEST(WbmpWrite, LargeImagesAreScaledToASideOf255) {
  struct Case {
    int w, h, outW, outH;
    std::vector<uint8_t> header;
  };
  // The longer side becomes 255 and the other is scaled in proportion: 300x100 gives 100·255/300 =
  // 85. A 2000x3 sliver would scale to 0.38 rows and is kept at 1. 130x5 is already within 255 and
  // stays as it is. Sides are multibyte integers: 255 is 0x81 0x7F (1·128 + 127) and 130 is 0x81
  // 0x02.
  const Case cases[] = {
      {300, 100, 255, 85, {0, 0, 0x81, 0x7F, 85}},
      {100, 300, 85, 255, {0, 0, 85, 0x81, 0x7F}},
      {2000, 3, 255, 1, {0, 0, 0x81, 0x7F, 1}},  // a sliver keeps one row
      {130, 5, 130, 5, {0, 0, 0x81, 0x02, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TPxBitmap b = test::MakePattern(c.w, c.h);
    const auto bytes = Save(b);
    ASSERT_GE(bytes.size(), c.header.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.header.size())), c.header);
    // Each row is padded to whole bytes after the header, so 255x85 gives (255 + 7) / 8 = 32 bytes
    // per row, times 85 rows.
    EXPECT_EQ(bytes.size(), c.header.size() + static_cast<size_t>((c.outW + 7) / 8 * c.outH));
    TPxBitmap again;
    TImageIO io(&again);
    TPxMemoryStream s = TPxMemoryStream::View(bytes);
    io.LoadStreamAs(s, ioWBMP);
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(again.Width(), c.outW);
    EXPECT_EQ(again.Height(), c.outH);
  }
}

TEST(WbmpWrite, BilevelImagesRoundTripBitForBit) {
  // A width of 35 is not a multiple of 8, so the padding bits at the end of each row are part of
  // the round trip.
  TPxBitmap b = test::MakePattern(35, 9, px1g);
  const auto bytes = Save(b);
  TPxBitmap again;
  TImageIO io(&again);
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(s, ioWBMP);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.Width, 35);
  EXPECT_EQ(io.Params.BitsPerSample, 1);
  EXPECT_EQ(test::MaxDifference(test::ToRgba(b), test::ToRgba(again)), 0);
  // The check against ImageMagick runs only when it is installed; the round trip above does not
  // depend on it.
  if (test::HaveTool("/usr/bin/convert")) {
    test::TempDir dir;
    test::WriteFile(dir.file("a.wbmp"), bytes);
    EXPECT_EQ(test::MaxDifference(test::ToRgba(b), test::ImageMagickDecode("wbmp:" + dir.file("a.wbmp"))), 0);
  }
}
