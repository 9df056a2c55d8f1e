// `convert --to-srgb`: tagged images leave in sRGB, checked against Little CMS itself.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <sstream>

#include "cli/cli_commands.h"
#include "codecs/colour/colour_profile.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/test_support.h"

namespace px {
namespace {

// Saves through a copy so the caller's const image is never handed to TImageIO as a mutable
// pointer. The profile bytes go in as InputICC, so passing an empty vector writes the untagged
// case. ASSERT_FALSE in a void helper returns only from this helper, so a failed save does not
// stop the calling test.
void SaveTiff(const TPxBitmap& image, const std::vector<uint8_t>& icc, const std::string& path) {
  TPxBitmap copy = image;
  TImageIO io(&copy);
  io.Params.InputICC.data = icc;
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError;
}

struct TLoaded {
  TPxBitmap bitmap;
  std::vector<uint8_t> icc;
};

// Returns the decoded pixels together with whatever profile the reader reported in InputICC, so
// one call gives a test both the tag and the pixels to check.
TLoaded Load(const std::string& path) {
  TLoaded r;
  TImageIO io(&r.bitmap);
  io.LoadFromFile(path);
  r.icc = io.Params.InputICC.data;
  return r;
}

// Copies SizeBytes bytes starting at the first scanline, which treats the bitmap's storage as one
// block.
std::vector<uint8_t> Pixels(const TPxBitmap& b) { return {b.Scanline(0), b.Scanline(0) + b.SizeBytes()}; }

// The reference answer comes from Little CMS directly, from the given profile and input layout to
// the built-in sRGB profile. TYPE_BGR_8 matches px24RGB, which stores each pixel as B, G, R.
std::vector<uint8_t> EngineToSrgb(const std::vector<uint8_t>& icc, cmsUInt32Number format, const std::vector<uint8_t>& in,
                                  int count) {
  return test::EngineTransform(icc, format, colour::TColourProfile::Srgb().Bytes(), TYPE_BGR_8, in, count, 3);
}

TEST(ConvertToSrgbCli, TaggedRgbAndCmykLeaveInSrgbUntaggedStaysAsItIs) {
  RegisterBuiltinCodecs();
  test::TempDir src, out;
  const std::vector<uint8_t> adobe = test::RgbProfile(test::kAdobePrimaries, 2.2), cmyk = test::CmykProfile();
  const TPxBitmap rgb = test::MakePattern(40, 30);
  TPxBitmap inks;
  ASSERT_TRUE(inks.Allocate(40, 30, pxCMYK));
  // i * 37 wraps modulo 256, so all four ink channels vary across the image; byte 7, for example,
  // gets 259 % 256 = 3.
  for (size_t i = 0; i < inks.SizeBytes(); ++i) inks.Scanline(0)[i] = static_cast<uint8_t>(i * 37);
  SaveTiff(rgb, adobe, src.file("adobe.tif"));
  SaveTiff(rgb, {}, src.file("plain.tif"));
  SaveTiff(inks, cmyk, src.file("inks.tif"));

  std::ostringstream o, e;
  // A single CLI run converts all three files into the output directory. A non-zero exit code
  // prints whatever the command wrote to stderr.
  ASSERT_EQ(RunCli({"convert", "--to", "tif", "--to-srgb", "-o", out.path().string(), src.file("adobe.tif"),
                    src.file("plain.tif"), src.file("inks.tif")},
                   o, e),
            0)
      << e.str();
  const std::vector<uint8_t> srgb = colour::TColourProfile::Srgb().Bytes();

  TLoaded a = Load(out.file("adobe.tif"));
  EXPECT_EQ(a.icc, srgb);
  // A tolerance of one step per byte allows for rounding differences between the program's
  // transform and the direct engine call.
  EXPECT_LE(test::MaxByteDifference(Pixels(a.bitmap), EngineToSrgb(adobe, TYPE_BGR_8, Pixels(rgb), 40 * 30)), 1);

  TLoaded p = Load(out.file("plain.tif"));
  // The untagged source must come out with no profile and byte-identical pixels.
  EXPECT_TRUE(p.icc.empty());
  EXPECT_EQ(Pixels(p.bitmap), Pixels(rgb));

  // The reader turns inks into RGB by formula; the profile's answer is what must come out.
  TLoaded c = Load(out.file("inks.tif"));
  EXPECT_EQ(c.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(c.icc, srgb);
  // The reference reads the stored ink bytes with Little CMS's reversed-flavour CMYK layout, so
  // this pins down how the program interprets the stored ink values.
  EXPECT_LE(test::MaxByteDifference(Pixels(c.bitmap), EngineToSrgb(cmyk, TYPE_CMYK_8_REV, Pixels(inks), 40 * 30)), 1);
}

}  // namespace
}  // namespace px
