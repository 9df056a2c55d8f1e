/*
 * Drives the command-line tool through RunTool against files in temporary folders, checking exit
 * statuses, output lines and error messages. Status 0 means success, 1 means any file failed while
 * the rest went on, and 2 means a usage error. SaveBmp writes a generated pattern as real BMP
 * input. The tests cover info, convert and formats, including option handling, overwrite rules,
 * duplicate outputs and parallel jobs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_commands.h"
#include "cli_test_util.h"
#include "cli/json.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

using Result = test::CliResult;
using test::RunTool;

// Registers the codecs first so any test can call this before anything else; ASSERT_FALSE here
// returns only from the helper.
void SaveBmp(const std::string& path, int w = 16, int h = 8) {
  RegisterBuiltinCodecs();
  TPxBitmap bmp = test::MakePattern(w, h);
  TImageIO io(&bmp);
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting);
}

}  // namespace

TEST(Cli, InfoPrintsOneJsonObjectPerFile) {
  test::TempDir dir;
  SaveBmp(dir.file("good.bmp"), 21, 7);
  // A short file of made-up bytes that cannot be read as a full image.
  test::WriteFile(dir.file("bad.bmp"), {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // Four inputs give four lines in order; the status is 1 because some failed while the good one
  // still printed.
  const Result r = RunTool({"info", dir.file("good.bmp"), dir.file("bad.bmp"), dir.file("missing.bmp"), dir.path().string()});
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.out);
  std::string good, bad, missing, folder;
  std::getline(lines, good);
  std::getline(lines, bad);
  std::getline(lines, missing);
  std::getline(lines, folder);
  // The good line is compared whole, so field order and spacing are fixed.
  EXPECT_EQ(good, "{\"file\":" + JsonString(dir.file("good.bmp")) +
                      ",\"format\":5,\"type\":\"Windows Bitmap (BMP) ver.3\",\"width\":21,\"height\":7,"
                      "\"bits_per_sample\":8,\"samples_per_pixel\":3,\"pages\":1,\"aborted\":false}");
  EXPECT_NE(bad.find("\"aborted\":true"), std::string::npos) << bad;
  EXPECT_NE(bad.find("\"error\":"), std::string::npos);
  EXPECT_NE(missing.find("\"error\":\"No such file or directory\""), std::string::npos) << missing;
  EXPECT_NE(folder.find("\"error\":\"is a directory\""), std::string::npos) << folder;
}

TEST(Cli, ConvertGoesOnPastFailuresAndNamesThem) {
  test::TempDir src, out;
  SaveBmp(src.file("a.bmp"));
  SaveBmp(src.file("c.tar.bmp"));
  test::WriteFile(src.file("broken.bmp"), {'B', 'M', 0, 0});
  // --to bmp turns blocked.dib into blocked.bmp, and this folder is in the way of that output.
  fs::create_directory(out.file("blocked.bmp"));  // a folder where an output should go
  SaveBmp(src.file("blocked.dib"));
  // Five sources and three failures (broken, missing and blocked) give "3 of 5". c.tar.bmp shows
  // that only the last extension is swapped.
  const Result r = RunTool({"convert", "--to", "bmp", "--set", "BMP_Version=2", "-o", out.path().string(),
                        src.file("a.bmp"), src.file("broken.bmp"), src.file("missing.bmp"), src.file("c.tar.bmp"),
                        src.file("blocked.dib")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(out.file("a.bmp")));
  EXPECT_TRUE(fs::exists(out.file("c.tar.bmp")));
  EXPECT_FALSE(fs::exists(out.file("broken.bmp")));
  EXPECT_NE(r.err.find(src.file("broken.bmp") + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(src.file("missing.bmp") + ": No such file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(src.file("blocked.dib") + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 of 5 files failed"), std::string::npos) << r.err;
  // The options were applied: OS/2 1.x header.
  EXPECT_EQ(test::ReadFile(out.file("a.bmp"))[14], 12);
  // Nothing half-written is left behind.
  for (const auto& e : fs::directory_iterator(out.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos);
}

TEST(Cli, ConvertIntoItselfOnlyWithOverwrite) {
  test::TempDir dir;
  SaveBmp(dir.file("x.bmp"), 9, 9);
  const auto before = test::ReadFile(dir.file("x.bmp"));
  // Without --overwrite the output would replace its own source, so the run fails and the bytes
  // stay.
  EXPECT_EQ(RunTool({"convert", "--to", "bmp", "--set", "BMP_Version=3", dir.file("x.bmp")}).status, 1);
  EXPECT_EQ(test::ReadFile(dir.file("x.bmp")), before);
  EXPECT_EQ(RunTool({"convert", "--to", "bmp", "--set", "BMP_Version=3", "--overwrite", dir.file("x.bmp")}).status, 0);
  const auto after = test::ReadFile(dir.file("x.bmp"));
  EXPECT_NE(before, after);
  // Byte 14 of the rewritten file is read to check that the version setting took effect.
  EXPECT_EQ(after[14], 64);
}

TEST(Cli, ParallelRunsWriteTheSameBytes) {
  test::TempDir src, one, many;
  std::vector<std::string> files;
  // Widths 30 to 37 make each file different.
  for (int i = 0; i < 8; ++i) {
    SaveBmp(src.file("f" + std::to_string(i) + ".bmp"), 30 + i, 20);
    files.push_back(src.file("f" + std::to_string(i) + ".bmp"));
  }
  auto args = [&](const std::string& outDir, const std::string& jobs) {
    std::vector<std::string> a = {"convert", "--to", "bmp", "--set", "BMP_Compression=1", "--set", "BitsPerSample=4",
                                  "--jobs", jobs, "-o", outDir};
    a.insert(a.end(), files.begin(), files.end());
    return a;
  };
  ASSERT_EQ(RunTool(args(one.path().string(), "1")).status, 0);
  // Every output must be byte-identical between one and four jobs.
  ASSERT_EQ(RunTool(args(many.path().string(), "4")).status, 0);
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bmp";
    EXPECT_EQ(test::ReadFile(one.file(name)), test::ReadFile(many.file(name))) << name;
  }
}

TEST(Cli, UsageErrorsExitWithTwo) {
  test::TempDir dir;
  SaveBmp(dir.file("a.bmp"));
  SaveBmp(dir.file("a.dib"));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "Usage"},
      {{"frobnicate"}, "unknown command"},
      {{"convert", dir.file("a.bmp")}, "needs --to"},
      {{"convert", "--to", "xyz", dir.file("a.bmp")}, "cannot write"},
      {{"convert", "--to", "bmp", "--set", "NoSuchKey=1", dir.file("a.bmp")}, "unknown parameter"},
      {{"convert", "--to", "bmp", "--jobs", "0", dir.file("a.bmp")}, "--jobs"},
      {{"convert", "--to", "bmp", "-o", dir.file("nowhere"), dir.file("a.bmp")}, "does not exist"},
      {{"info"}, "at least one file"},
  };
  // Each case must exit with 2 and print its message on the error stream.
  for (const auto& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Two sources that would write the same output: the second is refused, not raced.
  test::TempDir out;
  // a.bmp and a.dib both map to out/a.bmp. This is a per-file failure with status 1, not a usage
  // error.
  const Result r = RunTool({"convert", "--to", "bmp", "-o", out.path().string(), dir.file("a.bmp"), dir.file("a.dib")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("would overwrite the output of"), std::string::npos) << r.err;
}

TEST(Cli, FormatsListsTheRegistry) {
  const Result r = RunTool({"formats"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Windows Bitmap"), std::string::npos);
  // The extensions of one format are listed joined by ';'.
  EXPECT_NE(r.out.find("bmp;dib;rle"), std::string::npos);
}
