/*
 * Tests the HEIF reader against the external heif-enc and heif-convert tools. Files that heif-enc
 * writes must decode to within one level of heif-convert's output, and must report their file
 * type, channel count and width. A file holding several images must expose each top-level image as
 * a page. The fixture registers the built-in codecs before each test and skips when either tool is
 * missing. Each test writes into its own temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_decoder.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "tests/support/tool_images.h"

using namespace px;
using namespace px::test;

class Heif : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltinCodecs();
    // GTEST_SKIP in SetUp keeps the test body from running, so no test shells out to an absent
    // tool.
    if (!HaveTool("heif-enc") || !HaveTool("heif-convert")) GTEST_SKIP() << "heif-enc/heif-convert not installed";
  }
  TempDir dir;
};

TEST_F(Heif, FilesFromHeifEncDecodeLikeHeifConvert) {
  const std::string opaque = MakeSourcePng(dir, "o.png", 96, 64, false);
  const std::string alpha = MakeSourcePng(dir, "a.png", 96, 64, true);
  // The samples field is the SamplesPerPixel the header read must report: 3 for the opaque source
  // and 4 for the source with alpha.
  const struct {
    std::string source, name;
    int samples;
  } cases[] = {{opaque, "o.heic", 3}, {alpha, "a.heic", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string heic = dir.file(c.name);
    ASSERT_TRUE(Shell("heif-enc -q 70 " + c.source + " -o " + heic));
    ASSERT_TRUE(Shell("heif-convert " + heic + " " + dir.file("ref.png")));
    // heif-convert's PNG, read through ImageMagick, is the reference; a difference of one level is
    // accepted.
    EXPECT_LE(MaxDifference(OurDecode(heic), ImageMagickDecode(dir.file("ref.png")), true), 1);
    TPxBitmap b;
    TImageIO io(&b);
    io.ReadInfoFromFile(heic);
    EXPECT_EQ(io.Params.FileType, ioHEIF);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples);
    EXPECT_EQ(io.Params.Width, 96);
  }
}

TEST_F(Heif, TopLevelImagesAreThePages) {
  ASSERT_TRUE(Shell("convert -size 32x24 xc:red PNG24:" + dir.file("r.png") + " && convert -size 48x16 xc:blue PNG24:" + dir.file("b.png")));
  ASSERT_TRUE(Shell("heif-enc -q 90 " + dir.file("r.png") + " " + dir.file("b.png") + " -o " + dir.file("two.heic")));
  // Each PNG given to heif-enc becomes its own top-level image, so the file counts two pages.
  EXPECT_EQ(CountImagesInFile(dir.file("two.heic")), 2);
  const RgbaImage first = OurDecode(dir.file("two.heic"), false, 0);
  const RgbaImage second = OurDecode(dir.file("two.heic"), false, 1);
  EXPECT_EQ(first.width, 32);
  // pixels[0] is the red channel of the red image's first pixel, and pixels[2] below is the blue
  // channel of the blue image's.
  EXPECT_GT(first.pixels[0], 240);
  EXPECT_EQ(second.width, 48);
  EXPECT_GT(second.pixels[2], 240);
  // Index 2 is one past the last page, so the decode gives an empty image.
  EXPECT_TRUE(OurDecode(dir.file("two.heic"), false, 2).empty());

  // The open file serves its pages from what it parsed, in any order.
  TLoadResult failure;
  auto decoder = TImageDecoder::Open(dir.file("two.heic"), failure);
  ASSERT_TRUE(decoder);
  EXPECT_EQ(decoder->FrameCount(), 2);
  EXPECT_FALSE(decoder->Animated());
  // Once the file on disk is emptied, it holds no bytes to read, so the frames below can only come
  // from state the decoder already holds.
  std::filesystem::resize_file(dir.file("two.heic"), 0);
  // Page 1 is read before page 0, so the second page never depends on the first being read first.
  for (int i : {1, 0}) {
    TPxBitmap bitmap;
    TIOParamsVals params;
    ASSERT_TRUE(decoder->ReadFrame(i, {}, bitmap, params).HasImage()) << i;
    EXPECT_EQ(MaxDifference(ToRgba(bitmap), i ? second : first), 0) << i;
  }
}
