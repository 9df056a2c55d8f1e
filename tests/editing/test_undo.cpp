// The undo and redo stacks and the rules of the edit commands.

#include <array>
#include <atomic>
#include <filesystem>

#include "editing/edit_command.h"
#include "editing/geometry.h"
#include "editing/undo_history.h"
#include "editing/resample.h"
#include "editing_test_util.h"
#include "tests/support/test_support.h"

namespace px::editing {
namespace {

using test::SamePixels;
using test::Uniform;

TEditCommand DialogCommand(std::string caption, int brightness) {
  return {std::move(caption), TRedoRule::Keep,
          [brightness](TPxBitmap& b, const TEditContext& c) { return ContrastBrightness(b, 0, brightness, c); }};
}

// Each pass runs two commands, so 22 snapshots are offered to the history. `states` keeps the
// image after each pass, and `states.back()` is the final image that the ten redos must reproduce.
TEST(Undo, LimitOfTenDropsTheOldest) {
  TUndoHistory h;
  TPxBitmap img = Uniform(4, 3, 0, 0, 0);
  std::vector<TPxBitmap> states{img};
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Negative)), TEditStatus::Done);
    ASSERT_EQ(RunEditCommand(h, img, DialogCommand("Contrast", 1)), TEditStatus::Done);
    states.push_back(img);
  }
  // Out of 22 saves only 10 remain, which shows that the oldest snapshots are dropped once the
  // limit is reached.
  EXPECT_EQ(h.UndoCount(), 10u);
  // Ten undos walk back over the last ten snapshots, the eleventh is not possible.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.Undo(img));
  // With all ten snapshots used, a further Undo returns false and does not change `img`.
  EXPECT_FALSE(h.CanUndo());
  EXPECT_FALSE(h.Undo(img));
  // Each successful undo moved one snapshot onto the redo stack, so the redo count matches the ten
  // undos.
  EXPECT_EQ(h.RedoCount(), 10u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.Redo(img));
  EXPECT_TRUE(SamePixels(img, states.back()));
}

// The Sepia immediate effect is captioned "Colorize", while the custom command's caption is the
// string passed to it.
TEST(Undo, UndoRedoRestoreImagesAndCaptions) {
  TUndoHistory h;
  TPxBitmap img = Uniform(5, 4, 10, 20, 30);
  const TPxBitmap start = img;
  ASSERT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Sepia)), TEditStatus::Done);
  const TPxBitmap sepia = img;
  // Resample changes the size from 5x4 to 10x8, so undo has to restore the dimensions as well as
  // the pixels.
  ASSERT_EQ(RunEditCommand(h, img, {"Resample 10,8", TRedoRule::Clear, [](TPxBitmap& b, const TEditContext& c) {
                                      return Resample(b, 10, 8, TResampleFilter::Bicubic, c);
                                    }}),
            TEditStatus::Done);
  EXPECT_EQ(h.UndoCaption(), "Resample 10,8");
  // After an undo, the undone command's caption moves to the redo side and the earlier command's
  // caption becomes the undo caption.
  ASSERT_TRUE(h.Undo(img));
  EXPECT_TRUE(SamePixels(img, sepia));
  EXPECT_EQ(h.RedoCaption(), "Resample 10,8");
  EXPECT_EQ(h.UndoCaption(), "Colorize");
  ASSERT_TRUE(h.Undo(img));
  EXPECT_TRUE(SamePixels(img, start));
  // Two redos reapply both commands in order, and the width of 10 shows that the resized state
  // came back.
  ASSERT_TRUE(h.Redo(img));
  ASSERT_TRUE(h.Redo(img));
  EXPECT_EQ(img.Width(), 10);
  EXPECT_EQ(h.UndoCaption(), "Resample 10,8");
}

TEST(Undo, WhichCommandsClearRedo) {
  TUndoHistory h;
  TPxBitmap img = Uniform(4, 4, 50, 50, 50);
  ASSERT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Blur)), TEditStatus::Done);
  ASSERT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Emboss)), TEditStatus::Done);
  // Two effects followed by one undo leave exactly one entry on the redo stack, which the next two
  // commands then test.
  ASSERT_TRUE(h.Undo(img));
  // A dialog page keeps the redo stack.
  ASSERT_EQ(RunEditCommand(h, img, DialogCommand("Contrast", 20)), TEditStatus::Done);
  EXPECT_EQ(h.RedoCount(), 1u);
  // An immediate effect clears it.
  ASSERT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Negative)), TEditStatus::Done);
  EXPECT_EQ(h.RedoCount(), 0u);
  // Opening another image clears both.
  ASSERT_TRUE(h.Undo(img));
  // Clear empties both stacks, as happens when another image is opened.
  h.Clear();
  EXPECT_FALSE(h.CanUndo());
  EXPECT_FALSE(h.CanRedo());
}

// An image with a width or height of 1 is still edited, but no snapshot is kept for it, so
// UndoCount stays at 0 for 1x1, 1x9 and 9x1.
TEST(Undo, ImagesUnderTwoPixelsAreNotSaved) {
  TUndoHistory h;
  for (auto [w, hgt] : {std::pair{1, 1}, {1, 9}, {9, 1}}) {
    TPxBitmap img = Uniform(w, hgt, 200, 0, 0);
    ASSERT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Negative)), TEditStatus::Done);
    // Negative turns 200 into 255 - 200 = 55, which proves that the effect ran even though nothing
    // was saved.
    EXPECT_EQ(img.Scanline(0)[2], 55);  // the effect ran
    EXPECT_EQ(h.UndoCount(), 0u);
  }
  // Undoing into a 1-pixel-wide image does not put it on the redo stack.
  TPxBitmap img = Uniform(3, 3, 1, 1, 1);
  // The 3x3 image is large enough, so it is saved before the crop to a 1x3 column. Undo then
  // restores width 3, and the 1-wide image it replaces is not pushed onto redo, so CanRedo is
  // false.
  ASSERT_EQ(RunEditCommand(h, img, {"CropSel", TRedoRule::Clear,
                                    [](TPxBitmap& b, const TEditContext&) { return Crop(b, {0, 0, 1, 3}); }}),
            TEditStatus::Done);
  ASSERT_TRUE(h.Undo(img));
  EXPECT_EQ(img.Width(), 3);
  EXPECT_FALSE(h.CanRedo());
}

TEST(Undo, CancelledEditRestoresImageAndStacks) {
  TUndoHistory h;
  TPxBitmap img = Uniform(6, 6, 9, 9, 9);
  ASSERT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Negative)), TEditStatus::Done);
  const TPxBitmap before = img;
  // The cancel flag is already set before the run, so Blur stops at its first check.
  std::atomic<bool> stop{true};
  TEditContext ctx;
  ctx.cancel = &stop;
  EXPECT_EQ(RunEditCommand(h, img, ImmediateEffectCommand(TImmediateEffect::Blur), ctx), TEditStatus::Cancelled);
  EXPECT_TRUE(SamePixels(img, before));
  // The snapshot taken for the cancelled Blur is discarded, so only Negative's entry remains, with
  // its caption.
  EXPECT_EQ(h.UndoCount(), 1u);
  EXPECT_EQ(h.UndoCaption(), "Negative");
}

TEST(Undo, OlderSnapshotsLeaveMemoryAndComeBackExact) {
  TUndoHistory h;
  test::TempDir dir;
  h.SetSpillFolder(dir.path().string());
  TPxBitmap img = Uniform(300, 200, 1, 2, 3);
  // Changing one alpha byte means the alpha channel has to survive the spill and return exact.
  img.EnsureAlpha().Scanline(7)[9] = 3;
  std::vector<TPxBitmap> states{img};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(RunEditCommand(h, img, DialogCommand("Contrast", 10)), TEditStatus::Done);
    states.push_back(img);
  }
  // Only the newest snapshot is in memory; the spilled ones have no name in the folder.
  EXPECT_EQ(h.ResidentBytes(), img.SizeBytes() + img.Alpha()->SizeBytes());
  // Six snapshots have left memory, yet the folder shows no entries.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // The undos run from newest to oldest, so step i must give back the image after the i-th
  // command, ending at the starting image.
  for (int i = 5; i >= 0; --i) {
    ASSERT_TRUE(h.Undo(img));
    EXPECT_TRUE(SamePixels(img, states[static_cast<size_t>(i)])) << i;
  }
  // A palette image comes back with its palette.
  TPxBitmap pal;
  ASSERT_TRUE(pal.Allocate(4, 4, px8p));
  const TRGB colours[] = {RGBColor(1, 2, 3), RGBColor(4, 5, 6)};
  pal.SetPalette(colours);
  h.Clear();
  // SaveUndo is called directly here, and two undos are needed to reach the palette image beneath
  // "b".
  ASSERT_TRUE(h.SaveUndo(pal, "a"));
  ASSERT_TRUE(h.SaveUndo(img, "b"));
  TPxBitmap cur = img;
  ASSERT_TRUE(h.Undo(cur));
  ASSERT_TRUE(h.Undo(cur));
  // The palette image returns with its format, its palette count and its palette entries.
  EXPECT_EQ(cur.PixelFormat(), px8p);
  EXPECT_EQ(cur.PaletteCount(), 2);
  EXPECT_EQ(cur.Palette()[1], RGBColor(4, 5, 6));
}

}  // namespace
}  // namespace px::editing
