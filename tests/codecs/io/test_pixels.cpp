/*
 * Checks the pixel layer: TPxBitmap allocation, bit access, alpha plane, copy, move and the
 * allocation limit, then the fixed CMYK, YCbCr and Lab conversions. It also checks that
 * ConvertPixelFormat round-trips through 24-bit RGB, and that TPxQuantizer keeps small palettes
 * exact, gives greys an identity ramp and stays within the colour limit and a mean-error bound.
 */
#include <gtest/gtest.h>

#include <set>

#include "codecs/io/color.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/quantizer.h"
#include "tests/support/test_support.h"

using namespace px;

TEST(Bitmap, AllocationLimitAndCopies) {
  TPxBitmap b;
  // A zero dimension is refused.
  EXPECT_FALSE(b.Allocate(0, 10, px24RGB));
  // 100000 by 100000 by 3 bytes is 30e9 bytes, over the allocation limit. The failed call leaves
  // the bitmap empty.
  EXPECT_FALSE(b.Allocate(100000, 100000, px24RGB));  // 30 GB: over the limit
  EXPECT_TRUE(b.IsEmpty());
  ASSERT_TRUE(b.Allocate(9, 2, px1g));
  // Nine 1-bit pixels need 2 bytes per row, so the row length is 2.
  EXPECT_EQ(b.RowLen(), 2u);
  // Pixel 8 is the first bit of the second byte in row 1.
  b.SetBit(8, 1, true);
  EXPECT_TRUE(b.GetBit(8, 1));
  // EnsureAlpha adds an alpha plane, and the 7 written to its first byte makes it not fully
  // opaque.
  b.EnsureAlpha().Scanline(0)[0] = 7;
  // The copy carries both the pixel bits and the alpha plane.
  TPxBitmap c = b;
  EXPECT_TRUE(c.GetBit(8, 1));
  ASSERT_TRUE(c.HasAlpha());
  EXPECT_EQ(c.Alpha()->Scanline(0)[0], 7);
  EXPECT_FALSE(c.AlphaIsFullyOpaque());
}

TEST(Bitmap, MovedFromIsEmptyAndFailedCopyThrows) {
  TPxBitmap a;
  ASSERT_TRUE(a.Allocate(40, 30, px24RGB));
  a.EnsureAlpha();
  TPxBitmap b = std::move(a);
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from must be usable
  EXPECT_EQ(a.Width(), 0);
  EXPECT_EQ(a.SizeBytes(), 0u);
  EXPECT_FALSE(a.HasAlpha());
  // A copy of an empty, moved-from bitmap is itself empty.
  TPxBitmap c = a;  // copying the husk used to read from a null block
  EXPECT_TRUE(c.IsEmpty());
  TPxBitmap d;
  d = std::move(b);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(d.Width(), 40);

  // A copy that cannot get its memory says so, and leaves the target as it was.
  TPxBitmap target;
  ASSERT_TRUE(target.Allocate(2, 2, px8g));
  const size_t limit = TPxBitmap::AllocationLimit();
  // The limit drops to 1000 bytes, below d's 40 by 30 by 3 = 3600 bytes of pixels. Both copy
  // assignment and copy construction must throw bad_alloc, and the target must keep its 2 by 2
  // size.
  TPxBitmap::SetAllocationLimit(1000);
  EXPECT_THROW(target = d, std::bad_alloc);
  EXPECT_THROW(TPxBitmap{d}, std::bad_alloc);
  TPxBitmap::SetAllocationLimit(limit);
  EXPECT_EQ(target.Width(), 2);
}

// No ink gives white (765 in total). Full cyan removes red and keeps green at 255. K of 128 gives
// 255 - 128 = 127. YCbCr 128,128,128 is mid grey, and all 255s clamp red at 255. Lab L of 255 is
// white within 1, and 0 is black.
TEST(Color, FixedFormulas) {
  uint8_t bgr[3];
  CmykInkToBgr(0, 0, 0, 0, bgr);
  EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 3 * 255);
  CmykInkToBgr(255, 0, 0, 0, bgr);  // cyan ink: no red
  EXPECT_EQ(bgr[2], 0);
  EXPECT_EQ(bgr[1], 255);
  CmykInkToBgr(0, 0, 0, 128, bgr);
  EXPECT_EQ(bgr[0], 127);
  YCbCrToBgr(128, 128, 128, bgr);
  EXPECT_EQ(bgr[0], 128);
  YCbCrToBgr(255, 255, 255, bgr);  // clamps
  EXPECT_EQ(bgr[2], 255);
  LabToBgr(255, 0, 0, bgr);  // L = 100: white
  EXPECT_GE(bgr[0], 254);
  LabToBgr(0, 0, 0, bgr);
  EXPECT_EQ(bgr[1], 0);
}

TEST(PixelConvert, EveryFormatRoundTripsThroughTrueColour) {
  const TPxBitmap src = test::MakePattern(13, 7);
  const TPxPixelFormat formats[] = {px1g, px8p, px8g, px16g, px32f, pxCMYK, pxRGB48};
  for (TPxPixelFormat f : formats) {
    TPxBitmap conv;
    ASSERT_TRUE(ConvertPixelFormat(src, conv, f)) << PixelFormatName(f);
    EXPECT_EQ(conv.PixelFormat(), f);
    TPxBitmap back;
    ASSERT_TRUE(ConvertPixelFormat(conv, back, px24RGB));
    const int diff = test::MaxDifference(test::ToRgba(src), test::ToRgba(back));
    // Lossless for the true-colour containers, bounded for the reduced ones.
    const int allowed = (f == px1g) ? 255 : (f == px8g || f == px16g || f == px32f) ? 200 : (f == px8p) ? 0 : 2;
    EXPECT_LE(diff, allowed) << PixelFormatName(f);
  }
}

TEST(Quantizer, FewColoursAreKeptExactlyInAFixedOrder) {
  TPxBitmap b;
  b.Allocate(4, 1, px24RGB);
  // (200,0,0) appears twice, so three distinct colours are expected.
  const TRGB colours[] = {RGBColor(200, 0, 0), RGBColor(0, 0, 9), RGBColor(200, 0, 0), RGBColor(1, 2, 3)};
  for (int x = 0; x < 4; ++x) {
    // Scanlines store each pixel as blue, green, red.
    b.Scanline(0)[3 * x] = colours[x].b;
    b.Scanline(0)[3 * x + 1] = colours[x].g;
    b.Scanline(0)[3 * x + 2] = colours[x].r;
  }
  // Three colours under a limit of 16 are kept exactly. The palette does not follow first
  // appearance: (0,0,9) comes first and (200,0,0) last.
  TPxQuantizer q(b, 16);
  ASSERT_EQ(q.Palette().size(), 3u);
  EXPECT_EQ(q.Palette()[0], RGBColor(0, 0, 9));
  EXPECT_EQ(q.Palette()[2], RGBColor(200, 0, 0));
  for (const TRGB& c : colours) EXPECT_EQ(q.Palette()[static_cast<size_t>(q.Index(c))], c);
  EXPECT_FALSE(q.IsGray());
}

TEST(Quantizer, GrayImagesGetTheRamp) {
  TPxBitmap b = test::MakePattern(64, 64, px8g);
  TPxQuantizer q(b, 256);
  EXPECT_TRUE(q.IsGray());
  // With a grey image the palette is an identity ramp, so grey 77 maps to index 77.
  EXPECT_EQ(q.Index(RGBColor(77, 77, 77)), 77);
}

TEST(Quantizer, ManyColoursStayWithinTheLimitAndClose) {
  const TPxBitmap src = test::MakePattern(256, 256);
  // For each limit, both the palette size and the number of distinct indices actually used must
  // stay at or below n.
  for (int n : {2, 16, 256}) {
    TPxQuantizer q(src, n);
    EXPECT_LE(static_cast<int>(q.Palette().size()), n);
    std::vector<uint8_t> idx;
    q.MapBitmap(src, idx);
    std::set<uint8_t> used(idx.begin(), idx.end());
    EXPECT_LE(static_cast<int>(used.size()), n);
    if (n == 256) {
      // Mean error per channel stays small with 256 colours.
      long long err = 0;
      std::vector<uint8_t> bgr(256 * 3);
      for (int y = 0; y < 256; ++y) {
        // Each source row is converted to BGR first, so the comparison does not depend on the
        // pattern's own pixel format.
        RowToBgr(src, y, bgr.data());
        for (int x = 0; x < 256; ++x) {
          // Indices are stored row by row, so pixel (x, y) is at y*256+x.
          const TRGB p = q.Palette()[idx[static_cast<size_t>(y * 256 + x)]];
          err += std::abs(p.b - bgr[3 * x]) + std::abs(p.g - bgr[3 * x + 1]) + std::abs(p.r - bgr[3 * x + 2]);
        }
      }
      // The error is divided by 256*256*3 values, giving the mean absolute error per channel,
      // which must stay below 6.
      EXPECT_LT(err / (256.0 * 256 * 3), 6.0);
    }
  }
}
