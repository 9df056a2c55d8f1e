/*
 * Checks the WebP codec against libwebp's command-line tools. cwebp and gif2webp or img2webp build
 * the files, and dwebp gives the reference decoding. The fixture registers every built-in codec
 * and skips the test when the tools are missing, and each test writes into its own temporary
 * folder. Still images, the composed frames of an animation with their count and delay, the
 * writer's options and EXIF round trip, and cut files are covered in turn.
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

class Webp : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltinCodecs();
    // GTEST_SKIP in SetUp stops the test body from running, so the tests below may assume cwebp
    // and dwebp exist.
    if (!HaveTool("cwebp") || !HaveTool("dwebp")) GTEST_SKIP() << "cwebp/dwebp not installed";
  }
  TempDir dir;
};

TEST_F(Webp, FilesFromCwebpDecodeLikeDwebp) {
  const std::string opaque = MakeSourcePng(dir, "o.png", 97, 61, false);
  const std::string alpha = MakeSourcePng(dir, "a.png", 97, 61, true);
  ASSERT_FALSE(opaque.empty());
  // Opaque sources must report 3 samples per pixel and alpha sources 4. The -exact option keeps
  // the colour under fully transparent pixels, so a lossless file with alpha can be compared pixel
  // for pixel.
  const struct {
    std::string source, options, name;
    int samples;
  } cases[] = {{opaque, "-q 75", "lossy.webp", 3}, {opaque, "-lossless", "lossless.webp", 3},
               {alpha, "-q 60", "lossy-alpha.webp", 4}, {alpha, "-lossless -exact", "lossless-alpha.webp", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string webp = dir.file(c.name);
    ASSERT_TRUE(Shell("cwebp " + c.options + " " + c.source + " -o " + webp));
    ASSERT_TRUE(Shell("dwebp " + webp + " -pam -o " + dir.file("ref.pam")));
    const RgbaImage ours = OurDecode(webp);
    // Our decoding must agree exactly with dwebp's, the lossy cases included.
    EXPECT_EQ(MaxDifference(ours, ReadNetpbm(dir.file("ref.pam")), true), 0);
    TPxBitmap b;
    TImageIO io(&b);
    // Reads only the header parameters, without decoding pixels, to check the reported type,
    // samples per pixel and width.
    io.ReadInfoFromFile(webp);
    EXPECT_EQ(io.Params.FileType, ioWEBP);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples);
    EXPECT_EQ(io.Params.Width, 97);
  }
}

TEST_F(Webp, AnimationFramesAreComposedAndCounted) {
  if (!HaveTool("gif2webp")) GTEST_SKIP() << "gif2webp not installed";
  // Three solid 40x30 frames of red, lime and blue. ImageMagick's -delay is in hundredths of a
  // second, so 25 is 250 ms, the FrameDelayTime checked at the end.
  ASSERT_TRUE(Shell("convert -delay 25 -size 40x30 xc:red xc:lime xc:blue -loop 0 " + dir.file("a.gif")));
  ASSERT_TRUE(Shell("gif2webp -lossy " + dir.file("a.gif") + " -o " + dir.file("a.webp")));
  EXPECT_EQ(CountImagesInFile(dir.file("a.webp")), 3);
  const uint8_t expected[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int i = 0; i < 3; ++i) {
    const RgbaImage frame = OurDecode(dir.file("a.webp"), false, i);
    ASSERT_EQ(frame.width, 40);
    // Offset 20·4 is the pixel at x = 20 of the first RGBA row. A tolerance of 8 allows for the
    // lossy coding.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(frame.pixels[20 * 4 + static_cast<size_t>(c)], expected[i][c], 8) << i;
  }
  TPxBitmap b;
  TImageIO io(&b);
  // Index 3 is past the last of the three frames. The load must abort, yet it still reports the
  // frame count.
  io.Params.ImageIndex = 3;
  io.LoadFromFile(dir.file("a.webp"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params.ImageCount, 3);
  // Header-only read of the second frame, for its delay.
  io.Params.ImageIndex = 1;
  io.ReadInfoFromFile(dir.file("a.webp"));
  EXPECT_EQ(io.Params.FrameDelayTime, 250);
}

TEST_F(Webp, WriterRoundTripsWithOptionsAndMetadata) {
  const std::string source = MakeSourcePng(dir, "a.png", 80, 50, true);
  TPxBitmap picture;
  TImageIO io(&picture);
  io.LoadFromFile(source);
  ASSERT_FALSE(io.Aborting);
  const RgbaImage original = ToRgba(picture);

  // Lossless with EXIF orientation 6 and a camera make, so both the pixels and the metadata can be
  // checked after reading back.
  io.Params.WEBP_Lossless = true;
  io.Params.EXIF_HasExif = true;
  io.Params.EXIF_Orientation = 6;
  io.Params.EXIF_Make = "Maker";
  io.SaveToFile(dir.file("lossless.webp"));
  ASSERT_FALSE(io.Aborting) << io.LastError;
  // Lossless output must decode exactly to the source, both through our reader and through
  // ImageMagick's.
  EXPECT_EQ(MaxDifference(OurDecode(dir.file("lossless.webp")), original, true), 0);
  EXPECT_EQ(MaxDifference(ImageMagickDecode(dir.file("lossless.webp")), original, true), 0);

  TPxBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(dir.file("lossless.webp"));
  EXPECT_EQ(reader.Params.EXIF_Make, "Maker");
  EXPECT_EQ(reader.Params.EXIF_Orientation, 6);
  EXPECT_EQ(back.Width(), 80);
  // With orientation adjustment on, orientation 6 is applied while loading. The 80x50 picture
  // comes back 50 wide, and the tag reads 1 because the pixels are now upright.
  reader.Params.EnableAdjustOrientation = true;
  reader.LoadFromFile(dir.file("lossless.webp"));
  EXPECT_EQ(back.Width(), 50);  // turned upright
  EXPECT_EQ(reader.Params.EXIF_Orientation, 1);

  // Lossy without EXIF, written at two qualities.
  io.Params.WEBP_Lossless = false;
  io.Params.EXIF_HasExif = false;
  uintmax_t sizes[2] = {};
  for (int q : {20, 95}) {
    io.Params.WEBP_Quality = q;
    io.SaveToFile(dir.file("lossy.webp"));
    ASSERT_FALSE(io.Aborting) << io.LastError;
    // q > 50 picks slot 0 for quality 20 and slot 1 for 95. The mean error allowed is looser at
    // the lower quality.
    sizes[q > 50] = std::filesystem::file_size(dir.file("lossy.webp"));
    EXPECT_LT(MeanDifference(OurDecode(dir.file("lossy.webp")), original), q > 50 ? 3.0 : 8.0);
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

TEST_F(Webp, TruncatedAndDamagedFilesFailCleanly) {
  const std::string source = MakeSourcePng(dir, "a.png", 200, 120, false);
  ASSERT_TRUE(Shell("cwebp -q 80 " + source + " -o " + dir.file("a.webp")));
  auto bytes = ReadFile(dir.file("a.webp"));
  // 12 bytes keep only the RIFF header, 40 bytes stop inside the first chunk's header, and half a
  // file stops inside the bitstream. Each cut must abort with a message.
  for (size_t keep : {size_t{12}, size_t{40}, bytes.size() / 2}) {
    SCOPED_TRACE(keep);
    WriteFile(dir.file("cut.webp"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)));
    TPxBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(dir.file("cut.webp"));
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LastError.empty());
  }
}

TEST_F(Webp, OpenFileServesFramesInAnyOrderWithTheirTimes) {
  if (!HaveTool("img2webp")) GTEST_SKIP() << "img2webp not installed";
  // The shared helper checks that frames can be requested out of order from one open file and that
  // each comes with its time.
  ASSERT_TRUE(MakeAnimationFrames(dir));
  const std::string path = dir.file("anim.webp");
  ASSERT_TRUE(MakeWebpAnimation(dir, path));
  ExpectOpenFileServesTheFramesInAnyOrder(dir, path);
}
