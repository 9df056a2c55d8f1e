/*
 * Tests the file association component against a registry store kept in a temporary file and
 * against desktop data and config folders in the same temporary directory. On the registry side,
 * turning a row on is expected to save the earlier per-user choice and class default in backup
 * values and write the program's class, icon and open command; turning it off puts the saved
 * owners back. The checked states come only from the per-user choice. On the desktop side, the
 * tests check the default entries in mimeapps.list, the generated desktop entry, a MIME package
 * for types the desktop does not know, and the quoting of the Exec line, both directly and through
 * a real gio launch.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/registry/atomic_file.h"
#include "platform/registry/reg_key.h"
#include "shell/associations.h"
#include "tests/support/test_support.h"

namespace px::shell {
namespace {

using px::test::TempDir;
using reg::THive;
using reg::TRegistryStore;
using reg::TRegValue;

// Row indexes into AssociationTable, as the first test confirms for rows 0, 5 and 23.
constexpr size_t kBmp = 0, kDcx = 2, kJpg = 4, kJpeg = 5, kPng = 23;

// A missing file reads as "<missing>", so it fails comparisons with a visible message instead of
// matching an empty string.
std::string Slurp(const std::filesystem::path& p) { return platform::ReadWholeFile(p).value_or("<missing>"); }

// One store file and one association object per test, all under a fresh temporary directory; the
// final option is false here, while the globs test builds one with true only when
// update-mime-database is installed and then expects globs2 to be produced.
struct Fixture {
  TempDir dir;
  // The program file is never created; its path only appears in the written command and, through
  // its parent folder, in the expected icon path opt/Icons/png.ico.
  std::filesystem::path program = dir.path() / "opt" / "pictoralynx";
  TRegistryStore store{dir.path() / "registry.reg"};
  TAssociations assoc{store, {program, dir.path() / "data", dir.path() / "config", false}};

  std::optional<TRegValue> Get(THive hive, std::string_view key, std::string_view name) const {
    return store.GetValue(hive, key, name);
  }
  // Per-user choice key for one extension, e.g. kFileExtsKey followed by "\.png".
  std::string FileExt(std::string_view ext) const { return std::string(kFileExtsKey) + "\\" + std::string(ext); }
  std::filesystem::path MimeApps() const { return dir.path() / "config" / "mimeapps.list"; }
};

TEST(Associations, TableHasTheFortySixRowsInOrder) {
  const auto& rows = AssociationTable();
  EXPECT_EQ(rows.front().extension, ".bmp");
  EXPECT_EQ(rows[kPng].extension, ".png");
  EXPECT_EQ(rows.back().extension, ".srf");
  EXPECT_EQ(ProgramIdOf(rows[kJpeg]), "Pictoralynx.jpeg");
  EXPECT_EQ(AssociationLabels()[34], "WBMP");
  for (const auto& row : rows) {
    EXPECT_EQ(row.extension.front(), '.');
    EXPECT_EQ(row.mimeType.substr(0, 6), "image/") << row.extension;
  }
}

// Earlier owners exist in both places, so the backups have something to keep.
TEST(Associations, OnKeepsTheFirstBackupAndOffGivesItBack) {
  Fixture f;
  const std::string ext = f.FileExt(".png");
  ASSERT_TRUE(f.store.SetValue(THive::CurrentUser, ext, "Progid", TRegValue::String("OtherViewer.png")));
  ASSERT_TRUE(f.store.SetValue(THive::ClassesRoot, ".png", "", TRegValue::String("pngfile")));

  f.assoc.Set(kPng, true);
  f.assoc.Set(kPng, true);  // the second time the owner is already us: no new backup
  EXPECT_EQ(f.Get(THive::CurrentUser, ext, "Progid"), TRegValue::String("Pictoralynx.png"));
  // The backup is kept as an extra value beside Progid under the same key.
  EXPECT_EQ(f.Get(THive::CurrentUser, ext, "Pictoralynx.bak"), TRegValue::String("OtherViewer.png"));
  EXPECT_EQ(f.Get(THive::ClassesRoot, ".png", ""), TRegValue::String("Pictoralynx.png"));
  EXPECT_EQ(f.Get(THive::ClassesRoot, ".png", "Pictoralynx.bak"), TRegValue::String("pngfile"));
  EXPECT_EQ(f.Get(THive::ClassesRoot, "Pictoralynx.png", ""), TRegValue::String("Portable Network Graphics"));
  EXPECT_EQ(f.Get(THive::ClassesRoot, "Pictoralynx.png\\DefaultIcon", ""),
            TRegValue::String((f.dir.path() / "opt" / "Icons" / "png.ico").string() + ", 0"));
  EXPECT_EQ(f.Get(THive::ClassesRoot, "Pictoralynx.png\\Shell\\Open\\Command", ""),
            TRegValue::String("\"" + f.program.string() + "\" \"%1\""));
  auto states = f.assoc.ReadStates();
  EXPECT_TRUE(states[kPng]);
  // Only the row that was set reads as on.
  EXPECT_EQ(std::count(states.begin(), states.end(), true), 1);

  f.assoc.Set(kPng, false);
  EXPECT_EQ(f.Get(THive::CurrentUser, ext, "Progid"), TRegValue::String("OtherViewer.png"));
  EXPECT_EQ(f.Get(THive::ClassesRoot, ".png", ""), TRegValue::String("pngfile"));
  EXPECT_EQ(f.Get(THive::CurrentUser, ext, "Pictoralynx.bak"), TRegValue::String("OtherViewer.png"));  // left in place
  // Turning off removes the program's own class key as well.
  EXPECT_FALSE(f.store.KeyExists(THive::ClassesRoot, "Pictoralynx.png"));
  EXPECT_FALSE(f.assoc.ReadStates()[kPng]);
  // Written to the file, not only kept in memory.
  EXPECT_EQ(TRegistryStore(f.dir.path() / "registry.reg").GetValue(THive::CurrentUser, ext, "Progid"),
            TRegValue::String("OtherViewer.png"));
}

// With no earlier owner the backup is an empty string, so turning off writes empty owners rather
// than deleting the values.
TEST(Associations, OffWithoutPreviousOwnerLeavesEmptyValues) {
  Fixture f;
  f.assoc.Set(kBmp, true);
  EXPECT_EQ(f.Get(THive::CurrentUser, f.FileExt(".bmp"), "Pictoralynx.bak"), TRegValue::String(""));
  f.assoc.Set(kBmp, false);
  EXPECT_EQ(f.Get(THive::CurrentUser, f.FileExt(".bmp"), "Progid"), TRegValue::String(""));
  EXPECT_EQ(f.Get(THive::ClassesRoot, ".bmp", ""), TRegValue::String(""));
  // Off for a row that was never on writes empty owners too and does not fail.
  f.assoc.Set(kDcx, false);
  EXPECT_EQ(f.Get(THive::CurrentUser, f.FileExt(".dcx"), "Progid"), TRegValue::String(""));
}

TEST(Associations, StatesComeFromTheExplorerChoiceOnly) {
  Fixture f;
  // Associated by hand through the classes only: not ours.
  f.store.SetValue(THive::ClassesRoot, ".gif", "", TRegValue::String("Pictoralynx.gif"));
  // Row 13 is .gif; a ClassesRoot default naming the program does not count, only the per-user
  // Progid does.
  EXPECT_FALSE(f.assoc.ReadStates()[13]);
  // A value of the wrong type stops the reading at that row.
  f.store.SetValue(THive::CurrentUser, f.FileExt(".jpg"), "Progid", TRegValue::String("Pictoralynx.jpg"));
  // Rows are read in order: .bmp at row 0 comes before this DWORD on .dib at row 1 and reads true,
  // while .jpg at row 4 comes after it and reads false although its Progid is set.
  f.store.SetValue(THive::CurrentUser, f.FileExt(".dib"), "Progid", TRegValue::Dword(1));
  f.store.SetValue(THive::CurrentUser, f.FileExt(".bmp"), "Progid", TRegValue::String("Pictoralynx.bmp"));
  const auto states = f.assoc.ReadStates();
  EXPECT_TRUE(states[kBmp]);
  EXPECT_FALSE(states[kJpg]);  // after the unreadable row
  // Setting that row fails silently and leaves it as it was; the others go on.
  f.assoc.Apply({{1, true}, {kPng, true}});
  EXPECT_EQ(f.Get(THive::CurrentUser, f.FileExt(".dib"), "Progid"), TRegValue::Dword(1));
  EXPECT_EQ(f.Get(THive::CurrentUser, f.FileExt(".png"), "Progid"), TRegValue::String("Pictoralynx.png"));
}

TEST(Associations, DesktopDefaultsAreTakenAndGivenBack) {
  Fixture f;
  std::filesystem::create_directories(f.MimeApps().parent_path());
  const std::string original =
      "# the user's own notes\n"
      "[Default Applications]\n"
      "image/jpeg=viewer-one.desktop;\n"
      "text/plain=editor.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "image/png=viewer-two.desktop;\n";
  std::ofstream(f.MimeApps()) << original;

  // .jpg and .jpeg share image/jpeg; the backup key is keyed by MIME type, keeping viewer-one for
  // image/jpeg and an empty string for image/png, which had only an added association and no
  // default.
  f.assoc.Apply({{kJpg, true}, {kJpeg, true}, {kPng, true}});
  const std::string on = Slurp(f.MimeApps());
  EXPECT_NE(on.find("image/jpeg=pictoralynx.desktop;\n"), std::string::npos) << on;
  // A new default is appended at the end of the Default Applications section, before its blank
  // line, and the other section is not touched.
  EXPECT_NE(on.find("text/plain=editor.desktop;\nimage/png=pictoralynx.desktop;\n\n[Added"), std::string::npos) << on;
  EXPECT_NE(on.find("[Added Associations]\nimage/png=viewer-two.desktop;"), std::string::npos);
  EXPECT_EQ(f.Get(THive::CurrentUser, kMimeBackupKey, "image/jpeg"), TRegValue::String("viewer-one.desktop;"));
  EXPECT_EQ(f.Get(THive::CurrentUser, kMimeBackupKey, "image/png"), TRegValue::String(""));

  const std::string desktop = Slurp(f.dir.path() / "data" / "applications" / "pictoralynx.desktop");
  EXPECT_NE(desktop.find("Exec=\"" + f.program.string() + "\" %f\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("MimeType=image/bmp;"), std::string::npos);

  // .jpeg still uses image/jpeg, so the default stays ours.
  f.assoc.Set(kJpg, false);
  EXPECT_NE(Slurp(f.MimeApps()).find("image/jpeg=pictoralynx.desktop;"), std::string::npos);
  f.assoc.Apply({{kJpeg, false}, {kPng, false}});
  // Once every row for a MIME type is off, its saved value returns or its added line goes away,
  // and here the file matches the original byte for byte.
  EXPECT_EQ(Slurp(f.MimeApps()), original);
}

TEST(Associations, ExtensionsUnknownToTheDesktopGetGlobs) {
  Fixture f;
  const auto package = f.dir.path() / "data" / "mime" / "packages" / "pictoralynx.xml";
  f.assoc.Set(kBmp, true);
  // Known types need no package; only the first unknown one creates it, and turning that row off
  // deletes it again.
  EXPECT_FALSE(std::filesystem::exists(package));  // image/bmp is known
  f.assoc.Set(kDcx, true);
  const std::string xml = Slurp(package);
  EXPECT_NE(xml.find("<mime-type type=\"image/x-dcx\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<glob pattern=\"*.dcx\"/>"), std::string::npos);
  EXPECT_NE(Slurp(f.MimeApps()).find("image/x-dcx=pictoralynx.desktop;"), std::string::npos);
  f.assoc.Set(kDcx, false);
  EXPECT_FALSE(std::filesystem::exists(package));

  if (!px::test::HaveTool("update-mime-database")) GTEST_SKIP() << "update-mime-database not installed";
  // Same store and folders, but with the final option true, so the desktop's MIME database under
  // data/mime is expected to be rebuilt.
  TAssociations updating(f.store, {f.program, f.dir.path() / "data", f.dir.path() / "config", true});
  updating.Set(kDcx, true);
  EXPECT_NE(Slurp(f.dir.path() / "data" / "mime" / "globs2").find("image/x-dcx:*.dcx"), std::string::npos);
}

// Each expected Exec value is shown with C++ escapes, so in the file the quote in "q" is preceded
// by two backslashes, a path backslash becomes four, a percent sign is doubled and a newline
// becomes the two characters backslash and n.
TEST(Associations, ExecLineQuotesEveryCharacterOfThePath) {
  struct Case {
    const char* path;
    const char* exec;
  };
  for (const Case& c : {Case{"/usr/bin/pictoralynx", "\"/usr/bin/pictoralynx\""},
                        Case{"/opt/my apps/px", "\"/opt/my apps/px\""},
                        Case{"/o/\"q\"/$HOME/`id`/px", "\"/o/\\\\\"q\\\\\"/\\\\$HOME/\\\\`id\\\\`/px\""},
                        Case{"/o/100%/%f", "\"/o/100%%/%%f\""},
                        Case{"/o/back\\slash", "\"/o/back\\\\\\\\slash\""},
                        Case{"/o/new\nline", "\"/o/new\\nline\""}}) {
    EXPECT_EQ(QuoteExecArgument(c.path), c.exec) << c.path;
  }
}

// The desktop's own launcher starts the program with the file as its one argument, however
// the program folder and the file are named.
TEST(Associations, DesktopLaunchesTheProgramWithTheFile) {
  if (!px::test::HaveTool("gio")) GTEST_SKIP() << "gio not installed";
  TempDir dir;
  // (A percent sign is written as the standard asks, "%%", but GLib then fails to find the
  // program, so it is left out here.)
  const auto folder = dir.path() / "odd \"dir\" $HOME `x` ; & \\ name";
  std::filesystem::create_directories(folder);
  const auto program = folder / "pictoralynx";
  const auto record = dir.path() / "args.txt";
  // The program written here is a shell script that writes each argument it receives, followed by
  // '|', into args.txt.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > " << px::test::ShellQuote(record.string())
                         << "\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  TRegistryStore store(dir.path() / "registry.reg");
  TAssociations assoc(store, {program, dir.path() / "data", dir.path() / "config", false});
  assoc.Set(kPng, true);

  // Points gio at the temporary data and config folders, so it sees only the entry and defaults
  // written above.
  const std::string env = "XDG_DATA_HOME=" + px::test::ShellQuote((dir.path() / "data").string()) +
                          " XDG_CONFIG_HOME=" + px::test::ShellQuote((dir.path() / "config").string()) + " ";
  const std::string query = px::test::RunCommand(env + "gio mime image/png 2>&1");
  EXPECT_NE(query.find("pictoralynx.desktop"), std::string::npos) << query;

  // If the name were split or run by a shell, touch would create pwned in the working folder,
  // which the last check looks for.
  const std::string file = (dir.path() / "a picture; $(touch pwned) 'x'.png").string();
  int status = -1;
  px::test::RunCommand(env + "gio launch " + px::test::ShellQuote((dir.path() / "data/applications/pictoralynx.desktop").string()) +
                           " " + px::test::ShellQuote(file) + " 2>&1",
                       &status);
  EXPECT_EQ(status, 0);
  // gio launch may return before the script has run, so the record is polled for up to 50 times
  // 100 ms.
  for (int i = 0; i < 50 && !std::filesystem::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Exactly one argument equal to the whole file path, with one '|' after it.
  EXPECT_EQ(Slurp(record), file + "|");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

}  // namespace
}  // namespace px::shell
