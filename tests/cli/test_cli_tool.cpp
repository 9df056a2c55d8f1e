// The command-line tool as its users run it: the real executable in a folder of files,
// its exit status, what it says, and what it leaves on the disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

struct TRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool in `dir` with `args`.
TRun RunTool(const fs::path& dir, const std::vector<std::string>& args) {
  test::TempDir logs;
  const std::string outFile = logs.file("out"), errFile = logs.file("err");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(PX_CLI_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PX_CLI_PATH, argv.data());
    ::_exit(127);
  }
  TRun r;
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  auto text = [](const std::string& f) {
    const auto bytes = test::ReadFile(f);
    return std::string(bytes.begin(), bytes.end());
  };
  r.out = text(outFile);
  r.err = text(errFile);
  return r;
}

void SaveImage(const fs::path& path, int w, int h) {
  TPxBitmap bmp = test::MakePattern(w, h);
  TImageIO io(&bmp);
  io.SaveToFile(path.string());
  ASSERT_FALSE(io.Aborting) << path;
}

// What a file looks like after the run.
enum class TState {
  Same,     // the bytes it had before
  Changed,  // other bytes
  Absent,
  Link,     // still a symbolic link
  Image,    // a regular file holding an image of the given size
};

struct TFileCheck {
  std::string name;
  TState state;
  int width = 0, height = 0;
};

// The files each case starts with: a.png (32 x 24), a.jpg (40 x 30, an unrelated photo),
// p.jpg (20 x 10).
void StandardFiles(const fs::path& dir) {
  SaveImage(dir / "a.png", 32, 24);
  SaveImage(dir / "a.jpg", 40, 30);
  SaveImage(dir / "p.jpg", 20, 10);
}

struct TCase {
  const char* name;
  std::function<void(const fs::path&)> extraSetup;  // after StandardFiles
  std::vector<std::string> args;
  int status;
  std::vector<std::string> errHas;  // fragments of stderr, in any order
  std::vector<TFileCheck> files;
  std::vector<std::string> outHas = {};
};

void CheckCase(const TCase& c) {
  SCOPED_TRACE(c.name);
  test::TempDir dir;
  StandardFiles(dir.path());
  if (c.extraSetup) c.extraSetup(dir.path());
  std::map<std::string, std::vector<uint8_t>> before;
  for (const auto& f : c.files)
    if (fs::exists(dir.path() / f.name)) before[f.name] = test::ReadFile(dir.file(f.name));

  const TRun r = RunTool(dir.path(), c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const auto& fragment : c.errHas) EXPECT_NE(r.err.find(fragment), std::string::npos) << fragment << "\n" << r.err;
  for (const auto& fragment : c.outHas) EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment << "\n" << r.out;
  if (c.errHas.empty() && c.status == 0) {
    EXPECT_EQ(r.err, "");
  }

  for (const auto& f : c.files) {
    const fs::path p = dir.path() / f.name;
    switch (f.state) {
      case TState::Same: EXPECT_EQ(test::ReadFile(p.string()), before[f.name]) << f.name; break;
      case TState::Changed:
        EXPECT_TRUE(fs::exists(p)) << f.name;
        EXPECT_NE(test::ReadFile(p.string()), before[f.name]) << f.name;
        break;
      case TState::Absent: EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << f.name; break;
      case TState::Link: EXPECT_TRUE(fs::is_symlink(p)) << f.name; break;
      case TState::Image: {
        EXPECT_FALSE(fs::is_symlink(p)) << f.name;
        TPxBitmap bmp;
        TImageIO io(&bmp);
        io.LoadFromFile(p.string());
        EXPECT_FALSE(io.Aborting) << f.name << ": " << io.LastError;
        EXPECT_EQ(bmp.Width(), f.width) << f.name;
        EXPECT_EQ(bmp.Height(), f.height) << f.name;
        break;
      }
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".part") << "left behind: " << e.path();
}

class CliTool : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterBuiltinCodecs(); }
};

}  // namespace

TEST_F(CliTool, OutputsNeverDestroySourcesOrReplaceFilesUnasked) {
  const TCase cases[] = {
      {"an output that is another source is refused, its own source kept without --overwrite",
       nullptr,
       {"convert", "--to", "jpg", "a.png", "a.jpg"},
       1,
       {"a.png: its output a.jpg is the source a.jpg of this run; it is not written",
        "a.jpg: its output a.jpg is the source itself and was not replaced (--overwrite replaces it)",
        "2 of 2 files failed"},
       {{"a.jpg", TState::Same}}},
      {"with --overwrite and two jobs the photo is only re-encoded from itself",
       nullptr,
       {"convert", "--to", "jpg", "--jobs", "2", "--overwrite", "a.png", "a.jpg"},
       1,
       {"a.png: its output a.jpg is the source a.jpg", "1 of 2 files failed"},
       {{"a.jpg", TState::Image, 40, 30}}},
      {"another spelling of a source through a linked folder is the same file",
       [](const fs::path& d) { fs::create_directory_symlink(".", d / "photos"); },
       {"convert", "--to", "jpg", "--overwrite", "a.png", "photos/a.jpg"},
       1,
       {"a.png: its output a.jpg is the source photos/a.jpg"},
       {{"a.jpg", TState::Image, 40, 30}}},
      {"a source named twice is converted once",
       nullptr,
       {"convert", "--to", "bmp", "./a.png", "a.png"},
       0,
       {},
       {{"a.bmp", TState::Image, 32, 24}}},
      {"an unrelated existing file is left alone",
       nullptr,
       {"convert", "--to", "jpg", "a.png"},
       1,
       {"a.png: its output a.jpg exists and was not replaced (--overwrite replaces it)", "1 of 1 file failed"},
       {{"a.jpg", TState::Same}}},
      {"--overwrite replaces it",
       nullptr,
       {"convert", "--to", "jpg", "--overwrite", "a.png"},
       0,
       {},
       {{"a.jpg", TState::Image, 32, 24}}},
      {"a link at the output is left alone",
       [](const fs::path& d) { fs::create_symlink("a.jpg", d / "p.png"); },
       {"convert", "--to", "png", "p.jpg"},
       1,
       {"p.jpg: its output p.png exists"},
       {{"p.png", TState::Link}, {"a.jpg", TState::Same}}},
      {"and replaced as a link, never written through",
       [](const fs::path& d) { fs::create_symlink("a.jpg", d / "p.png"); },
       {"convert", "--to", "png", "--overwrite", "p.jpg"},
       0,
       {},
       {{"p.png", TState::Image, 20, 10}, {"a.jpg", TState::Same}}},
      {"a source is not re-encoded in place unasked",
       nullptr,
       {"convert", "--to", "jpg", "p.jpg"},
       1,
       {"p.jpg: its output p.jpg is the source itself and was not replaced (--overwrite replaces it)"},
       {{"p.jpg", TState::Same}}},
      {"but is with --overwrite",
       nullptr,
       {"convert", "--to", "jpg", "--overwrite", "p.jpg"},
       0,
       {},
       {{"p.jpg", TState::Changed}}},
      {"two sources for one output: the second is refused",
       [](const fs::path& d) { SaveImage(d / "a.bmp", 8, 8); },
       {"convert", "--to", "tif", "a.png", "a.bmp"},
       1,
       {"a.bmp: its output a.tif would overwrite the output of a.png", "1 of 2 files failed"},
       {{"a.tif", TState::Image, 32, 24}}},
  };
  for (const auto& c : cases) CheckCase(c);
}

TEST_F(CliTool, UsageErrorsAndMessages) {
  const TCase cases[] = {
      {"the output folder must exist", nullptr, {"convert", "--to", "png", "-o", "missing", "a.png"}, 2,
       {"output folder \"missing\" does not exist (create it first)"}, {{"missing", TState::Absent}}},
      {"--jobs takes whole numbers only", nullptr, {"convert", "--to", "png", "--jobs", "2.5", "a.png"}, 2,
       {"--jobs needs a whole number from 1 to 256, got \"2.5\""}, {{"a.png", TState::Same}}},
      {"--jobs 0", nullptr, {"convert", "--to", "png", "--jobs=0", "a.png"}, 2, {"--jobs needs a whole number"}, {}},
      {"switches take no value", nullptr, {"convert", "--to", "png", "--overwrite=yes", "a.png"}, 2,
       {"--overwrite takes no value"}, {}},
      {"unknown options", nullptr, {"convert", "--to", "png", "--force", "a.png"}, 2, {"unknown option --force"}, {}},
      {"plural of several files", nullptr, {"convert", "--to", "bmp", "a.png", "missing.png", "gone.png"}, 1,
       {"missing.png: No such file or directory", "2 of 3 files failed"}, {{"a.bmp", TState::Image, 32, 24}}},
      {"the help names every option of convert", nullptr, {"--help"}, 0, {},  {},
       {"--overwrite", "-o, --output DIR", "must exist", "--jobs N", "--set KEY=VALUE"}},
  };
  for (const auto& c : cases) CheckCase(c);
}
