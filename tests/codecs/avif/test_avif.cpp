/*
 * Tests the AVIF reader and writer against the avifenc and avifdec tools. Files avifenc makes at
 * 8, 10 and 12 bits, with and without alpha and in several chroma layouts, must decode within one
 * level of avifdec's 8-bit output and report their depth and sample count. A file with container
 * rotation and mirroring must equal a plain encode that is turned with ApplyExifOrientation.
 * Two-frame sequences, random frame access and the writer's quality setting are checked too. Each
 * test works in its own TempDir, and the fixture skips when either tool is missing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_decoder.h"
#include "codecs/io/image_io.h"
#include "codecs/metadata/exif.h"
#include "codecs/register_codecs.h"
#include "tests/support/tool_images.h"

using namespace px;
using namespace px::test;

class Avif : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltinCodecs();
    if (!HaveTool("avifenc") || !HaveTool("avifdec")) GTEST_SKIP() << "avifenc/avifdec not installed";
  }
  TempDir dir;
};

TEST_F(Avif, FilesFromAvifencDecodeLikeAvifdec) {
  const std::string opaque = MakeSourcePng(dir, "o.png", 97, 61, false);
  const std::string alpha = MakeSourcePng(dir, "a.png", 97, 61, true);
  ASSERT_FALSE(alpha.empty());
  const struct {
    std::string source, options, name;
    // -y 400 asks avifenc for monochrome, so that case expects a single sample per pixel.
    int bits, samples;
  } cases[] = {{opaque, "-d 8 -y 420", "8.avif", 8, 3},
               {alpha, "-d 10 -y 444", "10a.avif", 10, 4},
               {opaque, "-d 12 -y 422", "12.avif", 12, 3},
               {opaque, "-d 8 -y 400", "gray.avif", 8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string avif = dir.file(c.name);
    ASSERT_TRUE(Shell("avifenc -s 8 " + c.options + " " + c.source + " " + avif));
    // avifdec -d 8 reduces every case to 8 bits, so one PNG reference serves all the depths.
    ASSERT_TRUE(Shell("avifdec -d 8 " + avif + " " + dir.file("ref.png")));
    EXPECT_LE(MaxDifference(OurDecode(avif), ImageMagickDecode(dir.file("ref.png")), true), 1);
    TPxBitmap b;
    TImageIO io(&b);
    io.ReadInfoFromFile(avif);
    EXPECT_EQ(io.Params.FileType, ioAVIF);
    EXPECT_EQ(io.Params.BitsPerSample, c.bits);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples);
  }
  // Deeper pictures keep their precision in the native pixel format.
  TPxBitmap deep;
  TImageIO io(&deep);
  // NativePixelFormat keeps the 12-bit samples in pxRGB48 instead of reducing them to 8 bits.
  io.NativePixelFormat = true;
  io.LoadFromFile(dir.file("12.avif"));
  ASSERT_FALSE(io.Aborting) << io.LastError;
  EXPECT_EQ(deep.PixelFormat(), pxRGB48);
  // The deep bitmap, brought down to RGBA, must agree with the default 8-bit decode.
  EXPECT_LE(MaxDifference(ToRgba(deep), OurDecode(dir.file("12.avif"))), 1);
}

TEST_F(Avif, RotationAndMirroringOfTheContainerAreApplied) {
  const std::string source = MakeSourcePng(dir, "o.png", 64, 40, false);
  // Quantizer 0 with 4:4:4 makes both encodes hold the same pixels, so the turned one can be
  // matched exactly.
  ASSERT_TRUE(Shell("avifenc -s 8 -y 444 --min 0 --max 0 " + source + " " + dir.file("plain.avif")));
  ASSERT_TRUE(Shell("avifenc -s 8 -y 444 --min 0 --max 0 --irot 1 --imir 1 " + source + " " + dir.file("turned.avif")));
  TPxBitmap expected;
  TImageIO io(&expected);
  io.LoadFromFile(dir.file("plain.avif"));
  ASSERT_FALSE(io.Aborting);
  // A quarter turn anti-clockwise, then left and right exchanged.
  ASSERT_TRUE(ApplyExifOrientation(expected, 8));
  ASSERT_TRUE(ApplyExifOrientation(expected, 2));
  const RgbaImage turned = OurDecode(dir.file("turned.avif"));
  // Turning the 64 x 40 source a quarter turn makes it 40 wide.
  EXPECT_EQ(turned.width, 40);
  EXPECT_EQ(MaxDifference(turned, ToRgba(expected)), 0);
}

TEST_F(Avif, SequencesAndWriterRoundTrips) {
  ASSERT_TRUE(Shell("convert -size 32x24 xc:red " + dir.file("r.png") + " && convert -size 32x24 xc:blue " + dir.file("b.png")));
  ASSERT_TRUE(Shell("avifenc -s 8 --fps 4 " + dir.file("r.png") + " " + dir.file("b.png") + " " + dir.file("seq.avifs")));
  EXPECT_EQ(CountImagesInFile(dir.file("seq.avifs")), 2);
  // The second frame is the blue one, so its first sample is near 0 and its third near 255.
  const RgbaImage second = OurDecode(dir.file("seq.avifs"), false, 1);
  ASSERT_EQ(second.width, 32);
  EXPECT_LT(second.pixels[0], 10);
  EXPECT_GT(second.pixels[2], 240);

  const std::string source = MakeSourcePng(dir, "a.png", 80, 50, true);
  TPxBitmap picture;
  TImageIO io(&picture);
  io.LoadFromFile(source);
  const RgbaImage original = ToRgba(picture);
  // Speed 9 keeps the two encodes quick.
  io.Params.AVIF_Speed = 9;
  uintmax_t sizes[2] = {};
  for (int q : {30, 90}) {
    io.Params.AVIF_Quality = q;
    io.SaveToFile(dir.file("w.avif"));
    ASSERT_FALSE(io.Aborting) << io.LastError;
    // q > 50 indexes the array, so quality 30 goes to sizes[0] and quality 90 to sizes[1].
    sizes[q > 50] = std::filesystem::file_size(dir.file("w.avif"));
    ASSERT_TRUE(Shell("avifdec -d 8 " + dir.file("w.avif") + " " + dir.file("w.png")));
    EXPECT_LE(MaxDifference(OurDecode(dir.file("w.avif")), ImageMagickDecode(dir.file("w.png")), true), 1);
    // Higher quality gets the tighter bound on the mean error against the source.
    EXPECT_LT(MeanDifference(OurDecode(dir.file("w.avif")), original), q > 50 ? 2.0 : 6.0);
  }
  // The file at quality 30 must be smaller than the one at quality 90.
  EXPECT_LT(sizes[0], sizes[1]);
}

TEST_F(Avif, OpenFileServesFramesInAnyOrderWithTheirTimes) {
  // The fixture already skips without avifenc, so this check only repeats it.
  if (!HaveTool("avifenc")) GTEST_SKIP() << "avifenc not installed";
  ASSERT_TRUE(MakeAnimationFrames(dir));
  const std::string path = dir.file("seq.avifs");
  ASSERT_TRUE(MakeAvifSequence(dir, path));
  ExpectOpenFileServesTheFramesInAnyOrder(dir, path);
}
