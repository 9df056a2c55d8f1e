/*
 * Exercises TImageIO, which picks a codec from the format registry either by file content or by
 * extension, and reports each outcome through Aborting, LastError, Params and the OnFinishWork and
 * OnProgress callbacks. The file registers the BMP codec through a static object, then saves and
 * loads real BMP data and drives every failure path it can reach. A missing file or folder raises
 * EFOpenError or EFCreateError carrying the errno, while an unsupported format, a failed writer or
 * unrecognised data only set Aborting. Every finished call fires OnFinishWork once. Saves must
 * leave the old file and no leftovers on failure, keep permissions on success, and write through
 * symlinks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "codecs/bmp/bmp.h"
#include "codecs/io/errors.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

// Constructed at static initialisation, so the BMP codec is in the registry before any test in
// this file runs.
struct Registered {
  Registered() { RegisterBmpCodec(); }
} registered;

// Sorted, and including hidden names, so a leftover partial file from a save shows up in the
// comparisons.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The BMP data is copied under a .png name. LoadFromFile must detect BMP from the content, report
// ioBMP as the type, and keep the given path in FileName.
TEST(ImageIO, LoadsByContentEvenUnderAWrongExtension) {
  test::TempDir dir;
  TPxBitmap bmp = test::MakePattern(8, 8);
  TImageIO io(&bmp);
  io.SaveToFile(dir.file("a.bmp"));
  ASSERT_FALSE(io.Aborting);
  fs::copy_file(dir.file("a.bmp"), dir.file("a.png"));

  TPxBitmap loaded;
  TImageIO in(&loaded);
  // The counters show that one load fires OnFinishWork exactly once and that the last progress
  // report is 100.
  int finished = 0, lastPercent = -1;
  in.OnFinishWork = [&](TImageIO&) { ++finished; };
  in.OnProgress = [&](TImageIO&, int p) { lastPercent = p; };
  in.LoadFromFile(dir.file("a.png"));
  EXPECT_FALSE(in.Aborting);
  EXPECT_EQ(in.Params.FileType, ioBMP);
  EXPECT_EQ(in.Params.FileName, dir.file("a.png"));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(lastPercent, 100);
  // A difference of 0 means the BMP save and load keep every pixel exactly.
  EXPECT_EQ(test::MaxDifference(test::ToRgba(bmp), test::ToRgba(loaded)), 0);

  // By extension it goes to the PNG row, which cannot read BMP data.
  in.LoadFromFileByExtension(dir.file("a.png"));
  // Even a failed load fires OnFinishWork, which brings the count to 2.
  EXPECT_TRUE(in.Aborting);
  EXPECT_EQ(finished, 2);
}

// Each dispatch failure below sets Aborting and fires OnFinishWork without creating a file, so the
// counter reaches 3 and the folder stays empty.
TEST(ImageIO, DispatchFailuresSetAbortingAndFinishWork) {
  test::TempDir dir;
  TPxBitmap bmp = test::MakePattern(4, 4);
  TImageIO io(&bmp);
  int finished = 0;
  io.OnFinishWork = [&](TImageIO&) { ++finished; };

  io.SaveToFile(dir.file("x.cur"));  // cursors are not writable
  EXPECT_TRUE(io.Aborting);
  EXPECT_FALSE(fs::exists(dir.file("x.cur")));
  io.SaveToFile(dir.file("x.unknownext"));
  EXPECT_TRUE(io.Aborting);
  io.LoadFromFileByExtension(dir.file("x.unknownext"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 3);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
  // A video without the video codec: a failure, not an exception.
  test::WriteFile(dir.file("movie.avi"), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
  io.LoadFromFileByExtension(dir.file("movie.avi"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finished, 4);

  // Data no reader recognises is a failed load, not an empty success.
  const std::vector<uint8_t> noise(64, 0x5A);
  // A memory stream over the 64 bytes of 0x5A, which match no format.
  TPxMemoryStream unknown = TPxMemoryStream::View(noise);
  // Aborting is cleared first, so the check below sees this call set it, not an earlier one.
  io.Aborting = false;
  io.LoadFromStream(unknown);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastError, "unknown file type");
  // A FileType of 0 is how Params says no format was identified.
  EXPECT_EQ(io.Params.FileType, 0);
  EXPECT_EQ(finished, 5);
  EXPECT_EQ(bmp.Width(), 4) << "the bitmap is left alone";

  // Opening a missing file of a known type raises EFOpenError, creating in a missing
  // folder EFCreateError; both carry the reason of the call that failed.
  auto reasonOf = [](auto&& action, int& code) {
    try {
      action();
    } catch (const EFileError& e) {
      code = e.code();
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  int code = 0;
  std::string what = reasonOf([&] { io.LoadFromFile(dir.file("missing.bmp")); }, code);
  EXPECT_EQ(code, ENOENT);
  EXPECT_NE(what.find(std::strerror(ENOENT)), std::string::npos) << what;
  // The same call is repeated to check the exact derived type, since reasonOf catches through the
  // base class.
  EXPECT_THROW(io.LoadFromFile(dir.file("missing.bmp")), EFOpenError);
  what = reasonOf([&] { io.SaveToFile(dir.file("no/such/folder.bmp")); }, code);
  EXPECT_EQ(code, ENOENT);
  EXPECT_NE(what.find(std::strerror(ENOENT)), std::string::npos) << what;
  EXPECT_THROW(io.SaveToFile(dir.file("no/such/folder.bmp")), EFCreateError);
  // An empty name does nothing.
  io.Aborting = false;
  io.SaveToFile("");
  EXPECT_FALSE(io.Aborting);
}

TEST(ImageIO, ZeroResolutionReadsAsDefault) {
  test::TempDir dir;
  TPxBitmap bmp = test::MakePattern(4, 4);
  TImageIO io(&bmp);
  // BMP stores resolution in pixels per metre, so zero dpi writes a stored 0.
  io.Params.DpiX = io.Params.DpiY = 0;  // written as 0 pixels per metre
  io.SaveToFile(dir.file("z.bmp"));
  TPxBitmap loaded;
  TImageIO in(&loaded);
  in.LoadFromFile(dir.file("z.bmp"));
  // A stored 0 comes back as 300 dpi rather than 0.
  EXPECT_EQ(in.Params.DpiX, 300);
  EXPECT_EQ(in.Params.DpiY, 300);
}

// The failing writer sits in a plug-in row added to the global registry. It is removed before the
// second half, so other tests and the later save never see FAILX.
TEST(ImageIO, FailedSaveLeavesTheOldFileAndNoLeftovers) {
  test::TempDir dir;
  // A writer that fails half-way, in a plug-in row of its own.
  TPxFileFormatInfo row;
  row.FileType = ioPluginFirst + 99;
  row.FullName = "Failing";
  row.Extensions = "FAILX";
  row.Internal = false;
  // Seven bytes are written before the failure, so real partial output exists when the save is
  // abandoned.
  row.WriteRoutine = [](TPxStream& s, TPxBitmap&, TIOParamsVals&, TPxProgress& p) {
    s.Write("partial", 7);
    p.Fail("disk trouble");
  };
  FormatRegistry().Add(row);
  test::WriteFile(dir.file("keep.failx"), {'o', 'l', 'd'});
  ::chmod(dir.file("keep.failx").c_str(), 0640);

  TPxBitmap bmp = test::MakePattern(4, 4);
  TImageIO io(&bmp);
  io.SaveToFile(dir.file("keep.failx"));
  EXPECT_TRUE(io.Aborting);
  // LastError carries the text that the writer passed to Fail.
  EXPECT_EQ(io.LastError, "disk trouble");
  EXPECT_EQ(test::ReadFile(dir.file("keep.failx")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // No partial file is left beside the old one.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"keep.failx"});
  FormatRegistry().Remove(ioPluginFirst + 99);

  // A successful save replaces the file and keeps its permissions.
  test::WriteFile(dir.file("keep.bmp"), {'o', 'l', 'd'});
  ::chmod(dir.file("keep.bmp").c_str(), 0640);
  io.SaveToFile(dir.file("keep.bmp"));
  EXPECT_FALSE(io.Aborting);
  struct stat st {};
  ::stat(dir.file("keep.bmp").c_str(), &st);
  // The replacement keeps the old file's 0640 mode.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A size above the old 3 bytes shows the file was really rewritten.
  EXPECT_GT(fs::file_size(dir.file("keep.bmp")), 3u);
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"keep.bmp", "keep.failx"}));
}

// The link has an absolute target. After the save the link is still a link and the real file has
// grown past its 3 old bytes, so the save went through the link.
TEST(ImageIO, SavingThroughASymlinkReplacesTheTarget) {
  test::TempDir dir;
  test::WriteFile(dir.file("real.bmp"), {'o', 'l', 'd'});
  fs::create_symlink(dir.file("real.bmp"), dir.file("link.bmp"));
  TPxBitmap bmp = test::MakePattern(4, 4);
  TImageIO io(&bmp);
  io.SaveToFile(dir.file("link.bmp"));
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(fs::is_symlink(dir.file("link.bmp")));
  EXPECT_GT(fs::file_size(dir.file("real.bmp")), 3u);
}

// ReadInfoFromFile fills Params from the header (21 by 9) and leaves the bitmap at its 3-pixel
// width. On a missing file it does not throw, unlike LoadFromFile, and resets FileType to 0.
TEST(ImageIO, ReadInfoLeavesTheBitmapAlone) {
  test::TempDir dir;
  TPxBitmap bmp = test::MakePattern(21, 9);
  TImageIO io(&bmp);
  io.SaveToFile(dir.file("i.bmp"));
  TPxBitmap untouched = test::MakePattern(3, 3);
  TImageIO info(&untouched);
  info.ReadInfoFromFile(dir.file("i.bmp"));
  EXPECT_EQ(info.Params.FileType, ioBMP);
  EXPECT_EQ(info.Params.Width, 21);
  EXPECT_EQ(info.Params.Height, 9);
  EXPECT_EQ(untouched.Width(), 3);
  info.ReadInfoFromFile(dir.file("missing.bmp"));
  EXPECT_EQ(info.Params.FileType, 0);
}

TEST(ImageIO, CountImagesFollowsTheExtension) {
  test::TempDir dir;
  TPxBitmap bmp = test::MakePattern(4, 4);
  TImageIO io(&bmp);
  io.SaveToFile(dir.file("one.bmp"));
  // A BMP holds one image. The missing .avi and the unknown extension both count as 0 rather than
  // failing.
  EXPECT_EQ(CountImagesInFile(dir.file("one.bmp")), 1);
  EXPECT_EQ(CountImagesInFile(dir.file("clip.avi")), 0);
  EXPECT_EQ(CountImagesInFile(dir.file("x.nothing")), 0);
}
