// The command line's editing side: ops, convert --apply, transform.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_commands.h"
#include "cli_test_util.h"
#include "codecs/io/image_io.h"
#include "codecs/io/lossless_jpeg.h"
#include "codecs/register_codecs.h"
#include "editing/effects.h"
#include "tests/support/test_support.h"

using namespace px;

namespace {

using Result = test::CliResult;
using test::RunTool;

// Codecs are registered here before every save, and Load relies on a Save having run earlier in
// the same test. A nonzero orientation sets the EXIF flag and the orientation field, so the file
// carries the tag; zero leaves the parameters as they are. A failed fatal assertion leaves only
// this helper, not the calling test.
void Save(const std::string& path, TPxBitmap b, int orientation = 0) {
  RegisterBuiltinCodecs();
  TImageIO io(&b);
  if (orientation) {
    io.Params.EXIF_HasExif = true;
    io.Params.EXIF_Orientation = orientation;
  }
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError;
}

// Uses EXPECT, not ASSERT, because gtest's fatal assertions need a void function. A failed load
// returns its bitmap anyway, and the caller's size or pixel checks then fail on it.
TPxBitmap Load(const std::string& path) {
  TPxBitmap b;
  TImageIO io(&b);
  io.LoadFromFile(path);
  EXPECT_FALSE(io.Aborting) << path << ": " << io.LastError;
  return b;
}

TEST(CliEditing, OpsListsTheOperations) {
  const Result r = RunTool({"ops"});
  EXPECT_EQ(r.status, 0);
  // Each name is matched as a substring of the listing, so "fit:" and "grey" only check that those
  // operations appear in that spelling.
  for (const char* name : {"gamma:GAMMA", "sharpen:AMOUNT", "resize:WxH", "fit:", "rotate:DEGREES", "grey"})
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

TEST(CliEditing, ConvertAppliesOperationsInOrder) {
  test::TempDir dir;
  Save(dir.file("a.bmp"), test::MakePattern(40, 30));
  Save(dir.file("b.bmp"), test::MakePattern(30, 40));
  // The space after the first comma is part of the list, so entries must be trimmed before they
  // are parsed; both inputs are written as .ppm into the one folder.
  const Result r = RunTool({"convert", "--apply", "gamma:1.8, sharpen:60,grey", "--to", "ppm", "-o", dir.path().string(),
                            dir.file("a.bmp"), dir.file("b.bmp")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected image runs the same three edits in the same order on a fresh pattern. A
  // difference of 0 needs the tool to apply them in list order and the PPM output to keep every
  // pixel exactly.
  TPxBitmap expected = test::MakePattern(40, 30);
  ASSERT_EQ(editing::Gamma(expected, 1.8), editing::TEditStatus::Done);
  ASSERT_EQ(editing::UnsharpMask(expected, 60), editing::TEditStatus::Done);
  ASSERT_EQ(editing::ConvertToGray(expected), editing::TEditStatus::Done);
  EXPECT_EQ(test::MaxDifference(test::ToRgba(Load(dir.file("a.ppm"))), test::ToRgba(expected)), 0);

  // resize:20x gives only a width, so 40 x 30 keeps its ratio as 20 x 15; rotate:90 then swaps
  // that to 15 x 20.
  ASSERT_EQ(RunTool({"convert", "--apply", "resize:20x:bicubic,rotate:90", "--to", "png", "-o", dir.path().string(),
                     dir.file("a.bmp")}).status, 0);
  TPxBitmap turned = Load(dir.file("a.png"));
  EXPECT_EQ(turned.Width(), 15);
  EXPECT_EQ(turned.Height(), 20);
  ASSERT_EQ(RunTool({"convert", "--apply", "fit:25", "--to", "png", "-o", dir.path().string(), dir.file("b.bmp")}).status, 0);
  // fit:25 on the 30 x 40 pattern must bring the 40-pixel height down to 25.
  EXPECT_EQ(Load(dir.file("b.png")).Height(), 25);
}

TEST(CliEditing, BadOperationListsAreUsageErrors) {
  test::TempDir dir;
  Save(dir.file("a.bmp"), test::MakePattern(8, 8));
  const struct {
    const char* list;
    const char* says;
  } cases[] = {{"gamma", "takes 1 argument"},         {"gamma:x", "not a number"},  {"sharpen:60,,grey", "empty"},
               {"resize:10x10:cubic", "unknown filter"}, {"warp:3", "unknown operation"}, {"gamma:-1", "outside"}};
  // Every malformed list is a usage error, status 2, and stderr must hold the stated fragment.
  for (const auto& c : cases) {
    const Result r = RunTool({"convert", "--apply", c.list, "--to", "png", "-o", dir.path().string(), dir.file("a.bmp")});
    EXPECT_EQ(r.status, 2) << c.list;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.list << ": " << r.err;
  }
  // Checked after all the cases: no bad list got as far as writing an output.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.png")));
  // An operation that does not fit one image fails that file only.
  Save(dir.file("b.bmp"), test::MakePattern(50, 50));
  // crop:20:20:5:5 cannot apply to the 8 x 8 a.bmp but can apply to the 50 x 50 b.bmp. Only a.bmp
  // fails, so the status is 1 rather than 2, and b.png comes out 5 wide.
  const Result r = RunTool({"convert", "--apply", "crop:20:20:5:5", "--to", "png", "-o", dir.path().string(),
                            dir.file("a.bmp"), dir.file("b.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a.bmp"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.png")));
  EXPECT_EQ(Load(dir.file("b.png")).Width(), 5);
}

TEST(CliEditing, TransformWritesBesideOrInPlaceNeverUnasked) {
  test::TempDir dir, out;
  Save(dir.file("p.jpg"), test::MakePattern(64, 32));
  const auto original = test::ReadFile(dir.file("p.jpg"));
  // Neither an output folder nor --in-place: refused, nothing written.
  EXPECT_EQ(RunTool({"transform", "--rotate", "90", dir.file("p.jpg")}).status, 2);
  // A 45-degree turn is refused as a usage error even with --in-place, and so is a turn combined
  // with a flip.
  EXPECT_EQ(RunTool({"transform", "--rotate", "45", "--in-place", dir.file("p.jpg")}).status, 2);
  EXPECT_EQ(RunTool({"transform", "--rotate", "90", "--flip", "h", "--in-place", dir.file("p.jpg")}).status, 2);
  // Into a folder: the source's name, the source untouched.
  ASSERT_EQ(RunTool({"transform", "--rotate", "90", "-o", out.path().string(), dir.file("p.jpg")}).status, 0);
  // The 64 x 32 source turned by 90 degrees is 32 wide.
  EXPECT_EQ(Load(out.file("p.jpg")).Width(), 32);
  EXPECT_EQ(test::ReadFile(dir.file("p.jpg")), original);
  // An existing output is kept unless --overwrite; the source folder needs --in-place.
  const Result again = RunTool({"transform", "--flip", "v", "-o", out.path().string(), dir.file("p.jpg")});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("--overwrite"), std::string::npos);
  EXPECT_EQ(Load(out.file("p.jpg")).Width(), 32);
  EXPECT_EQ(RunTool({"transform", "--flip", "v", "--overwrite", "-o", out.path().string(), dir.file("p.jpg")}).status, 0);
  EXPECT_EQ(Load(out.file("p.jpg")).Width(), 64);
  // An output folder that is the source's own folder is refused with status 1; only --in-place
  // writes there.
  EXPECT_EQ(RunTool({"transform", "--flip", "v", "-o", dir.path().string(), dir.file("p.jpg")}).status, 1);
  ASSERT_EQ(RunTool({"transform", "--rotate", "180", "--in-place", dir.file("p.jpg")}).status, 0);
  EXPECT_NE(test::ReadFile(dir.file("p.jpg")), original);
  // Not a JPEG: reported, left alone.
  Save(dir.file("q.bmp"), test::MakePattern(16, 16));
  const auto bmp = test::ReadFile(dir.file("q.bmp"));
  EXPECT_EQ(RunTool({"transform", "--rotate", "90", "--in-place", dir.file("q.bmp")}).status, 1);
  EXPECT_EQ(test::ReadFile(dir.file("q.bmp")), bmp);
}

TEST(CliEditing, TransformAutoTurnsByOrientation) {
  test::TempDir dir;
  Save(dir.file("o.jpg"), test::MakePattern(64, 32), 6);
  Save(dir.file("up.jpg"), test::MakePattern(64, 32));
  const auto upright = test::ReadFile(dir.file("up.jpg"));
  ASSERT_EQ(RunTool({"transform", "--auto", "--in-place", dir.file("o.jpg"), dir.file("up.jpg")}).status, 0);
  const auto turned = test::ReadFile(dir.file("o.jpg"));
  EXPECT_EQ(JpegExifOrientation(turned), 1);
  // The 64 x 32 photo tagged 6 comes out 32 wide, with its tag reset to 1.
  EXPECT_EQ(Load(dir.file("o.jpg")).Width(), 32);
  EXPECT_EQ(test::ReadFile(dir.file("up.jpg")), upright);  // already upright: not rewritten
}

}  // namespace
