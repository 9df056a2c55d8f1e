// Turns, flips, crops, resampling and the selection shapes.

#include <array>
#include <cmath>

#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "editing/geometry.h"
#include "editing/resample.h"
#include "editing/selection_mask.h"
#include "editing_test_util.h"
#include "tests/support/test_support.h"

namespace px::editing {
namespace {

using test::MakeRgb;
using test::SamePixels;
using test::Uniform;

// Red steps by 40 along x, green by 50 along y, and blue mixes both, so a pixel that lands in the
// wrong place shows up in at least one channel.
TPxBitmap Pattern(int w, int h) {
  return MakeRgb(w, h, [](int x, int y) { return std::array<int, 3>{x * 40 % 256, y * 50 % 256, (x * 7 + y * 3) % 256}; });
}

// Returns {r, g, b} by reversing the stored B, G, R order.
std::array<uint8_t, 3> Px(const TPxBitmap& b, int x, int y) {
  const uint8_t* p = b.Scanline(y) + x * 3;
  return {p[2], p[1], p[0]};
}

TEST(Geometry, QuarterTurnsAreExactInEveryFormat) {
  // One turn counter-clockwise: the top-right pixel becomes the top-left one.
  TPxBitmap b = Pattern(5, 3);
  // The alpha byte of the top-right pixel (4,0) is set to 9; after a counter-clockwise turn it
  // must be at (0,0).
  b.EnsureAlpha().Scanline(0)[4] = 9;
  const TPxBitmap original = b;
  ASSERT_EQ(RotateQuarter(b, 1), TEditStatus::Done);
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 5);
  EXPECT_EQ(Px(b, 0, 0), Px(original, 4, 0));
  // The bottom-left pixel (0,2) of the 5x3 image becomes the bottom-right pixel (2,4) of the 3x5
  // result.
  EXPECT_EQ(Px(b, 2, 4), Px(original, 0, 2));
  EXPECT_EQ(b.Alpha()->Scanline(0)[0], 9);
  TPxBitmap cw = original;
  ASSERT_EQ(RotateQuarter(cw, -1), TEditStatus::Done);
  EXPECT_EQ(Px(cw, 2, 0), Px(original, 0, 0));  // top-left goes to top-right
  ASSERT_EQ(RotateQuarter(cw, 1), TEditStatus::Done);
  EXPECT_TRUE(SamePixels(cw, original));

  for (TPxPixelFormat f : {px1g, px8p, px8g, px16g, px24RGB, pxRGB48, pxCMYK, px32f}) {
    TPxBitmap img;
    ASSERT_TRUE(img.Allocate(13, 6, f));
    for (int y = 0; y < 6; ++y)
      for (size_t i = 0; i < img.RowLen(); ++i) img.Scanline(y)[i] = static_cast<uint8_t>(i * 31 + y * 17);
    if (f == px1g)  // padding bits past the width are not pixels
      for (int y = 0; y < 6; ++y) img.Scanline(y)[1] &= 0xF8;
    const TPxBitmap start = img;
    // Four quarter turns must give back the starting image.
    for (int turn = 0; turn < 4; ++turn) ASSERT_EQ(RotateQuarter(img, 1), TEditStatus::Done);
    EXPECT_TRUE(SamePixels(img, start)) << PixelFormatName(f);
    ASSERT_EQ(Rotate(img, 180, TRGB{}), TEditStatus::Done);
    ASSERT_EQ(Rotate(img, -180, TRGB{}), TEditStatus::Done);
    EXPECT_TRUE(SamePixels(img, start)) << PixelFormatName(f);
    EXPECT_EQ(img.PixelFormat(), f);
    ASSERT_EQ(Flip(img, TFlip::Horizontal), TEditStatus::Done);
    ASSERT_EQ(Flip(img, TFlip::Vertical), TEditStatus::Done);
    TPxBitmap half = start;
    ASSERT_EQ(RotateQuarter(half, 2), TEditStatus::Done);
    // A horizontal flip followed by a vertical flip must equal a half turn.
    EXPECT_TRUE(SamePixels(img, half)) << "two flips are a half turn, " << PixelFormatName(f);
  }
}

TEST(Geometry, RotateByAnyAngleGrowsAndFillsCorners) {
  const TRGB bg = RGBColor(10, 200, 30);
  TPxBitmap b = Uniform(40, 20, 255, 255, 255);
  ASSERT_EQ(Rotate(b, 30, bg), TEditStatus::Done);
  int w, h;
  RotatedSize(40, 20, 30, w, h);
  // The rotated box is 40 cos 30° + 20 sin 30° = 34.64 + 10 = 44.64, so the width is 45. The 1e-6
  // stops rounding error from pushing an exact value up by one.
  EXPECT_EQ(w, static_cast<int>(std::ceil(40 * std::cos(M_PI / 6) + 20 * 0.5 - 1e-6)));
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  EXPECT_EQ(Px(b, 0, 0), (std::array<uint8_t, 3>{10, 200, 30}));
  EXPECT_EQ(Px(b, w - 1, h - 1), (std::array<uint8_t, 3>{10, 200, 30}));
  // The corners fall outside the turned image and take the background colour; the centre stays
  // white.
  EXPECT_EQ(Px(b, w / 2, h / 2), (std::array<uint8_t, 3>{255, 255, 255}));
  // With alpha the corners are transparent.
  TPxBitmap a = Uniform(10, 10, 1, 2, 3);
  a.EnsureAlpha();
  // With alpha, the uncovered corners become fully transparent instead of taking the background
  // colour.
  ASSERT_EQ(Rotate(a, 45, bg, true), TEditStatus::Done);
  EXPECT_EQ(a.Alpha()->Scanline(0)[0], 0);
  EXPECT_EQ(a.Alpha()->Scanline(a.Height() / 2)[a.Width() / 2], 255);
  // Whole turns by angle take the exact path.
  TPxBitmap p = Pattern(7, 4), q = Pattern(7, 4);
  ASSERT_EQ(Rotate(p, 90, bg), TEditStatus::Done);
  ASSERT_EQ(RotateQuarter(q, 1), TEditStatus::Done);
  // A 90-degree angle must give exactly what one quarter turn gives.
  EXPECT_TRUE(SamePixels(p, q));
}

TEST(Geometry, CropAndShapedCrop) {
  TPxBitmap b = Pattern(10, 8);
  const TPxBitmap original = b;
  // Without a selection nothing changes.
  ASSERT_EQ(CropToSelection(b, nullptr, TRGB{}), TEditStatus::Done);
  EXPECT_TRUE(SamePixels(b, original));
  ASSERT_EQ(Crop(b, {2, 3, 4, 2}), TEditStatus::Done);
  ASSERT_EQ(b.Width(), 4);
  EXPECT_EQ(Px(b, 0, 0), Px(original, 2, 3));
  // The rectangle is x, y, width, height: (3,1) in the crop is (2+3, 3+1) in the original.
  EXPECT_EQ(Px(b, 3, 1), Px(original, 5, 4));
  // A rectangle partly outside is clipped; one wholly outside changes nothing.
  TPxBitmap c = original;
  // Starting at (8,6) in a 10x8 image leaves 10 - 8 = 2 columns.
  ASSERT_EQ(Crop(c, {8, 6, 10, 10}), TEditStatus::Done);
  EXPECT_EQ(c.Width(), 2);
  ASSERT_EQ(Crop(c, {50, 50, 3, 3}), TEditStatus::Done);
  EXPECT_EQ(c.Width(), 2);

  // An ellipse: its bounding rectangle, the corners in the background colour.
  TPxBitmap e = Uniform(30, 20, 200, 200, 200);
  const TSelectionMask sel = TSelectionMask::Ellipse(30, 20, {5, 2, 20, 16});
  // The crop is the ellipse's 20x16 bounding box. The corners lie outside the ellipse and are
  // filled with blue.
  ASSERT_EQ(CropToSelection(e, &sel, RGBColor(0, 0, 255)), TEditStatus::Done);
  ASSERT_EQ(e.Width(), 20);
  ASSERT_EQ(e.Height(), 16);
  for (auto [x, y] : {std::pair{0, 0}, {19, 0}, {0, 15}, {19, 15}}) EXPECT_EQ(Px(e, x, y), (std::array<uint8_t, 3>{0, 0, 255}));
  EXPECT_EQ(Px(e, 10, 8), (std::array<uint8_t, 3>{200, 200, 200}));
  // A rectangular selection of a grey image keeps its format.
  TPxBitmap g;
  ASSERT_TRUE(g.Allocate(6, 6, px8g));
  // A rectangle selects its whole bounding box, so no background fill is needed, and the grey
  // format must survive the crop.
  const TSelectionMask rect = TSelectionMask::Rectangle(6, 6, {1, 1, 3, 2});
  ASSERT_EQ(CropToSelection(g, &rect, TRGB{}), TEditStatus::Done);
  EXPECT_EQ(g.PixelFormat(), px8g);
  EXPECT_EQ(g.Width(), 3);
}

TEST(Geometry, ProportionalSideRoundsHalvesToEven) {
  struct {
    int typed, from, to, expected;
  } cases[] = {{200, 400, 300, 150}, {301, 400, 300, 226}, {2, 4, 3, 2},  {6, 4, 3, 4},
               {10, 4, 3, 8},        {0, 400, 300, 0},     {100, 0, 300, 0}, {300, 300, 400, 400}};
  // Each result is typed * to / from, with halves rounded to even. 301*300/400 = 225.75 gives 226;
  // 1.5 gives 2, 4.5 gives 4 and 7.5 gives 8. A zero typed or from side gives 0.
  for (const auto& c : cases) EXPECT_EQ(ProportionalSide(c.typed, c.from, c.to), c.expected) << c.typed << "/" << c.from;
}

TEST(Resample, EveryFilterKeepsUniformAreasAndSizes) {
  for (int f = 0; f < kResampleFilterCount; ++f) {
    // The targets include single rows and columns, and 300x2, which enlarges the width and shrinks
    // the height at once.
    for (auto [w, h] : {std::pair{1, 1}, {5, 1}, {1, 7}, {31, 17}, {300, 2}}) {
      TPxBitmap b = Uniform(13, 9, 40, 130, 250);
      ASSERT_EQ(Resample(b, w, h, static_cast<TResampleFilter>(f)), TEditStatus::Done);
      ASSERT_EQ(b.Width(), w);
      ASSERT_EQ(b.Height(), h);
      EXPECT_TRUE(SamePixels(b, Uniform(w, h, 40, 130, 250))) << "filter " << f << " to " << w << "x" << h;
    }
    // Enlarging a single pixel to 4x3 must copy its colour everywhere.
    TPxBitmap one = Uniform(1, 1, 9, 8, 7);
    ASSERT_EQ(Resample(one, 4, 3, static_cast<TResampleFilter>(f)), TEditStatus::Done);
    EXPECT_TRUE(SamePixels(one, Uniform(4, 3, 9, 8, 7)));
  }
  TPxBitmap b = Uniform(4, 4, 1, 1, 1);
  EXPECT_EQ(Resample(b, 0, 3, TResampleFilter::Lanczos3), TEditStatus::BadArgument);
  // The rejected zero width must leave the image at its old size.
  EXPECT_EQ(b.Width(), 4);
}

TEST(Resample, ShrinkingAveragesAndAlphaDoesNotBleed) {
  // The box filter halving averages 2x2 blocks exactly.
  TPxBitmap b = MakeRgb(4, 2, [](int x, int y) { return std::array<int, 3>{x * 10 + y * 2, 0, 0}; });
  ASSERT_EQ(Resample(b, 2, 1, TResampleFilter::Nearest), TEditStatus::Done);
  EXPECT_EQ(Px(b, 0, 0)[0], 6);
  // Row 0 holds red x*10 and row 1 holds x*10+2. The two blocks average (0+10+2+12)/4 = 6 and
  // (20+30+22+32)/4 = 26.
  EXPECT_EQ(Px(b, 1, 0)[0], 26);
  // A widened filter sees every source pixel: a one-pixel line survives a shrink by 8.
  TPxBitmap line = Uniform(64, 64, 0, 0, 0);
  for (int y = 0; y < 64; ++y) line.Scanline(y)[3 * 3 + 1] = 255;
  // Shrinking 64 to 8 puts source column 3 into output column 0. The green line must still be
  // visible there.
  ASSERT_EQ(Resample(line, 8, 8, TResampleFilter::Linear), TEditStatus::Done);
  EXPECT_GT(Px(line, 0, 4)[1], 10);
  // Transparent green beside opaque red: no green in the result.
  TPxBitmap a = MakeRgb(8, 2, [](int x, int) { return x < 4 ? std::array<int, 3>{0, 255, 0} : std::array<int, 3>{255, 0, 0}; });
  TPxBitmap& alpha = a.EnsureAlpha();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) alpha.Scanline(y)[x] = 0;
  for (int f : {2, 4, 5, 6}) {
    TPxBitmap c = a;
    ASSERT_EQ(Resample(c, 3, 1, static_cast<TResampleFilter>(f)), TEditStatus::Done);
    for (int x = 0; x < 3; ++x) {
      // Only pixels with some opacity are checked, because a fully transparent output's colour
      // does not show.
      if (c.Alpha()->Scanline(0)[x] > 0) EXPECT_EQ(Px(c, x, 0)[1], 0) << "filter " << f << " x " << x;
    }
  }
  // 16-bit images keep their depth.
  TPxBitmap deep;
  ASSERT_TRUE(deep.Allocate(6, 6, pxRGB48));
  for (int y = 0; y < 6; ++y)
    for (int i = 0; i < 18; ++i) reinterpret_cast<uint16_t*>(deep.Scanline(y))[i] = 40000;
  ASSERT_EQ(Resample(deep, 3, 2, TResampleFilter::Mitchell), TEditStatus::Done);
  EXPECT_EQ(deep.PixelFormat(), pxRGB48);
  // Index 5 of row 1 is the third channel of pixel 1. A uniform 40000 must stay exactly 40000 at
  // 16 bits.
  EXPECT_EQ(reinterpret_cast<uint16_t*>(deep.Scanline(1))[5], 40000);
}

TEST(Resample, FitNeverEnlarges) {
  int w, h;
  FitSize(6000, 4000, 2000, 2000, w, h);
  EXPECT_EQ(w, 2000);
  // 6000x4000 scaled to a width of 2000 gives a height of 4000/3, and 1333 is expected.
  EXPECT_EQ(h, 1333);
  FitSize(300, 200, 2000, 2000, w, h);
  EXPECT_EQ(w, 300);
  FitSize(10, 4000, 100, 100, w, h);
  EXPECT_EQ(h, 100);
  // 10 * 100 / 4000 is 0.25, yet the width must be at least 1.
  EXPECT_EQ(w, 1);
}

// A photo-like fixture: smooth gradients, hard edges and fine detail.
TPxBitmap Photo(int w, int h) {
  return MakeRgb(w, h, [](int x, int y) {
    // A sine-cosine gradient plus a 25-pixel checkerboard of ±40 is clamped to 0..255 for red.
    // Green is a ramp, and blue switches on bit 3 of x^y for fine detail.
    const double v = 128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) + ((x / 25 + y / 25) % 2 ? 40 : -40);
    return std::array<int, 3>{std::clamp(static_cast<int>(v), 0, 255), (x * 255) / 300, ((x ^ y) & 8) ? 230 : 20};
  });
}

TEST(Resample, DownscaleAgreesWithOtherTools) {
  const bool vips = test::HaveTool("vips"), magick = test::HaveTool("convert");
  // The comparison runs against whichever tools are installed, and the test is skipped only when
  // neither is.
  if (!vips && !magick) GTEST_SKIP() << "neither vips nor ImageMagick is installed";
  RegisterBuiltinCodecs();
  test::TempDir dir;
  TPxBitmap src = Photo(300, 210);
  {
    TImageIO io(&src);
    // The image is written as PPM so that both outside tools can read the same input.
    io.SaveToFile(dir.file("in.ppm"));
    ASSERT_FALSE(io.Aborting);
  }
  struct {
    TResampleFilter filter;
    const char* vipsKernel;
    const char* magickFilter;
  } cases[] = {{TResampleFilter::Lanczos3, "lanczos3", "Lanczos"}, {TResampleFilter::Mitchell, "mitchell", "Mitchell"}};
  for (const auto& c : cases) {
    TPxBitmap ours = src;
    ASSERT_EQ(Resample(ours, 100, 70, c.filter), TEditStatus::Done);
    const test::RgbaImage mine = test::ToRgba(ours);
    if (vips) {
      // vips scales by one third, turning 300x210 into 100x70. ImageMagick's "100x70!" forces that
      // exact size. Both are compared by mean difference within one level.
      test::RunCommand("vips resize " + dir.file("in.ppm") + " " + dir.file("vips.ppm") + " 0.3333333333 --kernel " +
                       c.vipsKernel);
      const auto theirs = test::ParseNetpbm(test::RunCommand("cat " + dir.file("vips.ppm")));
      EXPECT_LE(test::MeanDifference(mine, theirs), 1.0) << "vips " << c.vipsKernel;
    }
    if (magick) {
      test::RunCommand(std::string("convert ") + dir.file("in.ppm") + " -filter " + c.magickFilter + " -resize 100x70! " +
                       dir.file("im.ppm"));
      const auto theirs = test::ParseNetpbm(test::RunCommand("cat " + dir.file("im.ppm")));
      EXPECT_LE(test::MeanDifference(mine, theirs), 1.0) << "ImageMagick " << c.magickFilter;
    }
  }
}

TEST(Selection, Shapes) {
  const TSelectionMask r = TSelectionMask::Rectangle(10, 10, {-2, 3, 5, 20});
  // The rectangle from -2 to 3 is clipped to columns 0..3 (width 3), and the one from 3 to 23 to
  // rows 3..10 (height 7).
  EXPECT_EQ(r.Bounds(), (TEditRect{0, 3, 3, 7}));
  const TSelectionMask e = TSelectionMask::Ellipse(20, 20, {2, 2, 16, 10});
  EXPECT_EQ(e.Bounds(), (TEditRect{2, 2, 16, 10}));
  // (10,7) is the centre of the ellipse's box, while (2,2) is that box's corner and lies outside
  // the ellipse.
  EXPECT_EQ(e.At(10, 7), 255);
  EXPECT_EQ(e.At(2, 2), 0);
  // A right triangle covering half of a 10x10 square: about 50 pixels' worth.
  const TPointF tri[] = {{0, 0}, {10, 0}, {0, 10}};
  const TSelectionMask t = TSelectionMask::Polygon(12, 12, tri);
  long sum = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) sum += t.At(x, y);
  // The triangle's area is 50 pixels, and the anti-aliased coverage summed over 255 must land
  // within 1.5 of it.
  EXPECT_NEAR(sum / 255.0, 50.0, 1.5);
  EXPECT_EQ(t.At(1, 1), 255);
  EXPECT_EQ(t.At(9, 9), 0);
  // The magic wand stops at a different colour and does not jump gaps.
  TPxBitmap img = MakeRgb(8, 4, [](int x, int) {
    // Columns 0-2 are 100, 101 and 102 in red, within tolerance 5 of the start pixel. Column 3 is
    // black, and columns 4-7 match the start colour but lie beyond the black gap.
    return x == 3 ? std::array<int, 3>{0, 0, 0} : std::array<int, 3>{100 + (x < 3 ? x : 0), 100, 100};
  });
  const TSelectionMask w = TSelectionMask::MagicWand(img, 0, 0, 5);
  EXPECT_EQ(w.Bounds(), (TEditRect{0, 0, 3, 4}));
  TSelectionMask both = w;
  both.Add(TSelectionMask::Rectangle(8, 4, {6, 0, 2, 1}));
  // The wand's columns 0-2 plus the rectangle at columns 6-7 span the whole 8-pixel width.
  EXPECT_EQ(both.Bounds(), (TEditRect{0, 0, 8, 4}));
  both.Subtract(w);
  // Removing the wand's pixels leaves only the added rectangle.
  EXPECT_EQ(both.Bounds(), (TEditRect{6, 0, 2, 1}));
}

}  // namespace
}  // namespace px::editing
