// The colour module against Little CMS's own transforms as the reference.

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <vector>

#include "codecs/colour/bitmap_colour.h"
#include "codecs/colour/colour_transform.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/test_support.h"

namespace px::colour {
namespace {

using test::CmykProfile;
using test::GrayProfile;
using test::RgbProfile;
// These are references into the test support's primaries sets. RgbProfile below builds an RGB ICC
// profile from one of them, a gamma and, when a third argument is true, the tabulated-curve form.
constexpr const auto& kAdobe = test::kAdobePrimaries;
constexpr const auto& kWide = test::kWidePrimaries;
constexpr const auto& kSrgbPrimaries = test::kSrgbPrimaries;

using test::EngineTransform;
using test::MaxByteDifference;

// Every 8-bit colour on a lattice of step 5 plus all greys, as BGR.
std::vector<uint8_t> Lattice(int& count) {
  // Each pixel is pushed as b, g, r, which matches TPixelLayout::Bgr8 and the engine's TYPE_BGR_8.
  // Steps of 5 give 52 values per channel (0, 5, …, 255), so the lattice has 52³ = 140608 pixels.
  std::vector<uint8_t> px;
  for (int b = 0; b < 256; b += 5)
    for (int g = 0; g < 256; g += 5)
      for (int r = 0; r < 256; r += 5) px.insert(px.end(), {uint8_t(b), uint8_t(g), uint8_t(r)});
  // The 256 greys follow the lattice. Greys whose level is a multiple of 5 occur twice, which does
  // no harm to a comparison. The total is 140608 + 256 = 140864 pixels.
  for (int v = 0; v < 256; ++v) px.insert(px.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  // The count is derived from the buffer rather than computed separately, so it always agrees with
  // the bytes handed to ApplyRow and EngineTransform.
  count = static_cast<int>(px.size() / 3);
  return px;
}

// A function-local static: the sRGB profile bytes are built on the first call and shared by every
// test after it. The returned reference stays valid for the whole run.
const std::vector<uint8_t>& SrgbBytes() {
  static const std::vector<uint8_t> bytes = TColourProfile::Srgb().Bytes();
  return bytes;
}

// Each case converts the whole lattice with our transform and with the engine directly, and allows
// at most one level of difference in any byte.
TEST(ColourTransform, RgbPairsMatchTheEngineWithinOneLevel) {
  struct Case {
    const char* name;
    std::vector<uint8_t> from, to;
  } cases[] = {
      {"Adobe-like to sRGB", RgbProfile(kAdobe, 2.2), SrgbBytes()},
      {"sRGB to wide gamut 1.8", SrgbBytes(), RgbProfile(kWide, 1.8)},
      {"tabulated curves to sRGB", RgbProfile(kWide, 2.4, true), SrgbBytes()},
  };
  int count = 0;
  const std::vector<uint8_t> bgr = Lattice(count);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // FindTransform takes a source profile and layout, then a destination profile and layout. The
    // result is tested like a pointer, and an empty one means no transform could be made.
    auto t = FindTransform(TColourProfile::FromIcc(c.from), TPixelLayout::Bgr8, TColourProfile::FromIcc(c.to),
                           TPixelLayout::Bgr8);
    ASSERT_TRUE(t);
    // The two profiles of each case differ, so a real conversion must have been chosen rather than
    // a copy.
    EXPECT_FALSE(t->IsIdentity());
    std::vector<uint8_t> ours(bgr.size());
    // ApplyRow takes source bytes, destination bytes and a pixel count (not a byte count).
    t->ApplyRow(bgr.data(), ours.data(), count);
    EXPECT_LE(MaxByteDifference(ours, EngineTransform(c.from, TYPE_BGR_8, c.to, TYPE_BGR_8, bgr, count, 3)), 1);
  }
}

// With an alpha layout, alpha bytes must come out unchanged and colour bytes must match the
// engine's conversion of the same colours without alpha.
TEST(ColourTransform, AlphaLayoutsKeepAlphaAndConvertColour) {
  const std::vector<uint8_t> adobe = RgbProfile(kAdobe, 2.2);
  // There are three BGRA pixels with alphas 255, 0 and 128. Alpha 0 checks that a fully
  // transparent pixel still has its colour converted.
  const uint8_t bgra[] = {10, 200, 90, 255, 40, 80, 120, 0, 30, 60, 90, 128};
  auto t = FindTransform(TColourProfile::FromIcc(adobe), TPixelLayout::Bgra8, TColourProfile::Srgb(), TPixelLayout::Bgra8);
  ASSERT_TRUE(t);
  uint8_t out[12];
  t->ApplyRow(bgra, out, 3);
  // This is the reference: the same three colours as plain BGR, converted by the engine.
  const std::vector<uint8_t> opaque = EngineTransform(adobe, TYPE_BGR_8, SrgbBytes(), TYPE_BGR_8, {10, 200, 90, 40, 80, 120, 30, 60, 90}, 3, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[4 * i + 3], bgra[4 * i + 3]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[4 * i + c], opaque[3 * i + c], 1) << i << "/" << c;
  }
  // Premultiplied: a half-transparent pixel converts as its colour would, scaled again.
  auto p = FindTransform(TColourProfile::FromIcc(adobe), TPixelLayout::Bgra8Premultiplied, TColourProfile::Srgb(),
                         TPixelLayout::Bgra8Premultiplied);
  ASSERT_TRUE(p);
  // These are the premultiplied values of 120, 60, 30 at alpha 128. For example, 120 × 128 / 255 =
  // 60.2, stored as 60.
  const uint8_t half[] = {60, 30, 15, 128};  // colour 120, 60, 30 at alpha 128
  uint8_t got[4];
  p->ApplyRow(half, got, 1);
  const std::vector<uint8_t> full = EngineTransform(adobe, TYPE_BGR_8, SrgbBytes(), TYPE_BGR_8, {120, 60, 30}, 1, 3);
  EXPECT_EQ(got[3], 128);
  // The expected value is the full-colour result scaled by 128/255. For instance, a converted
  // channel of 100 should come out near 50.2. Rounding on both the unpremultiply and the
  // premultiply side is why the tolerance is 1.5 rather than 1.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], full[c] * 128 / 255.0, 1.5) << c;
}

// Rows are converted in blocks of pixels: a row's tail, a row converted in place and each
// layout pair must give what the pixels give one at a time.
TEST(ColourTransform, MatrixRowsOfAnyWidthAgreeWithSinglePixels) {
  using L = TPixelLayout;
  // A 1.8-gamma wide-gamut source to sRGB needs a real conversion, so the row code is exercised
  // rather than a plain copy.
  const TColourProfile wide = TColourProfile::FromIcc(RgbProfile(kWide, 1.8));
  const std::pair<L, L> layouts[] = {{L::Bgr8, L::Bgr8}, {L::Bgra8, L::Bgra8}, {L::Bgr8, L::Bgra8}, {L::Bgra8, L::Bgr8}};
  for (const auto& [in, out] : layouts) {
    auto t = FindTransform(wide, in, TColourProfile::Srgb(), out);
    ASSERT_TRUE(t);
    const int inStep = BytesPerPixel(in), outStep = BytesPerPixel(out);
    // The widths give rows shorter than, equal to and just past 16 pixels, plus one longer odd
    // width.
    for (int width : {1, 15, 16, 17, 53}) {
      SCOPED_TRACE(testing::Message() << inStep << " to " << outStep << " bytes, width " << width);
      std::vector<uint8_t> src(static_cast<size_t>(width) * inStep);
      // This is a byte pattern that varies across channels and across the alpha bytes: byte i
      // holds (i × 37 + 11) mod 256, so byte 3 is 122.
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
      std::vector<uint8_t> single(static_cast<size_t>(width) * outStep), row(single.size());
      // Converting one pixel per call gives the reference for each pixel.
      for (int x = 0; x < width; ++x) t->ApplyRow(&src[x * inStep], &single[x * outStep], 1);
      t->ApplyRow(src.data(), row.data(), width);
      EXPECT_EQ(row, single);
      if (inStep == 4 && outStep == 4) {
        // When both layouts have four bytes per pixel, alpha must be carried through unchanged.
        for (int x = 0; x < width; ++x) EXPECT_EQ(row[4 * x + 3], src[4 * x + 3]);
      }
      // In-place conversion is only tried when source and destination steps are equal. With
      // different steps, the output would overwrite input bytes not yet read.
      if (inStep != outStep) continue;
      // After this call, src holds the converted pixels, which is what the next line compares.
      t->ApplyRow(src.data(), src.data(), width);
      EXPECT_EQ(src, single) << "in place";
    }
  }
}

TEST(ColourTransform, GrayAndCmykGoThroughTheEngine) {
  const std::vector<uint8_t> gray = GrayProfile(1.8);
  std::vector<uint8_t> levels(256);
  for (int i = 0; i < 256; ++i) levels[i] = static_cast<uint8_t>(i);
  auto g = FindTransform(TColourProfile::FromIcc(gray), TPixelLayout::Gray8, TColourProfile::Srgb(), TPixelLayout::Bgr8);
  ASSERT_TRUE(g);
  std::vector<uint8_t> ours(256 * 3);
  g->ApplyRow(levels.data(), ours.data(), 256);
  // Grey input goes through the engine itself, so an exact match (difference 0) is required rather
  // than one level.
  EXPECT_EQ(MaxByteDifference(ours, EngineTransform(gray, TYPE_GRAY_8, SrgbBytes(), TYPE_BGR_8, levels, 256, 3)), 0);

  const std::vector<uint8_t> cmyk = CmykProfile();
  ASSERT_EQ(TColourProfile::FromIcc(cmyk).Space(), TColourSpace::Cmyk);
  // There are four pixels of four ink bytes each. In the inverted layout, 255 is no ink, so the
  // first pixel is blank paper and the last is full ink in every channel.
  const std::vector<uint8_t> inks = {255, 255, 255, 255, 0, 255, 255, 255, 128, 64, 200, 230, 0, 0, 0, 0};
  auto c = FindTransform(TColourProfile::FromIcc(cmyk), TPixelLayout::Cmyk8Inverted, TColourProfile::Srgb(), TPixelLayout::Bgr8);
  ASSERT_TRUE(c);
  std::vector<uint8_t> rgb(4 * 3);
  c->ApplyRow(inks.data(), rgb.data(), 4);
  // CMYK conversion must match the engine byte for byte.
  EXPECT_EQ(rgb, EngineTransform(cmyk, TYPE_CMYK_8_REV, SrgbBytes(), TYPE_BGR_8, inks, 4, 3));
  // 255 is no ink: white paper.
  EXPECT_GE(rgb[0], 250);
  // A profile of another colour space than the pixels is refused.
  EXPECT_FALSE(FindTransform(TColourProfile::FromIcc(cmyk), TPixelLayout::Bgr8, TColourProfile::Srgb(), TPixelLayout::Bgr8));
}

// When the source and destination are the same sRGB, FindTransform gives a transform that reports
// itself as the identity.
TEST(ColourTransform, SameSpaceIsIdentityAndPairsAreCached) {
  auto same = FindTransform(TColourProfile::Srgb(), TPixelLayout::Bgr8, TColourProfile::Srgb(), TPixelLayout::Bgr8);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->IsIdentity());
  // Another description of sRGB (sampled curves, as older profiles have) is sRGB in effect.
  auto sampled = FindTransform(TColourProfile::FromIcc(RgbProfile(kSrgbPrimaries, 0, true)), TPixelLayout::Bgr8,
                               TColourProfile::Srgb(), TPixelLayout::Bgr8);
  ASSERT_TRUE(sampled);
  EXPECT_TRUE(sampled->IsIdentity());
  auto adobe = TColourProfile::FromIcc(RgbProfile(kAdobe, 2.2));
  auto a = FindTransform(adobe, TPixelLayout::Bgr8, TColourProfile::Srgb(), TPixelLayout::Bgr8);
  auto b = FindTransform(TColourProfile::FromIcc(RgbProfile(kAdobe, 2.2)), TPixelLayout::Bgr8, TColourProfile::Srgb(),
                         TPixelLayout::Bgr8);
  // The two profiles are built separately from equal bytes. Getting the same object back shows
  // that the lookup matches profiles by content, not by object.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_FALSE(a->IsIdentity());
  // A default-constructed profile gives no transform.
  EXPECT_FALSE(FindTransform(TColourProfile(), TPixelLayout::Bgr8, TColourProfile::Srgb(), TPixelLayout::Bgr8));
  // 200 bytes of the value 7 are not accepted as an ICC profile.
  EXPECT_FALSE(TColourProfile::FromIcc(std::vector<uint8_t>(200, 7)).IsValid());
}

// The whole 1200 × 900 image is converted in place, then sample rows are compared with a
// row-by-row conversion of an untouched copy.
TEST(ColourTransform, LargeImagesSplitOverCoresGiveTheSameRows) {
  const int w = 1200, h = 900;
  TPxBitmap image = test::MakePattern(w, h);
  TPxBitmap copy = image;
  auto t = FindTransform(TColourProfile::FromIcc(RgbProfile(kWide, 1.8)), TPixelLayout::Bgr8, TColourProfile::Srgb(),
                         TPixelLayout::Bgr8);
  ASSERT_TRUE(t);
  // RowLen is passed as the stride between rows, so any padding after the pixels of a row is
  // stepped over.
  t->ApplyInPlace(image.Scanline(0), static_cast<ptrdiff_t>(image.RowLen()), w, h);
  std::vector<uint8_t> row(copy.RowLen());
  // The checked rows are the first, the last, and the two rows on either side of the middle (449
  // and 450).
  for (int y : {0, h / 2 - 1, h / 2, h - 1}) {
    t->ApplyRow(copy.Scanline(y), row.data(), w);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), image.Scanline(y))) << "row " << y;
  }
}

// ConvertToSrgb converts tagged pixels in place and replaces the tag with the sRGB profile's
// bytes.
TEST(ConvertToSrgb, TaggedImagesAreConvertedAndRetagged) {
  const std::vector<uint8_t> adobe = RgbProfile(kAdobe, 2.2);
  TPxBitmap image = test::MakePattern(64, 48);
  const TPxBitmap original = image;
  TIOParamsVals params;
  params.InputICC.data = adobe;
  ASSERT_EQ(ConvertToSrgb(image, params), TSrgbOutcome::Converted);
  EXPECT_EQ(params.InputICC.data, SrgbBytes());
  // The bitmap is read as one run of 64 × 48 BGR pixels from its first scanline, so that the
  // engine can convert it in one call.
  const std::vector<uint8_t> in(original.Scanline(0), original.Scanline(0) + original.SizeBytes());
  const std::vector<uint8_t> out(image.Scanline(0), image.Scanline(0) + image.SizeBytes());
  EXPECT_LE(MaxByteDifference(out, EngineTransform(adobe, TYPE_BGR_8, SrgbBytes(), TYPE_BGR_8, in, 64 * 48, 3)), 1);

  // Untagged pixels are sRGB already and stay as they are.
  TPxBitmap untagged = original;
  TIOParamsVals none;
  // With no profile in the parameters, the result is Unchanged and the pixels are left as they
  // were.
  EXPECT_EQ(ConvertToSrgb(untagged, none), TSrgbOutcome::Unchanged);
  EXPECT_TRUE(std::equal(original.Row(5).begin(), original.Row(5).end(), untagged.Row(5).begin()));
  // A damaged profile is dropped rather than carried into the output.
  TIOParamsVals damaged;
  // 400 bytes of the value 3 do not form a valid profile. The call leaves the pixels alone and
  // empties the profile data, so the damaged tag is not passed on.
  damaged.InputICC.data.assign(400, 3);
  EXPECT_EQ(ConvertToSrgb(untagged, damaged), TSrgbOutcome::Unchanged);
  EXPECT_TRUE(damaged.InputICC.data.empty());
}

TEST(ConvertToSrgb, GreyStaysGreyAndCmykBecomesRgb) {
  const std::vector<uint8_t> gray = GrayProfile(1.8);
  TPxBitmap g;
  ASSERT_TRUE(g.Allocate(256, 1, px8g));
  for (int x = 0; x < 256; ++x) g.Scanline(0)[x] = static_cast<uint8_t>(x);
  TIOParamsVals gp;
  gp.InputICC.data = gray;
  ASSERT_EQ(ConvertToSrgb(g, gp), TSrgbOutcome::Converted);
  EXPECT_EQ(g.PixelFormat(), px8g);
  EXPECT_EQ(TColourProfile::FromIcc(gp.InputICC.data).Space(), TColourSpace::Gray);
  std::vector<uint8_t> levels(256);
  for (int i = 0; i < 256; ++i) levels[i] = static_cast<uint8_t>(i);
  // The reference converts the grey profile to the library's grey sRGB profile, one byte per
  // sample.
  const std::vector<uint8_t> expected =
      EngineTransform(gray, TYPE_GRAY_8, TColourProfile::SrgbGray().Bytes(), TYPE_GRAY_8, levels, 256, 1);
  EXPECT_EQ(std::vector<uint8_t>(g.Scanline(0), g.Scanline(0) + 256), expected);

  TPxBitmap c;
  ASSERT_TRUE(c.Allocate(2, 1, pxCMYK));
  const uint8_t inks[] = {255, 255, 255, 255, 128, 64, 200, 230};
  std::copy(std::begin(inks), std::end(inks), c.Scanline(0));
  // EnsureAlpha adds an alpha channel. Pixel 1 gets alpha 7, to check that alpha survives the
  // change from four channels to three.
  c.EnsureAlpha().Scanline(0)[1] = 7;
  TIOParamsVals cp;
  cp.InputICC.data = CmykProfile();
  // The JPEG colour-space and samples-per-pixel fields start at 4 and must be rewritten to 2 and 3
  // once the pixels are RGB.
  cp.JPEG_ColorSpace = 4;
  cp.SamplesPerPixel = 4;
  ASSERT_EQ(ConvertToSrgb(c, cp), TSrgbOutcome::Converted);
  EXPECT_EQ(c.PixelFormat(), px24RGB);
  ASSERT_TRUE(c.HasAlpha());
  EXPECT_EQ(c.Alpha()->Scanline(0)[1], 7);
  EXPECT_EQ(cp.JPEG_ColorSpace, 2);
  EXPECT_EQ(cp.SamplesPerPixel, 3);
  EXPECT_EQ(cp.InputICC.data, SrgbBytes());
}

}  // namespace
}  // namespace px::colour
