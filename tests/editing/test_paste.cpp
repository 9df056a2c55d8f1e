// Pasting into a selection: the selection's coverage and the pasted alpha decide how much
// of the pasted picture each pixel takes; nothing outside the bounds changes.
#include <gtest/gtest.h>

#include "editing/paste.h"

using namespace px;
using namespace px::editing;

namespace {

TPxBitmap Solid(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  TPxBitmap bmp;
  bmp.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = bmp.Scanline(y) + x * 3;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return bmp;
}

}  // namespace

TEST(PasteIntoSelection, CoverageAndPastedAlphaWeighTheMix) {
  // Row 0 of a 6x2 black image; the selection covers x = 1..4 with 0, 128, 255, 255.
  TPxBitmap image = Solid(6, 2, 0, 0, 0);
  TSelectionMask mask(6, 2);
  const uint8_t coverage[] = {0, 0, 128, 255, 255, 0};
  std::copy(std::begin(coverage), std::end(coverage), mask.MutableRow(0));
  mask.MutableRow(0)[1] = 1;  // bounds start at x = 1
  mask.UpdateBounds();
  ASSERT_EQ(mask.Bounds(), (TEditRect{1, 0, 4, 1}));
  // White, with the last pixel fully transparent.
  TPxBitmap pasted = Solid(4, 1, 255, 255, 255);
  pasted.EnsureAlpha().Scanline(0)[3] = 0;
  ASSERT_EQ(PasteIntoSelection(image, pasted, mask), TEditStatus::Done);
  const uint8_t expected[] = {0, 1, 128, 255, 0, 0};  // x = 4: transparent paste, black stays
  for (int x = 0; x < 6; ++x) EXPECT_NEAR(image.Scanline(0)[x * 3 + 1], expected[x], 1) << "x=" << x;
  for (int x = 0; x < 6; ++x) EXPECT_EQ(image.Scanline(1)[x * 3 + 1], 0) << "row 1 is outside";
}

TEST(PasteIntoSelection, StretchesOverTheBoundsAndRefusesBadSelections) {
  TPxBitmap image = Solid(8, 8, 0, 0, 0);
  const TSelectionMask mask = TSelectionMask::Rectangle(8, 8, {2, 2, 4, 3});
  ASSERT_EQ(PasteIntoSelection(image, Solid(1, 1, 0, 0, 255), mask), TEditStatus::Done);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(image.Scanline(y)[x * 3 + 2], (x >= 2 && x < 6 && y >= 2 && y < 5) ? 255 : 0) << x << "," << y;
  TPxBitmap untouched = Solid(8, 8, 9, 9, 9);
  EXPECT_EQ(PasteIntoSelection(untouched, Solid(1, 1, 0, 0, 255), TSelectionMask(8, 8)), TEditStatus::BadArgument);
  EXPECT_EQ(PasteIntoSelection(untouched, Solid(1, 1, 0, 0, 255), TSelectionMask::Rectangle(4, 4, {0, 0, 2, 2})),
            TEditStatus::BadArgument);
  EXPECT_EQ(untouched.Scanline(0)[0], 9);
}
