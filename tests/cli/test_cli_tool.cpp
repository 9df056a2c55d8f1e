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

// status keeps -1 when the fork or the wait fails, or when the child ends without a normal exit,
// such as by a signal.
struct TRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool in `dir` with `args`.
TRun RunTool(const fs::path& dir, const std::vector<std::string>& args) {
  // The child sends stdout and stderr to files in a fresh temporary folder and moves into dir, so
  // relative arguments resolve there. It then execs the tool at PX_CLI_PATH with that path as
  // argv[0]. It exits 126 if any setup step fails and 127 if execv returns. The parent waits for
  // the child before reading both files, so they hold everything the run wrote.
  test::TempDir logs;
  const std::string outFile = logs.file("out"), errFile = logs.file("err");
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and the stdio flushing that the child inherited from the test
    // process.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    // execv takes non-const char pointers but does not modify the strings they point to, so the
    // casts leave them as they are.
    std::vector<char*> argv{const_cast<char*>(PX_CLI_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(PX_CLI_PATH, argv.data());
    ::_exit(127);
  }
  TRun r;
  int status = 0;
  // Only a normal exit sets the status; WEXITSTATUS gives the low eight bits the tool passed to
  // exit.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  auto text = [](const std::string& f) {
    const auto bytes = test::ReadFile(f);
    return std::string(bytes.begin(), bytes.end());
  };
  r.out = text(outFile);
  r.err = text(errFile);
  return r;
}

// The optional callback edits the save parameters before writing, for example to add EXIF fields
// or to choose a TIFF compression; with nullptr the defaults are used. Codecs must already be
// registered, which the suite setup does.
void SaveImage(const fs::path& path, int w, int h, const std::function<void(TIOParamsVals&)>& tags = nullptr) {
  TPxBitmap bmp = test::MakePattern(w, h);
  TImageIO io(&bmp);
  if (tags) tags(io.Params);
  io.SaveToFile(path.string());
  ASSERT_FALSE(io.Aborting) << path;
}

// Cuts a file to `keep` of its bytes.
void Truncate(const fs::path& path, double keep) {
  // The new size is the old size times keep, truncated: a 1001-byte file with keep 0.5 becomes 500
  // bytes.
  fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * keep));
}

// The parameters a file loads with.
TIOParamsVals LoadedParams(const fs::path& path) {
  TPxBitmap bmp;
  TImageIO io(&bmp);
  io.LoadFromFile(path.string());
  EXPECT_FALSE(io.Aborting) << path << ": " << io.LastError;
  return io.Params;
}

// What a file looks like after the run.
enum class TState {
  Same,     // the bytes it had before
  Changed,  // other bytes
  // Neither a file nor a link may be at the path, not even a dangling link.
  Absent,
  Link,     // still a symbolic link
  Image,    // a regular file holding an image of the given size
};

// width and height are read only for TState::Image.
struct TFileCheck {
  std::string name;
  TState state;
  int width = 0, height = 0;
};

// The files each case starts with: a.png (32 x 24), a.jpg (40 x 30, an unrelated photo),
// p.jpg (20 x 10).
void StandardFiles(const fs::path& dir) {
  SaveImage(dir / "a.png", 32, 24);
  // a.jpg has a size of its own, 40 x 30, so a check can tell whether it was left alone or
  // rewritten from a.png, which is 32 x 24.
  SaveImage(dir / "a.jpg", 40, 30);
  SaveImage(dir / "p.jpg", 20, 10);
}

// The case tables fill these fields by position, so their order is part of every table: name,
// setup, arguments, status, stderr fragments, file checks, stdout fragments, extra check.
struct TCase {
  const char* name;
  std::function<void(const fs::path&)> extraSetup;  // after StandardFiles
  std::vector<std::string> args;
  int status;
  std::vector<std::string> errHas;  // fragments of stderr, in any order
  std::vector<TFileCheck> files;
  std::vector<std::string> outHas = {};
  std::function<void(const fs::path&)> verify = nullptr;  // more checks of the folder after the run
};

// Each case runs in its own temporary folder, filled by StandardFiles and then by the case's
// setup. The files named in the checks are snapshotted before the run, so Same and Changed can
// compare bytes.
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
  // A successful run with no expected messages must print nothing at all to stderr.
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
      // symlink_status does not follow links, so a dangling link at the path still counts as
      // present.
      case TState::Absent: EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << f.name; break;
      case TState::Link: EXPECT_TRUE(fs::is_symlink(p)) << f.name; break;
      case TState::Image: {
        // An Image must be a real file, so a link that the run wrote through instead of replacing
        // fails here.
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
  if (c.verify) c.verify(dir.path());
  // Any file with the .part extension left anywhere below the folder fails the case.
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".part") << "left behind: " << e.path();
}

class CliTool : public testing::Test {
 protected:
  // Registers the codecs once for the suite; SaveImage, LoadedParams and the Image check all save
  // or load in the test process.
  static void SetUpTestSuite() { RegisterBuiltinCodecs(); }
};

}  // namespace

TEST_F(CliTool, OutputsNeverDestroySourcesOrReplaceFilesUnasked) {
  // Together these cases let one output belong to at most one source. a.png is refused whenever
  // its output a.jpg is also a source: when spelled photos/a.jpg through a linked folder, and with
  // --overwrite and two jobs, where a.jpg must still end 40 x 30, not a.png's 32 x 24. A second
  // source aiming at an output already claimed is refused, and a file named twice is converted
  // once. An existing output, the source included, is replaced only with --overwrite; a link there
  // is replaced itself while its target a.jpg keeps its bytes.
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
  // CheckCase gives every case a fresh folder, so no case sees files that another case wrote.
  for (const auto& c : cases) CheckCase(c);
}

TEST_F(CliTool, UsageErrorsAndMessages) {
  // Usage errors end with status 2 and leave the checked files as they were. Per-file failures end
  // with status 1 and a count such as "2 of 3 files failed". The help case checks stdout, which is
  // the seventh field of each case.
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
       {"--overwrite", "-o, --output DIR", "must exist", "--jobs N", "--set KEY=VALUE", "--auto-orient", "--strip", "--all-pages",
        "params [FORMAT]"}},
  };
  for (const auto& c : cases) CheckCase(c);
}

TEST_F(CliTool, SetValuesAreCheckedAgainstTheirFields) {
  // Each bad value fails the whole run with status 2, and the message names the key, the value and
  // the allowed range. The outputs stay absent, so the values are checked before anything is
  // converted. jpeg_quality in lower case is matched to its key and then rejected for its range.
  const TCase cases[] = {
      {"letters for a number", nullptr, {"convert", "--to", "jpeg", "--set", "JPEG_Quality=abc", "p.jpg"}, 2,
       {"--set JPEG_Quality: \"abc\" is not allowed; it takes a whole number from 1 to 100"}, {{"p.jpeg", TState::Absent}}},
      {"a number with a tail", nullptr, {"convert", "--to", "jpeg", "--set", "JPEG_Quality=9x", "p.jpg"}, 2,
       {"\"9x\" is not allowed"}, {{"p.jpeg", TState::Absent}}},
      {"nothing", nullptr, {"convert", "--to", "jpeg", "--set", "JPEG_Quality=", "p.jpg"}, 2, {"\"\" is not allowed"}, {}},
      {"out of range", nullptr, {"convert", "--to", "jpeg", "--set", "jpeg_quality=-5", "p.jpg"}, 2,
       {"\"-5\" is not allowed"}, {}},
      {"an unknown compression", nullptr, {"convert", "--to", "tif", "--set", "TIFF_Compression=banana", "p.jpg"}, 2,
       {"--set TIFF_Compression: \"banana\" is not allowed; it takes a whole number from 0 to 10"},
       {{"p.tif", TState::Absent}}},
      {"a switch takes 0 or 1", nullptr, {"convert", "--to", "png", "--set", "PNG_Interlaced=maybe", "p.jpg"}, 2,
       {"it takes 0 or 1"}, {}},
      {"a colour takes three parts", nullptr, {"convert", "--to", "png", "--set", "PNG_Background=1,2", "p.jpg"}, 2,
       {"R,G,B with each from 0 to 255"}, {}},
      {"good values pass", nullptr,
       {"convert", "--to", "png", "--set", "PNG_Compression=9", "--set", "PNG_Background=1,2,3", "p.jpg"}, 0, {},
       {{"p.png", TState::Image, 20, 10}}},
      {"unknown keys name the params command", nullptr, {"convert", "--to", "png", "--set", "PNG_Speed=1", "p.jpg"}, 2,
       {"unknown parameter \"PNG_Speed\"", "params lists them"}, {}},
      {"params lists a format's keys with type, default and range", nullptr, {"params", "jpg"}, 0, {}, {}, {"JPEG_Quality", "integer", "80", "a whole number from 1 to 100"}},
      {"params for an unknown format", nullptr, {"params", "nosuch"}, 2, {"no parameters for \"nosuch\"", "jpeg"}, {}},
  };
  for (const auto& c : cases) CheckCase(c);
  // params reads no input files, so it runs in the system temporary folder; asking for jpeg must
  // list no PNG keys.
  const TRun jpegOnly = RunTool(fs::temp_directory_path(), {"params", "jpeg"});
  EXPECT_EQ(jpegOnly.out.find("PNG_"), std::string::npos);
}

TEST_F(CliTool, DamagedSourcesAreReportedNotConverted) {
  const auto truncatedJpeg = [](const fs::path& d) {
    // A 96 x 96 JPEG is cut to half its bytes, so its data stops partway through.
    SaveImage(d / "cut.jpg", 96, 96);
    Truncate(d / "cut.jpg", 0.5);
  };
  const auto truncatedTiff = [](const fs::path& d) {
    // TIFF_Compression is set to 0 before the file is cut in half; converting it must then fail
    // because no image directory is found.
    SaveImage(d / "cut.tif", 64, 64, [](TIOParamsVals& p) { p.TIFF_Compression = 0; });
    Truncate(d / "cut.tif", 0.5);
  };
  const TCase cases[] = {
      {"a JPEG that ends early", truncatedJpeg, {"convert", "--to", "png", "cut.jpg"}, 1,
       {"cut.jpg: the JPEG data ends early", "1 of 1 file failed"}, {{"cut.png", TState::Absent}}},
      {"and info says so", truncatedJpeg, {"info", "cut.jpg"}, 1, {}, {}, {"\"aborted\":true", "ends early"}},
      {"a TIFF cut before its directory", truncatedTiff, {"convert", "--to", "png", "cut.tif"}, 1,
       {"cut.tif: the TIFF file is damaged: no image directory at byte"}, {{"cut.png", TState::Absent}}},
  };
  for (const auto& c : cases) CheckCase(c);

  // info prints only what was read.
  test::TempDir dir;
  truncatedTiff(dir.path());
  // info on the damaged TIFF still exits 1 and reports the damage on stdout, but it must not print
  // a bits_per_sample field.
  const TRun info = RunTool(dir.path(), {"info", "cut.tif"});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.out.find("damaged"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("bits_per_sample"), std::string::npos) << info.out;
}

TEST_F(CliTool, OrientationAndMetadataReachTheTarget) {
  // A phone photo stored sideways: 40 x 20 with the tag saying "turn 90 degrees".
  const auto phonePhoto = [](const fs::path& d) {
    // The 40 x 20 image is stored with tag 6, plus artist and GPS latitude-reference fields to
    // follow through the conversion.
    SaveImage(d / "phone.jpg", 40, 20, [](TIOParamsVals& p) {
      p.EXIF_HasExif = true;
      p.EXIF_Orientation = 6;
      p.EXIF_Artist = "Ann Example";
      p.EXIF_GPSLatitudeRef = "N";
    });
  };
  const auto orientationOf = [](const fs::path& f) {
    const TIOParamsVals p = LoadedParams(f);
    // Takes the EXIF orientation when it is above 1 and the TIFF field otherwise, so a target that
    // keeps the tag in either place reads the same.
    return p.EXIF_Orientation > 1 ? p.EXIF_Orientation : p.TIFF_Orientation;
  };
  // The targets differ in whether they keep the tag. PNG gets turned pixels, 20 x 40, and keeps
  // the EXIF fields with the orientation at most 1, unless --strip drops the fields. TIFF keeps 40
  // x 20 and tag 6. JPEG with --auto-orient or with the load option is turned to 20 x 40.
  const TCase cases[] = {
      {"a target without the tag gets upright pixels, and the EXIF", phonePhoto, {"convert", "--to", "png", "phone.jpg"},
       0, {}, {{"phone.png", TState::Image, 20, 40}}, {},
       [&](const fs::path& d) {
         const TIOParamsVals p = LoadedParams(d / "phone.png");
         EXPECT_TRUE(p.EXIF_HasExif);
         EXPECT_EQ(p.EXIF_Artist, "Ann Example");
         EXPECT_EQ(p.EXIF_GPSLatitudeRef, "N");
         EXPECT_LE(p.EXIF_Orientation, 1);
       }},
      {"--strip leaves the EXIF out", phonePhoto, {"convert", "--to", "png", "--strip", "phone.jpg"}, 0, {},
       {{"phone.png", TState::Image, 20, 40}}, {},
       [&](const fs::path& d) {
         const TIOParamsVals p = LoadedParams(d / "phone.png");
         EXPECT_FALSE(p.EXIF_HasExif);
         EXPECT_EQ(p.EXIF_Artist, "");
         EXPECT_EQ(p.EXIF_GPSLatitudeRef, "");
       }},
      {"a target with the tag keeps pixels and tag", phonePhoto, {"convert", "--to", "tif", "phone.jpg"}, 0, {},
       {{"phone.tif", TState::Image, 40, 20}}, {},
       [&](const fs::path& d) { EXPECT_EQ(orientationOf(d / "phone.tif"), 6); }},
      {"--auto-orient turns them and resets the tag", phonePhoto, {"convert", "--to", "jpeg", "--auto-orient", "phone.jpg"},
       0, {}, {{"phone.jpeg", TState::Image, 20, 40}}, {},
       [&](const fs::path& d) { EXPECT_LE(orientationOf(d / "phone.jpeg"), 1); }},
      {"so does the load option asking for it", phonePhoto,
       {"convert", "--to", "jpeg", "--set", "JPEG_EnableAdjustOrientation=1", "phone.jpg"}, 0, {},
       {{"phone.jpeg", TState::Image, 20, 40}}},
  };
  for (const auto& c : cases) CheckCase(c);
}

TEST_F(CliTool, LeftOutPagesAreTold) {
  const fs::path animation = test::TestData("gif/pillow/dispose_none.gif");
  // The test is skipped when this multi-frame GIF is not in the test data.
  if (!fs::exists(animation)) GTEST_SKIP() << "missing " << animation;
  // --all-pages names each frame's file with a dash and its number from 1. anim-5.png exists and
  // anim-6.png does not, so five frames are written, and no plain anim.png. In the last case
  // anim.gif is given twice yet counts once, as five pages; one of them hits the existing 8 x 8
  // anim-2.png, which keeps its bytes.
  const TCase cases[] = {
      {"a multi-frame source converts its first frame and says so",
       [&](const fs::path& d) { fs::copy_file(animation, d / "anim.gif"); },
       {"convert", "--to", "png", "anim.gif"}, 0, {"anim.gif: only the first of its", "pages was converted"},
       {{"anim.png", TState::Changed}}},
      {"a single page is converted quietly", nullptr, {"convert", "--to", "bmp", "a.png"}, 0, {},
       {{"a.bmp", TState::Image, 32, 24}}},
      {"--all-pages writes each frame as its own file",
       [&](const fs::path& d) { fs::copy_file(animation, d / "anim.gif"); },
       {"convert", "--to", "png", "--all-pages", "anim.gif"}, 0, {},
       {{"anim-1.png", TState::Image, 100, 100}, {"anim-5.png", TState::Changed}, {"anim-6.png", TState::Absent},
        {"anim.png", TState::Absent}}},
      {"a page's output that exists is kept like any other",
       [&](const fs::path& d) {
         fs::copy_file(animation, d / "anim.gif");
         SaveImage(d / "anim-2.png", 8, 8);
       },
       {"convert", "--to", "png", "--all-pages", "anim.gif", "./anim.gif"}, 1,
       {"anim.gif: its output anim-2.png exists and was not replaced (--overwrite replaces it)", "1 of 5 files failed"},
       {{"anim-2.png", TState::Same}, {"anim-3.png", TState::Changed}}},
  };
  for (const auto& c : cases) CheckCase(c);
}
