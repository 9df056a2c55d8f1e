/*
 * Checks the JPEG XL codec against the cjxl and djxl command-line tools, skipping every test when
 * either is missing. Files encoded by cjxl must decode like djxl's own output. Files from our
 * writer must round-trip through both our reader and djxl. The conversion pipeline must repackage
 * a JPEG so that djxl can restore its exact bytes. The fixture registers the built-in codecs
 * before the tool check and gives each test its own temporary directory for sources, outputs and
 * reference PNGs.
 */
#include <gtest/gtest.h>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "conversion/conversion_worker.h"
#include "tests/support/tool_images.h"

using namespace px;
using namespace px::test;

class Jxl : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltinCodecs();
    // GTEST_SKIP in SetUp prevents the test body from running, so the bodies below can assume both
    // tools are present.
    if (!HaveTool("cjxl") || !HaveTool("djxl")) GTEST_SKIP() << "cjxl/djxl not installed";
  }
  TempDir dir;
};

TEST_F(Jxl, FilesFromCjxlDecodeLikeDjxl) {
  const std::string opaque = MakeSourcePng(dir, "o.png", 97, 61, false);
  const std::string alpha = MakeSourcePng(dir, "a.png", 97, 61, true);
  const struct {
    std::string source, options, name;
    int samples;
  } cases[] = {{opaque, "-d 1", "lossy.jxl", 3}, {opaque, "-d 0", "lossless.jxl", 3}, {alpha, "-d 0", "alpha.jxl", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string jxl = dir.file(c.name);
    ASSERT_TRUE(Shell("cjxl " + c.options + " " + c.source + " " + jxl));
    ASSERT_TRUE(Shell("djxl --bits_per_sample=8 " + jxl + " " + dir.file("ref.png")));
    const RgbaImage ours = OurDecode(jxl);
    // djxl is asked for 8 bits so its PNG compares directly with our 8-bit decode; one level of
    // difference is allowed, lossy or not.
    EXPECT_LE(MaxDifference(ours, ImageMagickDecode(dir.file("ref.png")), true), 1);
    // Only the "-d 0" cases are lossless, so only they must match the source PNG exactly.
    if (c.options == "-d 0") {
      EXPECT_EQ(MaxDifference(ours, ImageMagickDecode(c.source), true), 0);
    }
    TPxBitmap b;
    TImageIO io(&b);
    // Only the header is read; the sample count includes alpha, so the alpha file must report 4.
    io.ReadInfoFromFile(jxl);
    EXPECT_EQ(io.Params.FileType, ioJXL);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples);
    EXPECT_EQ(io.Params.Width, 97);
  }
}

TEST_F(Jxl, WriterRoundTrips) {
  const std::string source = MakeSourcePng(dir, "a.png", 80, 50, true);
  TPxBitmap picture;
  TImageIO io(&picture);
  io.LoadFromFile(source);
  const RgbaImage original = ToRgba(picture);
  // The same io and Params serve every save below, so JXL_Effort 3 carries over into the lossy
  // saves.
  io.Params.JXL_Lossless = true;
  io.Params.JXL_Effort = 3;
  io.SaveToFile(dir.file("lossless.jxl"));
  ASSERT_FALSE(io.Aborting) << io.LastError;
  EXPECT_EQ(MaxDifference(OurDecode(dir.file("lossless.jxl")), original, true), 0);
  ASSERT_TRUE(Shell("djxl --bits_per_sample=8 " + dir.file("lossless.jxl") + " " + dir.file("ref.png")));
  EXPECT_EQ(MaxDifference(ImageMagickDecode(dir.file("ref.png")), original, true), 0);

  io.Params.JXL_Lossless = false;
  for (int q : {50, 95}) {
    io.Params.JXL_Quality = q;
    io.SaveToFile(dir.file("lossy.jxl"));
    ASSERT_FALSE(io.Aborting) << io.LastError;
    // The allowed mean difference is 3 at quality 95 and 6 at quality 50.
    EXPECT_LT(MeanDifference(OurDecode(dir.file("lossy.jxl")), original), q > 90 ? 3.0 : 6.0);
  }
}

TEST_F(Jxl, JpegSourcesAreRecompressedLosslessly) {
  const std::string source = MakeSourcePng(dir, "o.png", 120, 80, false);
  ASSERT_TRUE(Shell("convert " + source + " -quality 85 " + dir.file("p.jpg")));
  conversion::TConversionRequest request;
  request.sources = {dir.file("p.jpg")};
  request.targetExtension = ".jxl";
  // Answering ReplaceAll lets the second conversion overwrite the p.jxl produced by the first.
  request.replaceExisting = [](const conversion::TPlannedOutput&) { return conversion::TReplaceAnswer::ReplaceAll; };
  conversion::TConversionSummary s = conversion::RunConversion(request, {});
  ASSERT_EQ(s.converted, 1u);
  // The JPEG comes back bit for bit.
  ASSERT_TRUE(Shell("djxl " + dir.file("p.jxl") + " " + dir.file("back.jpg")));
  EXPECT_EQ(ReadFile(dir.file("back.jpg")), ReadFile(dir.file("p.jpg")));
  // The same coefficients; only the inverse transforms of the two decoders differ.
  EXPECT_LT(MeanDifference(OurDecode(dir.file("p.jxl")), OurDecode(dir.file("p.jpg"))), 1.0);

  // Switched off, the pixels are encoded afresh: the original JPEG cannot come back.
  request.targetFormat = conversion::tfJXL;
  request.options.JXL_LosslessJPEG = false;
  s = conversion::RunConversion(request, {});
  ASSERT_EQ(s.converted, 1u);
  Shell("djxl " + dir.file("p.jxl") + " " + dir.file("back2.jpg"));
  EXPECT_NE(ReadFile(dir.file("back2.jpg")), ReadFile(dir.file("p.jpg")));
}
