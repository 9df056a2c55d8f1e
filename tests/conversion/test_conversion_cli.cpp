// `pictoralynx-cli convert --format`: the conversion dialog's engine and stored options.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "cli/cli_commands.h"
#include "codecs/register_codecs.h"
#include "conversion/conversion_worker.h"
#include "platform/registry/registry_store.h"
#include "tests/conversion/conversion_test_util.h"

using namespace px;
using namespace px::conversion;
namespace fs = std::filesystem;

namespace {

// The outcome of one run of the command line: its exit status and the full text it wrote to each
// stream, so the tests can search messages.
struct Result {
  int status;
  std::string out, err;
};

// Calls RunCli in this process with string streams standing in for stdout and stderr, and returns
// its status together with their text.
Result RunTool(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunCli(args, out, err);
  return {status, out.str(), err.str()};
}

// A profile folder of its own for each test, with the given stored values.
class ConvertFormat : public ::testing::Test {
 protected:
  // Codecs are registered so the converter can find its writers. The config-directory variable is
  // then pointed at this test's own profile, after remembering whether it was set and to what, so
  // that TearDown can put back exactly that.
  void SetUp() override {
    RegisterBuiltinCodecs();
    const char* old = std::getenv("PICTORALYNX_CONFIG_DIR");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    ::setenv("PICTORALYNX_CONFIG_DIR", profile_.path().c_str(), 1);
  }
  // Restores the previous value, or removes the variable if it had none, so this profile does not
  // leak into later tests in the same process.
  void TearDown() override {
    if (hadOld_) ::setenv("PICTORALYNX_CONFIG_DIR", saved_.c_str(), 1);
    else ::unsetenv("PICTORALYNX_CONFIG_DIR");
  }
  // Writes one text value under the current user's conversion key for `section`, then flushes it
  // so that a later tool run, which opens its own store on this file, reads it.
  void Store(std::string_view section, std::string_view name, std::string_view text) {
    reg::TRegistryStore store(profile_.path() / "registry.reg");
    store.SetValue(reg::THive::CurrentUser, "Software\\Pictoralynx\\Conversion\\" + std::string(section), name,
                   reg::TRegValue::String(std::string(text)));
    ASSERT_TRUE(store.Flush());
  }

  // Three fresh temporary folders per test: the profile, the source images and the output folder.
  test::TempDir profile_, src_, out_;

 private:
  std::string saved_;
  bool hadOld_ = false;
};

}  // namespace

TEST_F(ConvertFormat, UsesTheStoredOptionsAndWritesWhatTheDialogWrites) {
  Store("JPEG", "Quality", "95");
  Store("JPEG", "ColorSpace", "2");
  Store("TIFF", "Compression", "6");
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) test::SavePattern(src_.file(n), 33, 21);
  const std::vector<std::string> files = {src_.file("a.bmp"), src_.file("b.bmp"), src_.file("c.bmp")};

  std::vector<std::string> args = {"convert", "--format", "jpeg", "-o", out_.path().string()};
  args.insert(args.end(), files.begin(), files.end());
  const Result r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The first quantization entry is expected to be 2 for the stored quality 95, against 16 under
  // `--set JPEG_Quality=50` in the next test.
  EXPECT_EQ(test::JpegFirstQuant(test::ReadFile(out_.file("a.jpg"))), 2);

  // The dialog's path: the options read from the same profile, one worker.
  test::TempDir dialogOut;
  // The request is built directly, as the dialog does, with options loaded from the same profile
  // file, so both paths see the same stored values.
  TConversionRequest request;
  request.sources = files;
  request.outputFolder = dialogOut.path().string();
  request.targetFormat = tfJPEG;
  request.targetExtension = ".jpg";
  reg::TRegistryStore store(profile_.path() / "registry.reg");
  request.options = LoadConversionOptions(store);
  ASSERT_EQ(RunConversion(request, {}).converted, 3u);
  // The command-line and dialog outputs must match byte for byte for every file.
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
    EXPECT_EQ(test::ReadFile(out_.file(n)), test::ReadFile(dialogOut.file(n))) << n;

  // The TIFF page's JPEG choice, stored as 6, reaches the writer as 7.
  ASSERT_EQ(RunTool({"convert", "--format", "TIFF", "-o", out_.path().string(), files[0]}).status, 0);
  // TIFF tag 259 is Compression. The stored index 6 must reach the file as compression 7.
  EXPECT_EQ(test::TiffTag(test::ReadFile(out_.file("a.tif")), 259), 7u);
}

TEST_F(ConvertFormat, SetOverridesTheStoredOptions) {
  Store("JPEG", "Quality", "95");
  test::SavePattern(src_.file("a.bmp"));
  const Result r = RunTool({"convert", "--format", "jpeg", "--set", "JPEG_Quality=50", "-o", out_.path().string(),
                            src_.file("a.bmp")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Quality 50 gives a first quantization entry of 16, different from the 2 that the stored 95
  // gives, so the option set on the command line won.
  EXPECT_EQ(test::JpegFirstQuant(test::ReadFile(out_.file("a.jpg"))), 16);
}

// Without `-o`, output goes beside the source. Only the last extension is replaced ("c.tar.bmp"
// becomes "c.tar.png"), and a name with no extension gets one appended.
TEST_F(ConvertFormat, ExtensionsAndNaming) {
  test::SavePattern(src_.file("c.tar.bmp"));
  test::SavePattern(src_.file("b"));
  ASSERT_EQ(RunTool({"convert", "--format", "png", src_.file("c.tar.bmp"), src_.file("b")}).status, 0);
  EXPECT_TRUE(fs::exists(src_.file("c.tar.png")));  // beside the source by default
  EXPECT_TRUE(fs::exists(src_.file("b.png")));
  // `--ext` given without a dot still yields ".JPEG", with its letter case kept.
  ASSERT_EQ(RunTool({"convert", "--format", "jpeg", "--ext", "JPEG", "-o", out_.path().string(), src_.file("b")}).status, 0);
  EXPECT_TRUE(fs::exists(out_.file("b.JPEG")));
  // The format decides the writer, not the extension.
  ASSERT_EQ(RunTool({"convert", "--format", "tiff", "--ext", ".xif", "-o", out_.path().string(), src_.file("b")}).status, 0);
  // Tag 256 is TIFF ImageWidth: finding it shows the file was written as TIFF despite the ".xif"
  // name.
  EXPECT_TRUE(test::TiffTag(test::ReadFile(out_.file("b.xif")), 256).has_value());
  // No profile was written by reading the options.
  EXPECT_FALSE(fs::exists(profile_.path() / "registry.reg"));
}

// A folder placed where a.png would be written makes only that file fail. The run must then exit
// with 1 and name the source followed by the blocked path. It must print the failure count and
// still write b.png, even with two jobs.
TEST_F(ConvertFormat, FailuresAreNamedAndTheRestConverted) {
  test::SavePattern(src_.file("a.bmp"));
  test::SavePattern(src_.file("b.bmp"));
  fs::create_directory(out_.file("a.png"));
  const Result r = RunTool({"convert", "--format", "png", "--jobs", "2", "-o", out_.path().string(), src_.file("a.bmp"),
                            src_.file("b.bmp")});
  EXPECT_EQ(r.status, 1);
  const size_t line = r.err.find("pictoralynx-cli: " + src_.file("a.bmp") + ": ");
  ASSERT_NE(line, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(out_.file("a.png"), line), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 2 files failed"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out_.file("b.png")));
}

// Each bad combination of options, or a missing file list, must exit with 2 and print a message
// containing the given fragment.
TEST_F(ConvertFormat, UsageErrorsExitWithTwo) {
  test::SavePattern(src_.file("a.bmp"));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"convert", "--format", "xyz", src_.file("a.bmp")}, "unknown format"},
      {{"convert", "--format", "png", "--to", "bmp", src_.file("a.bmp")}, "not both"},
      {{"convert", "--to", "bmp", "--ext", ".dib", src_.file("a.bmp")}, "--ext goes with --format"},
      {{"convert", "--format", "png", "--ext", ".jpg", src_.file("a.bmp")}, "not an extension of png"},
      {{"convert", "--format", "png"}, "at least one file"},
  };
  for (const auto& c : cases) {
    const Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}
