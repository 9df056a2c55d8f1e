// The colour and filter operations against values computed independently
// (make_expected.py), their edge cases, and selections.

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "editing/effects.h"
#include "editing/fourier.h"
#include "editing/selection_mask.h"
#include "editing_test_util.h"

namespace px::editing {
namespace {

using test::MakeRgb;
using test::MaxDiff;
using test::Uniform;

#include "expected_values.inc"

// The red channel's x*x term makes it non-linear along a row, and every channel mixes x and y. For
// example, pixel (2,1) is red (28+113+90)%256=231, green 58+71+40=169, blue 106+17=123.
TPxBitmap Fixture() {
  return MakeRgb(7, 5, [](int x, int y) {
    return std::array<int, 3>{(x * x * 7 + y * 113 + 90) % 256, (x * 29 + y * 71 + 40) % 256, (x * 53 + y * 17) % 256};
  });
}

// One operation under test. The expected bytes are in R, G, B row order, which is how MaxDiff
// reads them.
struct TCase {
  const char* name;
  std::function<TEditStatus(TPxBitmap&)> run;
  std::span<const uint8_t> expected;
  int tolerance;  // float colour models and fixed-point blurs round differently
};

TEST(Effects, MatchIndependentComputation) {
  // The 25 weights of this 5x5 kernel have mixed signs, so some sums come out negative.
  TConvolutionKernel user{5, {1, -2, 0, 3, 1, 0, 2, -1, -3, 0, 2, 1, 4, 1, 2, -1, 0, 3, -2, 1, 1, 0, -1, 2, 1}, 7, 10};
  const TCase cases[] = {
      {"Blur", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::Blur); }, kExpectedBlur, 0},
      {"Edges", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::Edges); }, kExpectedEdges, 0},
      {"Emboss", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::Emboss); }, kExpectedEmboss, 0},
      {"HighPass1", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::HighPass1); }, kExpectedHighPass1, 0},
      {"HighPass2", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::HighPass2); }, kExpectedHighPass2, 0},
      {"HighPass3", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::HighPass3); }, kExpectedHighPass3, 0},
      {"LowPass1", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::LowPass1); }, kExpectedLowPass1, 0},
      {"LowPass2", [](TPxBitmap& b) { return ApplyFilter(b, TFixedFilter::LowPass2); }, kExpectedLowPass2, 0},
      {"UserKernel", [&](TPxBitmap& b) { return ApplyKernel(b, user); }, kExpectedUserKernel, 0},
      {"Sepia", [](TPxBitmap& b) { return Sepia(b); }, kExpectedSepia, 0},
      {"Negative", [](TPxBitmap& b) { return Negative(b); }, kExpectedNegative, 0},
      {"Gray", [](TPxBitmap& b) { return ConvertToGray(b); }, kExpectedGray, 0},
      {"Gamma", [](TPxBitmap& b) { return Gamma(b, 1.8); }, kExpectedGamma18, 0},
      {"Levels", [](TPxBitmap& b) { return Levels(b, {20, 230, 1.4, 10, 250}); }, kExpectedLevels, 0},
      {"Hsv", [](TPxBitmap& b) { return AdjustHsv(b, 30, 20, -10); }, kExpectedHsv, 1},
      {"Hsl", [](TPxBitmap& b) { return AdjustHsl(b, -45, -30, 25); }, kExpectedHsl, 1},
      {"Unsharp", [](TPxBitmap& b) { return UnsharpMask(b, 60, 1.0, 0); }, kExpectedUnsharp60, 2},
      {"Erode", [](TPxBitmap& b) { return Morphology(b, TMorphology::Erode, 1); }, kExpectedErode1, 0},
      {"Dilate", [](TPxBitmap& b) { return Morphology(b, TMorphology::Dilate, 1); }, kExpectedDilate1, 0},
      {"Open", [](TPxBitmap& b) { return Morphology(b, TMorphology::Open, 1); }, kExpectedOpen1, 0},
      {"Close", [](TPxBitmap& b) { return Morphology(b, TMorphology::Close, 1); }, kExpectedClose1, 0},
  };
  // Each case starts from a fresh fixture, so one operation's output never feeds the next. The
  // case name is streamed into any failure.
  for (const auto& c : cases) {
    TPxBitmap b = Fixture();
    ASSERT_EQ(c.run(b), TEditStatus::Done) << c.name;
    EXPECT_LE(MaxDiff(b, c.expected), c.tolerance) << c.name;
  }
}

TEST(Effects, FixedKernelEdgeCases) {
  // 1x1: every neighbour is the pixel itself.
  TPxBitmap one = Uniform(1, 1, 200, 100, 50);
  // In a 1x1 image every neighbour is the pixel itself, so the blur has to return the same colour.
  ASSERT_EQ(ApplyFilter(one, TFixedFilter::Blur), TEditStatus::Done);
  EXPECT_EQ(MaxDiff(one, std::array<uint8_t, 3>{200, 100, 50}), 0);
  // Uniform areas: edges sum to 0, emboss and the high passes sum to 1 (unchanged), low
  // pass 1 loses a tenth.
  struct {
    TFixedFilter f;
    int expected;
  } uniform[] = {{TFixedFilter::Edges, 0},       {TFixedFilter::Emboss, 90},   {TFixedFilter::HighPass1, 90},
                 {TFixedFilter::HighPass2, 90},  {TFixedFilter::HighPass3, 90}, {TFixedFilter::Blur, 90},
                 {TFixedFilter::LowPass1, 81},   {TFixedFilter::LowPass2, 90}};
  // Widths 1 and 4 and heights 1 and 6 include images where every neighbour comes from the border.
  // Every byte of every row must equal the expected level.
  for (int w : {1, 4}) {
    for (int h : {1, 6}) {
      for (const auto& u : uniform) {
        TPxBitmap b = Uniform(w, h, 90, 90, 90);
        ASSERT_EQ(ApplyFilter(b, u.f), TEditStatus::Done);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w * 3; ++x) ASSERT_EQ(b.Scanline(y)[x], u.expected) << static_cast<int>(u.f) << " " << w << "x" << h;
      }
    }
  }
  // Negative sums take their absolute value: a bright dot on black under Edges.
  TPxBitmap dot = Uniform(3, 3, 0, 0, 0);
  // Byte 3 + 1 is pixel x=1 at three bytes per pixel, plus one for green in B, G, R order.
  dot.Scanline(1)[3 + 1] = 10;  // green of the centre
  ASSERT_EQ(ApplyFilter(dot, TFixedFilter::Edges), TEditStatus::Done);
  // The centre's neighbours are all 0, so only the centre weight counts: -8 * 10 = -80, and the
  // absolute value gives 80.
  EXPECT_EQ(dot.Scanline(1)[4], 80);  // |-8 * 10|
  // Byte 1 of row 0 is the green of the diagonal neighbour (0,0). It receives the dot's 10, so
  // that Edges weight contributes +10.
  EXPECT_EQ(dot.Scanline(0)[1], 10);
  // A divisor of 0 counts as 1.
  TPxBitmap z = Uniform(2, 2, 7, 7, 7);
  // A 3x3 kernel with only a centre weight of 2: 7 * 2 = 14, with the zero divisor treated as 1.
  ASSERT_EQ(ApplyKernel(z, {3, {0, 0, 0, 0, 2, 0, 0, 0, 0}, 0, 0}), TEditStatus::Done);
  EXPECT_EQ(z.Scanline(0)[0], 14);
  EXPECT_EQ(ApplyKernel(z, {4, std::vector<int>(16, 1), 1, 0}), TEditStatus::BadArgument);
}

TEST(Effects, ColorizeSepiaUniformAndExtremes) {
  TPxBitmap white = Uniform(2, 2, 255, 255, 255), black = Uniform(2, 2, 0, 0, 0);
  ASSERT_EQ(Sepia(white), TEditStatus::Done);
  ASSERT_EQ(Sepia(black), TEditStatus::Done);
  // White: lightness 255/256*1.1 is past 1, so white; black stays black.
  EXPECT_EQ(MaxDiff(white, std::array<uint8_t, 12>{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}), 0);
  // A value-initialised array of 12 bytes is all zeros: 2x2 pixels with 3 channels each.
  EXPECT_EQ(MaxDiff(black, std::array<uint8_t, 12>{}), 0);
}

// Each operation must leave every pixel with mask value 0 untouched, and must change at least one
// fully selected pixel. Partly selected pixels, between 0 and 255, are not checked either way.
TEST(Effects, SelectionLimitsEveryOperation) {
  const std::function<TEditStatus(TPxBitmap&, const TEditContext&)> ops[] = {
      [](TPxBitmap& b, const TEditContext& c) { return Negative(b, c); },
      [](TPxBitmap& b, const TEditContext& c) { return ApplyFilter(b, TFixedFilter::Blur, c); },
      [](TPxBitmap& b, const TEditContext& c) { return AutoEqualize(b, c); },
      [](TPxBitmap& b, const TEditContext& c) { return UnsharpMask(b, 100, 2, 0, c); },
      [](TPxBitmap& b, const TEditContext& c) { return Morphology(b, TMorphology::Open, 2, c); },
      [](TPxBitmap& b, const TEditContext& c) { return Wave(b, 3, 5, 0, true, true, c); },
      [](TPxBitmap& b, const TEditContext& c) { return Lens(b, 10, 8, 6, 2, c); },
      [](TPxBitmap& b, const TEditContext& c) { return BumpMap(b, 135, 30, 5, c); },
      [](TPxBitmap& b, const TEditContext& c) { return FrequencyFilter(b, {TFrequencyFilterKind::LowPass, 0.1, 0.5, 2}, c); },
  };
  const TPxBitmap original = MakeRgb(20, 16, [](int x, int y) {
    return std::array<int, 3>{(x * 37 + y * 11) % 256, (x * x + y * 53) % 256, (x * y * 7) % 256};
  });
  // The ellipse sits inside the rectangle at (4,3), 12 wide and 10 high, within the 20x16 image.
  const TSelectionMask sel = TSelectionMask::Ellipse(20, 16, {4, 3, 12, 10});
  int op = 0;
  for (const auto& run : ops) {
    TPxBitmap b = original;
    TEditContext ctx;
    ctx.mask = &sel;
    ASSERT_EQ(run(b, ctx), TEditStatus::Done) << op;
    int changedInside = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        // Compares the three bytes of pixel (x,y) in the result against the original.
        const bool same = std::equal(b.Scanline(y) + x * 3, b.Scanline(y) + x * 3 + 3, original.Scanline(y) + x * 3);
        if (sel.At(x, y) == 0) ASSERT_TRUE(same) << "op " << op << " changed (" << x << "," << y << ") outside";
        else if (sel.At(x, y) == 255 && !same) ++changedInside;
      }
    // Without this check, an operation that did nothing at all would pass the outside-the-mask
    // test.
    EXPECT_GT(changedInside, 0) << op;
    ++op;
  }
  // An empty selection changes nothing.
  TPxBitmap b = original;
  // A mask built from only its size, with no shape added, is used here as the empty selection.
  TSelectionMask none(20, 16);
  TEditContext ctx;
  ctx.mask = &none;
  ASSERT_EQ(Negative(b, ctx), TEditStatus::Done);
  EXPECT_TRUE(test::SamePixels(b, original));
}

// Odd sizes: 61 rows do not divide by 4, so the threaded run cannot split the rows into equal
// parts.
TEST(Effects, ThreadCountDoesNotChangeResults) {
  const TPxBitmap original = MakeRgb(97, 61, [](int x, int y) {
    return std::array<int, 3>{(x * 37 + y * 11) % 256, (x * x + y * 53) % 256, (x * y * 7) % 256};
  });
  TPxBitmap one = original, many = original;
  TEditContext c1, c4;
  c1.threads = 1;
  c4.threads = 4;
  ASSERT_EQ(UnsharpMask(one, 80, 1.5, 2, c1), TEditStatus::Done);
  ASSERT_EQ(UnsharpMask(many, 80, 1.5, 2, c4), TEditStatus::Done);
  // The one-thread and four-thread results must be byte-identical, not just close.
  EXPECT_TRUE(test::SamePixels(one, many));
}

TEST(Effects, OtherFormatsAreConvertedAlphaKept) {
  TPxBitmap grey;
  ASSERT_TRUE(grey.Allocate(4, 3, px8g));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) grey.Scanline(y)[x] = static_cast<uint8_t>(x * 60);
  // EnsureAlpha returns the alpha plane. One value is set to 77 to check that the conversion
  // carries it across unchanged.
  grey.EnsureAlpha().Scanline(1)[2] = 77;
  ASSERT_EQ(Negative(grey), TEditStatus::Done);
  EXPECT_EQ(grey.PixelFormat(), px24RGB);
  // Pixel x=3 has grey 3 * 60 = 180. After the negative every channel is 75, and byte 9 is that
  // pixel's blue.
  EXPECT_EQ(grey.Scanline(0)[3 * 3], 255 - 180);
  ASSERT_TRUE(grey.HasAlpha());
  EXPECT_EQ(grey.Alpha()->Scanline(1)[2], 77);

  TPxBitmap bw;
  ASSERT_TRUE(bw.Allocate(9, 2, px1g));
  // A single set bit at (3,1) in a 1-bit image becomes a white pixel after conversion to RGB.
  bw.SetBit(3, 1, true);
  ASSERT_EQ(ApplyFilter(bw, TFixedFilter::Blur), TEditStatus::Done);
  EXPECT_EQ(bw.PixelFormat(), px24RGB);
  // The 3x3 window at (3,1) sees the white pixel twice: once itself, and once in the repeated row
  // below. That gives 255 * 2 / 9 = 56 in integer division.
  EXPECT_EQ(bw.Scanline(1)[3 * 3], 255 * 2 / 9);  // the row below the image repeats row 1
}

TEST(Effects, AdjustmentsAtNeutralSettingsChangeNothing) {
  const TPxBitmap original = Fixture();
  const std::function<TEditStatus(TPxBitmap&)> neutral[] = {
      [](TPxBitmap& b) { return ContrastBrightness(b, 0, 0); }, [](TPxBitmap& b) { return AdjustHsv(b, 0, 0, 0); },
      [](TPxBitmap& b) { return AdjustHsl(b, 0, 0, 0); },      [](TPxBitmap& b) { return AdjustRgb(b, 0, 0, 0); },
      [](TPxBitmap& b) { return Levels(b, {}); },               [](TPxBitmap& b) { return Gamma(b, 1.0); },
      [](TPxBitmap& b) { return UnsharpMask(b, 0, 1, 0); },     [](TPxBitmap& b) { return Lens(b, 3, 2, 3, 1.0); },
      [](TPxBitmap& b) { return Wave(b, 0, 10, 0, true, true); },
      [](TPxBitmap& b) { return FrequencyFilter(b, {TFrequencyFilterKind::LowPass, 2, 2, 0}); },
  };
  // The index identifies which neutral setting failed.
  int i = 0;
  for (const auto& run : neutral) {
    TPxBitmap b = original;
    ASSERT_EQ(run(b), TEditStatus::Done) << i;
    EXPECT_TRUE(test::SamePixels(b, original)) << "neutral setting " << i << " changed the image";
    ++i;
  }
}

TEST(Effects, DistortionsKeepUniformAreas) {
  const std::function<TEditStatus(TPxBitmap&)> ops[] = {
      [](TPxBitmap& b) { return BumpMap(b, 135, 45, 10); },  [](TPxBitmap& b) { return Lens(b, 8, 6, 5, 2.5); },
      [](TPxBitmap& b) { return Wave(b, 4, 6, 30, true, true); },
  };
  int i = 0;
  for (const auto& run : ops) {
    TPxBitmap b = Uniform(16, 12, 120, 60, 30);
    ASSERT_EQ(run(b), TEditStatus::Done);
    // Each distortion only moves or shades samples of one colour, and the result must match a
    // fresh uniform image exactly.
    EXPECT_TRUE(test::SamePixels(b, Uniform(16, 12, 120, 60, 30))) << i++;
  }
  // A single grey level has nothing to spread.
  TPxBitmap grey = Uniform(5, 5, 77, 77, 77);
  // With a single level there is no range to stretch, and the image must come back unchanged.
  ASSERT_EQ(AutoEqualize(grey), TEditStatus::Done);
  EXPECT_TRUE(test::SamePixels(grey, Uniform(5, 5, 77, 77, 77)));
}

TEST(Effects, WaveShiftsRowsByTheSine) {
  // Amplitude 2, wavelength 4: rows move by 2 sin(pi/2 (y + 0.5)), about +-1.41.
  TPxBitmap b = MakeRgb(12, 4, [](int x, int) { return std::array<int, 3>{x * 20, 0, 0}; });
  ASSERT_EQ(Wave(b, 2, 4, 0, true, false), TEditStatus::Done);
  const double shift = 2 * std::sin(3.14159265358979 / 2 * 0.5);
  // Byte 6*3+2 is the red of x=6. The shift 2 * sin(pi/4) is about 1.414, so the expected red is
  // (6 - 1.414) * 20, about 91.7, within one step.
  EXPECT_NEAR(b.Scanline(0)[6 * 3 + 2], (6 - shift) * 20, 1.0);
}

TEST(Effects, EqualizeSpreadsLevels) {
  // Two pixels at level 100 and two at 110 in every channel.
  TPxBitmap b = MakeRgb(4, 1, [](int x, int) { return std::array<int, 3>{x < 2 ? 100 : 110, x < 2 ? 100 : 110, x < 2 ? 100 : 110}; });
  ASSERT_EQ(AutoEqualize(b), TEditStatus::Done);
  EXPECT_EQ(b.Scanline(0)[0], 0);
  // The lower level maps to 0 and the higher to 255. Byte 9 is the blue of pixel x=3.
  EXPECT_EQ(b.Scanline(0)[9], 255);
}

TEST(Effects, RedEyesLoseTheirRedOnly) {
  TPxBitmap b = MakeRgb(2, 1, [](int x, int) { return x == 0 ? std::array<int, 3>{220, 40, 60} : std::array<int, 3>{90, 80, 70}; });
  ASSERT_EQ(RemoveRedEyes(b), TEditStatus::Done);
  // The red pixel's red becomes 50, which is the mean of its green 40 and blue 60. The grey-ish
  // second pixel is left alone.
  EXPECT_EQ(MaxDiff(b, std::array<uint8_t, 6>{50, 40, 60, 90, 80, 70}), 0);
}

TEST(Fourier, SpectrumAndFilters) {
  // A uniform image has only the zero frequency: one bright pixel in the middle.
  TPxBitmap spectrum;
  ASSERT_EQ(FourierSpectrum(Uniform(16, 10, 50, 50, 50), spectrum), TEditStatus::Done);
  // The spectrum must be at least as large as the image.
  ASSERT_GE(spectrum.Width(), 16);
  ASSERT_GE(spectrum.Height(), 10);
  // The zero frequency sits at the centre at full brightness, and the corner carries nothing.
  EXPECT_EQ(spectrum.Scanline(spectrum.Height() / 2)[spectrum.Width() / 2 * 3], 255);
  EXPECT_EQ(spectrum.Scanline(0)[0], 0);
  // A high pass removes a uniform image's mean; a low pass keeps it.
  TPxBitmap flat = Uniform(13, 7, 90, 90, 90);  // odd sizes: padded and cropped back
  ASSERT_EQ(FrequencyFilter(flat, {TFrequencyFilterKind::LowPass, 0.2, 0.2, 2}), TEditStatus::Done);
  EXPECT_TRUE(test::SamePixels(flat, Uniform(13, 7, 90, 90, 90)));
  ASSERT_EQ(FrequencyFilter(flat, {TFrequencyFilterKind::HighPass, 0.2, 0.2, 0}), TEditStatus::Done);
  // Running after the low pass, the high pass removes the mean of 90 and leaves black.
  EXPECT_TRUE(test::SamePixels(flat, Uniform(13, 7, 0, 0, 0)));
  // Stripes of period 2 are the highest frequency: a low pass flattens them to the mean.
  TPxBitmap stripes = MakeRgb(16, 8, [](int x, int) { return std::array<int, 3>{x % 2 ? 200 : 100, 0, 0}; });
  ASSERT_EQ(FrequencyFilter(stripes, {TFrequencyFilterKind::LowPass, 0.5, 0.5, 0}), TEditStatus::Done);
  // Byte 5*3+2 is the red of x=5. The period-2 stripes of 100 and 200 flatten to their mean, 150.
  EXPECT_NEAR(stripes.Scanline(3)[5 * 3 + 2], 150, 1);
}

TEST(Effects, CancelStopsAndBadArgumentsChangeNothing) {
  TPxBitmap b = Fixture();
  std::atomic<bool> cancel{true};
  TEditContext ctx;
  // The cancel flag is already set before the call, so the blur must stop at once.
  ctx.cancel = &cancel;
  EXPECT_EQ(ApplyFilter(b, TFixedFilter::Blur, ctx), TEditStatus::Cancelled);
  // The final SamePixels compares b with a fresh fixture, so the cancelled blur must also have
  // left b untouched.
  const TPxBitmap original = Fixture();
  EXPECT_EQ(Gamma(b, 0), TEditStatus::BadArgument);
  EXPECT_EQ(Levels(b, {200, 100}), TEditStatus::BadArgument);
  EXPECT_EQ(Morphology(b, TMorphology::Erode, 0), TEditStatus::BadArgument);
  // A 3x3 mask does not match the 7x5 image.
  TSelectionMask wrongSize(3, 3);
  TEditContext bad;
  bad.mask = &wrongSize;
  EXPECT_EQ(Negative(b, bad), TEditStatus::BadArgument);
  EXPECT_TRUE(test::SamePixels(b, original));
}

}  // namespace
}  // namespace px::editing
