// Setting the wallpaper: the file, the registry values and each desktop's own settings,
// against a GSettings key file and a private bus with stand-ins for Plasma and xfconf.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "platform/desktop/wallpaper.h"
#include "platform/registry/reg_key.h"
#include "tests/support/test_support.h"

namespace px::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as text; a file that cannot be opened gives an empty string, so a missing
// key file reads as having no keys.
std::string Slurp(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is flushed and closed at the end of this statement, so the text is on disk
// before the caller's next line reads it.
void Spit(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

class Wallpaper : public ::testing::Test {
 protected:
  // Codecs are registered so the picture can be saved as BMP. XDG_DATA_HOME points into the test
  // folder, so the fallback location becomes dir_/data/Pictoralynx, which
  // FallbackFolderAndNoDesktop expects.
  void SetUp() override {
    RegisterBuiltinCodecs();
    ::setenv("XDG_DATA_HOME", dir_.file("data").c_str(), 1);
  }
  // The variable is unset, not restored to any earlier value.
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // A store whose local-machine hive names `installDir` (none when empty).
  std::unique_ptr<reg::TRegistryStore> Store(const std::string& installDir) {
    // The machine hive is rewritten on every call, so a later Store replaces the installation
    // folder named by an earlier one.
    const fs::path machine = dir_.path() / "machine.reg";
    std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Pictoralynx]\n";
    // An empty installDir still writes the key, only without an Install_Dir value. This is the
    // "unnamed installation folder" case.
    if (!installDir.empty()) text += "\"Install_Dir\"=\"" + installDir + "\"\n";
    Spit(machine, text);
    // The user hive goes to user.reg. The tests check that this file exists only after values have
    // been written.
    return std::make_unique<reg::TRegistryStore>(dir_.path() / "user.reg", machine);
  }

  // The desktop name carries a prefix before a colon, yet the results are expected to name GNOME.
  // Settings go to a key file, not the live settings store.
  TDesktopSession Gnome() const {
    TDesktopSession s;
    s.currentDesktop = "ubuntu:GNOME";
    s.gsettingsKeyFile = dir_.path() / "keyfile";
    return s;
  }

  test::TempDir dir_;
  // A small 24 by 16 pattern, compared pixel for pixel after it is read back from the saved file.
  TPxBitmap image_ = test::MakePattern(24, 16);
};

// All three styles are written in turn to the same file, hive and key file, so each pass checks
// that it overwrote the values of the pass before.
TEST_F(Wallpaper, EachStyleWritesFileValuesAndGnomeSettings) {
  fs::create_directories(dir_.path() / "install");
  auto store = Store(dir_.file("install"));
  const fs::path expectedFile = dir_.path() / "install" / "Wallpaper.bmp";
  // tile and wallpaperStyle are the registry strings expected for the style, and option is the
  // GSettings picture-options value, quoted as a GVariant string.
  struct Case {
    TWallpaperStyle style;
    const char *tile, *wallpaperStyle, *option;
  } cases[] = {
      {TWallpaperStyle::Centered, "0", "0", "'centered'"},
      {TWallpaperStyle::Tiled, "1", "0", "'wallpaper'"},
      {TWallpaperStyle::Stretched, "0", "2", "'stretched'"},
  };
  for (const Case& c : cases) {
    const TWallpaperResult r = SetWallpaper(image_, c.style, *store, Gnome());
    // ASSERT stops at the first failing style, with the save error and desktop message shown to
    // explain it.
    ASSERT_EQ(r.status, TWallpaperResult::TStatus::Applied) << r.saveError << r.desktop.message;
    EXPECT_EQ(r.desktop.desktop, "GNOME");
    EXPECT_EQ(r.file, expectedFile);

    // A fresh store opened on user.reg alone checks what reached the disk, not what the first
    // store holds in memory.
    reg::TRegistryStore reread(dir_.path() / "user.reg");
    reg::TRegKey key(reread, reg::THive::CurrentUser, std::string(kDesktopKey));
    EXPECT_EQ(key.ReadString("Wallpaper"), expectedFile.string());
    EXPECT_EQ(key.ReadString("TileWallpaper"), c.tile);
    EXPECT_EQ(key.ReadString("WallpaperStyle"), c.wallpaperStyle);

    const std::string keys = Slurp(dir_.path() / "keyfile");
    // The URI is single-quoted as a GVariant string. Both the light and the dark picture keys must
    // point to the same file.
    const std::string uri = "'file://" + expectedFile.string() + "'";
    EXPECT_NE(keys.find("[org/gnome/desktop/background]"), std::string::npos) << keys;
    EXPECT_NE(keys.find("picture-uri=" + uri), std::string::npos) << keys;
    EXPECT_NE(keys.find("picture-uri-dark=" + uri), std::string::npos) << keys;
    EXPECT_NE(keys.find(std::string("picture-options=") + c.option), std::string::npos) << keys;
  }
  // Read back after the loop: a difference of 0 means the BMP kept every pixel of the source
  // exactly.
  TPxBitmap back;
  TImageIO io(&back);
  io.LoadFromFile(expectedFile.string());
  ASSERT_FALSE(io.Aborting) << io.LastError;
  EXPECT_EQ(test::MaxDifference(test::ToRgba(back), test::ToRgba(image_)), 0);
}

// The file goes to the user's data folder when the installation folder is unnamed or cannot
// be written, and a desktop that is not found is reported, not pretended.
TEST_F(Wallpaper, FallbackFolderAndNoDesktop) {
  // plain-file is a regular file, so plain-file/sub can never be created. This is the "cannot be
  // written" installation folder.
  Spit(dir_.path() / "plain-file", "x");
  const fs::path fallback = dir_.path() / "data" / "Pictoralynx" / "Wallpaper.bmp";
  // Two installation values are tried: empty, and a folder below a file. Both must end at the same
  // fallback path.
  for (const std::string& install : {std::string(), dir_.file("plain-file") + "/sub"}) {
    auto store = Store(install);
    TDesktopSession none;
    // An empty desktop name gives NoDesktop and an overall NotApplied, even though the file was
    // written.
    none.currentDesktop = "";
    const TWallpaperResult r = SetWallpaper(image_, TWallpaperStyle::Centered, *store, none);
    EXPECT_EQ(r.status, TWallpaperResult::TStatus::NotApplied) << install;
    EXPECT_EQ(r.desktop.status, TDesktopApplyResult::TStatus::NoDesktop);
    EXPECT_FALSE(r.desktop.message.empty());
    EXPECT_EQ(r.file, fallback) << install;
    EXPECT_TRUE(fs::exists(fallback));
    // Removing the fallback makes the second pass prove that it wrote the file again.
    fs::remove(fallback);
  }
  // An unrecognised desktop name is also NoDesktop. ApplyDesktopWallpaper is called directly here,
  // without the save step.
  TDesktopSession unknown;
  unknown.currentDesktop = "SomeShell";
  EXPECT_EQ(ApplyDesktopWallpaper(fallback, TWallpaperStyle::Tiled, unknown).status,
            TDesktopApplyResult::TStatus::NoDesktop);
  // No value changes when the picture cannot be written anywhere (or there is none).
  fs::remove(dir_.path() / "user.reg");
  ::setenv("XDG_DATA_HOME", (dir_.file("plain-file") + "/data").c_str(), 1);
  // Both the installation folder and XDG_DATA_HOME now lie below plain-file, so neither place can
  // hold the picture.
  auto store = Store(dir_.file("plain-file") + "/sub");
  const TWallpaperResult r = SetWallpaper(image_, TWallpaperStyle::Tiled, *store, Gnome());
  EXPECT_EQ(r.status, TWallpaperResult::TStatus::SaveFailed);
  EXPECT_FALSE(r.saveError.empty());
  // An empty bitmap also counts as a failed save.
  EXPECT_EQ(SetWallpaper(TPxBitmap(), TWallpaperStyle::Tiled, *store, Gnome()).status,
            TWallpaperResult::TStatus::SaveFailed);
  // user.reg was deleted just before, so its absence shows that the failed calls wrote no registry
  // values. The GNOME key file must not appear either.
  EXPECT_FALSE(fs::exists(dir_.path() / "user.reg"));
  EXPECT_FALSE(fs::exists(dir_.path() / "keyfile"));
}

// The file name holds a quote, a parenthesis, a semicolon, a newline and a backslash. Any of these
// written raw could end the script's string literal.
TEST(PlasmaScript, FileNamesCannotBreakOutOfTheLiteral) {
  const std::string script = PlasmaWallpaperScript("/tmp/a\"); evil(\"\n\\x.bmp", TWallpaperStyle::Tiled);
  const size_t open = script.find("writeConfig(\"Image\", \"");
  ASSERT_NE(open, std::string::npos) << script;
  // The literal runs from just after the opening quote to the first quote-paren-semicolon-newline.
  // That sequence only ends the real literal if every character inside was escaped.
  const size_t start = open + std::string("writeConfig(\"Image\", \"").size();
  const size_t end = script.find("\");\n", start);
  ASSERT_NE(end, std::string::npos);
  const std::string literal = script.substr(start, end - start);
  for (size_t i = literal.find('\\'); i != std::string::npos; i = literal.find('\\', i + 1))
    EXPECT_EQ(literal.compare(i, 2, "\\u"), 0) << "only \\u escapes: " << literal;
  EXPECT_EQ(literal.find_first_of("\"()\n;"), std::string::npos) << literal;
  // Tiled appears in the script as FillMode 3.
  EXPECT_NE(script.find("writeConfig(\"FillMode\", 3)"), std::string::npos);
}

// Plasma's scripting call and xfconf's properties, through a private bus and stand-ins.
TEST(DesktopBus, PlasmaAndXfceAreToldOverDBus) {
  if (!test::HaveTool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  test::TempDir dir;
  // --print-address=1 makes the daemon print its bus address on standard output; FirstLine returns
  // it.
  test::ChildProcess daemon({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  ASSERT_FALSE(daemon.FirstLine().empty());
  const std::string log = dir.file("calls.log");
  // The fake joins the private bus at that address, writes each call it receives to calls.log, and
  // prints "ready" once it is listening.
  test::ChildProcess fake({test::SystemPython(), PX_SOURCE_DIR "/tests/platform/desktop/fake_desktop_bus.py",
                           daemon.FirstLine(), log});
  ASSERT_EQ(fake.FirstLine(), "ready");

  TDesktopSession session;
  // busAddress sends the calls to the private bus instead of the user's session bus.
  session.busAddress = daemon.FirstLine();
  const fs::path picture = "/home/u/.local/share/Pictoralynx/Wallpaper.bmp";
  // The desktop name "KDE" is expected to be reported as "Plasma".
  session.currentDesktop = "KDE";
  TDesktopApplyResult r = ApplyDesktopWallpaper(picture, TWallpaperStyle::Stretched, session);
  EXPECT_TRUE(r.Applied()) << r.message;
  EXPECT_EQ(r.desktop, "Plasma");
  session.currentDesktop = "XFCE";
  r = ApplyDesktopWallpaper(picture, TWallpaperStyle::Centered, session);
  EXPECT_TRUE(r.Applied()) << r.message;

  // The log holds the script with its quotes escaped as \", so the searched text has a backslash
  // before each quote. Stretched is FillMode 0.
  const std::string calls = Slurp(log);
  EXPECT_NE(calls.find("writeConfig(\\\"Image\\\", \\\"file:///home/u/.local/share/Pictoralynx/Wallpaper.bmp\\\")"),
            std::string::npos) << calls;
  EXPECT_NE(calls.find("writeConfig(\\\"FillMode\\\", 0)"), std::string::npos) << calls;
  // last-image and image-style are expected under both monitor and workspace paths, not just the
  // first one.
  for (const char* monitor : {"monitorHDMI-1/workspace0", "monitoreDP-1/workspace1"}) {
    const std::string base = std::string("\"xfce4-desktop\", \"/backdrop/screen0/") + monitor;
    EXPECT_NE(calls.find(base + "/last-image\", \"" + picture.string() + "\"]"), std::string::npos) << calls;
    // Centered is image-style 1 in xfconf.
    EXPECT_NE(calls.find(base + "/image-style\", 1]"), std::string::npos) << calls;
  }

  // A desktop that does not answer is a failure with the bus's reason.
  session.busAddress = "unix:path=" + dir.file("no-bus");
  // No socket exists at no-bus, so the call must fail and carry the bus's message.
  r = ApplyDesktopWallpaper(picture, TWallpaperStyle::Centered, session);
  EXPECT_EQ(r.status, TDesktopApplyResult::TStatus::Failed);
  EXPECT_FALSE(r.message.empty());
}

}  // namespace
}  // namespace px::platform
