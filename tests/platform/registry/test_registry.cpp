/*
 * Exercises the text-file registry. TRegistryStore holds hives of keys with typed values, loads a
 * user file and an optional read-only machine file when it is constructed, and writes the user
 * file only on Flush. Most tests write through one store, flush, then open a second store on the
 * same file to see what survived parsing, while RejectedLines counts the lines the parser refused.
 * ParseRegText and FormatRegText are also driven directly on a bare TNode to check that output
 * settles after one save. TRegKey wraps one key with helpers that store numbers and booleans as
 * text, and DataFolderFor picks where shipped data lives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/registry/app_paths.h"
#include "platform/registry/atomic_file.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/reg_node.h"
#include "platform/registry/registry_store.h"
#include "tests/support/test_support.h"

namespace px::reg {
namespace {

using px::test::TempDir;
constexpr THive HKCU = THive::CurrentUser;

// An unreadable file yields the text "<missing>" rather than an empty optional, so the result can
// go straight into comparisons and failure messages.
std::string Slurp(const std::filesystem::path& p) { return platform::ReadWholeFile(p).value_or("<missing>"); }

// Binary mode writes the bytes exactly as given, so the CRLF endings and the missing final newline
// in the hand-edited test reach the parser unchanged; the temporary stream is closed at the end of
// the statement.
void Spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Value names come back in the order they were first set, while subkey names come back sorted
// without regard to case, so "A" precedes "b".
TEST(RegistryStore, RoundTripKeepsTypesNamesAndOrder) {
  TempDir dir;
  const auto file = dir.path() / "registry.reg";
  // Covers what the text format has to escape or quote: a quote, a backslash, a newline, a tab, a
  // control byte, non-ASCII letters, and the syntax characters comma, equals, brackets, semicolon
  // and @.
  const std::string awkward = "quote \" back\\slash\nnew line\ttab \x01 ctl, Grüße, =[x]; @";
  {
    // The inner scope destroys the writing store before a second store reads the same file.
    TRegistryStore store(file);
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", "Zeta", TRegValue::String("z")));
    // Leading and trailing backslashes are dropped, so this names the same key as the other lines;
    // Alpha shows up in that key's list at the check below.
    ASSERT_TRUE(store.SetValue(HKCU, "\\Software\\Pictoralynx\\Preferences\\", "Alpha", TRegValue::String(awkward)));
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", "Interval", TRegValue::Dword(0xDEADBEEF)));
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", "Blob",
                               TRegValue::Binary({0, 1, 0xFF, '"', '\n'})));
    // The empty name is the key's default value, which the hand-edited test below spells as @.
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", "", TRegValue::String("default")));
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", "Empty", TRegValue::String("")));
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", "NoBytes", TRegValue::Binary({})));
    // The awkward text is used as a value name as well as a value, so a name holding @ or = must
    // stay a quoted name.
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", awkward, TRegValue::String("odd name")));
    // A key with no values must still survive the save as a section of its own.
    ASSERT_TRUE(store.CreateKey(HKCU, "Software\\Pictoralynx\\Empty Key [1]"));
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\b", "x", TRegValue::String("1")));
    ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\A", "x", TRegValue::String("1")));
    // An empty path addresses the hive root itself.
    ASSERT_TRUE(store.SetValue(HKCU, "", "RootValue", TRegValue::String("at the hive root")));
    ASSERT_TRUE(store.Flush());
  }
  TRegistryStore again(file);
  // Zero rejected lines means every line the store wrote parses back; the file is printed if any
  // line fails.
  EXPECT_EQ(again.RejectedLines(), 0) << Slurp(file);
  const std::string prefs = "Software\\Pictoralynx\\Preferences";
  EXPECT_EQ(again.ValueNames(HKCU, prefs),
            (std::vector<std::string>{"Zeta", "Alpha", "Interval", "Blob", "", "Empty", "NoBytes", awkward}));
  EXPECT_EQ(again.GetValue(HKCU, prefs, "Alpha"), TRegValue::String(awkward));
  EXPECT_EQ(again.GetValue(HKCU, prefs, "Interval"), TRegValue::Dword(0xDEADBEEF));
  EXPECT_EQ(again.GetValue(HKCU, prefs, "Blob"), TRegValue::Binary({0, 1, 0xFF, '"', '\n'}));
  EXPECT_EQ(again.GetValue(HKCU, prefs, ""), TRegValue::String("default"));
  EXPECT_EQ(again.GetValue(HKCU, prefs, "Empty"), TRegValue::String(""));
  EXPECT_EQ(again.GetValue(HKCU, prefs, "NoBytes"), TRegValue::Binary({}));
  EXPECT_EQ(again.GetValue(HKCU, prefs, awkward), TRegValue::String("odd name"));
  EXPECT_EQ(again.GetValue(HKCU, "", "RootValue"), TRegValue::String("at the hive root"));
  EXPECT_TRUE(again.KeyExists(HKCU, "Software\\Pictoralynx\\Empty Key [1]"));
  EXPECT_EQ(again.SubKeyNames(HKCU, "Software\\Pictoralynx"),
            (std::vector<std::string>{"A", "b", "Empty Key [1]", "Preferences"}));
  // Saving what was read reproduces the file byte for byte.
  EXPECT_EQ(FormatRegText(*std::make_unique<TRegistryStore::TNode>(), "HKEY_CURRENT_USER").empty(), false);
  // Setting Zeta and setting it back gives Flush a pending change, so the file really is rewritten
  // rather than skipped as unchanged.
  again.SetValue(HKCU, prefs, "Zeta", TRegValue::String("changed"));
  again.SetValue(HKCU, prefs, "Zeta", TRegValue::String("z"));
  const std::string before = Slurp(file);
  ASSERT_TRUE(again.Flush());
  EXPECT_EQ(Slurp(file), before);
}

// Key and value names match without regard to case, non-ASCII letters included. Later writes
// replace the data but keep the spelling that was stored first.
TEST(RegistryStore, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  TempDir dir;
  TRegistryStore store(dir.path() / "r.reg");
  store.SetValue(HKCU, "Software\\Pictoralynx\\Favorites", "Pictures", TRegValue::String("/a"));
  // Same key and value in other capitals: the data becomes "/b" while the listed name stays
  // "Pictures".
  store.SetValue(HKCU, "SOFTWARE\\pictoralynx\\FAVORITES", "PICTURES", TRegValue::String("/b"));
  store.SetValue(HKCU, "software\\Pictoralynx\\Favorites", "Ärger", TRegValue::String("/c"));
  // Case folding reaches beyond ASCII, so this replaces the data stored under "Ärger".
  store.SetValue(HKCU, "software\\Pictoralynx\\Favorites", "ärger", TRegValue::String("/d"));
  EXPECT_EQ(store.ValueNames(HKCU, "Software\\Pictoralynx\\Favorites"), (std::vector<std::string>{"Pictures", "Ärger"}));
  EXPECT_EQ(store.GetValue(HKCU, "software\\PICTORALYNX\\favorites", "pictures"), TRegValue::String("/b"));
  EXPECT_EQ(store.GetValue(HKCU, "Software\\Pictoralynx\\Favorites", "ÄRGER"), TRegValue::String("/d"));
  EXPECT_EQ(store.SubKeyNames(HKCU, "Software"), (std::vector<std::string>{"Pictoralynx"}));
  // Invalid UTF-8 bytes stay distinct names rather than colliding.
  store.SetValue(HKCU, "K", "\xC3", TRegValue::String("1"));
  store.SetValue(HKCU, "K", "\xC4", TRegValue::String("2"));
  EXPECT_EQ(store.ValueNames(HKCU, "K").size(), 2u);
}

TEST(RegistryStore, DeleteValueAndKeyTree) {
  TempDir dir;
  TRegistryStore store(dir.path() / "r.reg");
  store.SetValue(HKCU, "A\\B\\C", "v", TRegValue::String("1"));
  store.SetValue(HKCU, "A\\B", "w", TRegValue::String("2"));
  store.SetValue(HKCU, "A", "keep", TRegValue::String("3"));
  // Both the path and the value name match without regard to case. Once the value is gone, a
  // second delete reports false, as does a delete in a key that does not exist.
  EXPECT_TRUE(store.DeleteValue(HKCU, "a\\b", "W"));
  EXPECT_FALSE(store.DeleteValue(HKCU, "A\\B", "w"));
  EXPECT_FALSE(store.DeleteValue(HKCU, "missing", "w"));
  // Removes the key together with its subkey C, while its parent A and A's values stay.
  EXPECT_TRUE(store.DeleteKey(HKCU, "a\\B"));
  EXPECT_FALSE(store.KeyExists(HKCU, "A\\B"));
  EXPECT_FALSE(store.KeyExists(HKCU, "A\\B\\C"));
  EXPECT_EQ(store.GetValue(HKCU, "A", "keep"), TRegValue::String("3"));
  EXPECT_FALSE(store.DeleteKey(HKCU, "A\\B"));
  // An empty path is the hive root, which cannot be deleted.
  EXPECT_FALSE(store.DeleteKey(HKCU, ""));
  // A control byte inside a key name makes the key name invalid.
  EXPECT_FALSE(store.CreateKey(HKCU, "bad\x01name"));
  ASSERT_TRUE(store.Flush());
  TRegistryStore again(dir.path() / "r.reg");
  EXPECT_FALSE(again.KeyExists(HKCU, "A\\B"));
  EXPECT_TRUE(again.KeyExists(HKCU, "A"));
}

// ClassesRoot is served from the user hive under Software\Classes. LocalMachine comes from the
// separate machine file and refuses every change, and any section for another hive in that file is
// ignored.
TEST(RegistryStore, ClassesRootAndReadOnlyMachineHive) {
  TempDir dir;
  Spit(dir.path() / "machine.reg",
       "[HKEY_LOCAL_MACHINE\\Software\\Pictoralynx]\n\"Install_Dir\"=\"/opt/pictoralynx\"\n"
       "[HKEY_CURRENT_USER\\Software]\n\"ignored\"=\"x\"\n");
  TRegistryStore store(dir.path() / "r.reg", dir.path() / "machine.reg");
  EXPECT_TRUE(store.SetValue(THive::ClassesRoot, ".bmp", "", TRegValue::String("Pictoralynx.bmp")));
  EXPECT_EQ(store.GetValue(HKCU, "Software\\Classes\\.bmp", ""), TRegValue::String("Pictoralynx.bmp"));
  EXPECT_EQ(store.GetValue(THive::LocalMachine, "Software\\Pictoralynx", "Install_Dir"),
            TRegValue::String("/opt/pictoralynx"));
  // The machine file's section for the user hive is not loaded into the user hive.
  EXPECT_FALSE(store.GetValue(HKCU, "Software", "ignored"));
  EXPECT_FALSE(store.SetValue(THive::LocalMachine, "Software\\Pictoralynx", "x", TRegValue::String("y")));
  EXPECT_FALSE(store.CreateKey(THive::LocalMachine, "Software\\New"));
  EXPECT_FALSE(store.DeleteKey(THive::LocalMachine, "Software\\Pictoralynx"));
  EXPECT_FALSE(store.DeleteValue(THive::LocalMachine, "Software\\Pictoralynx", "Install_Dir"));
  // Even when asked to create its key, a TRegKey on the machine hive stays closed if the key is
  // absent.
  TRegKey missingMachine(store, THive::LocalMachine, "Software\\Nothing", true);
  EXPECT_FALSE(missingMachine.IsOpen());
  // A missing machine file leaves an empty machine hive rather than an error.
  TRegistryStore noMachine(dir.path() / "r.reg", dir.path() / "absent.reg");
  EXPECT_TRUE(noMachine.SubKeyNames(THive::LocalMachine, "").empty());
}

// Valid lines around broken ones still load. Among the accepted forms are a byte-order mark, CRLF
// endings, a comment line, spaces around the equals sign, a hex list continued with a trailing
// backslash, an upper-case DWORD, the short hive name HKCU, a doubled or trailing backslash in a
// path, a \x00 escape and a last line without a newline.
TEST(RegistryStore, BadlyEditedFileKeepsEverythingReadable) {
  TempDir dir;
  const auto file = dir.path() / "registry.reg";
  Spit(file,
       "\xEF\xBB\xBF; comment\r\n"
       "\"orphan\"=\"before any key\"\r\n"
       "[HKEY_CURRENT_USER\\Software\\Pictoralynx\\Preferences]\r\n"
       "\"Good1\"=\"1\"\r\n"
       "   \"Indented\" = \"2\"   \r\n"
       "\"Unterminated\"=\"abc\n"
       "\"BadType\"=hex(7):00,00\n"
       "\"BadDword\"=dword:xyz\n"
       "\"LongDword\"=dword:123456789\n"
       "\"BadHex\"=hex:0g,01\n"
       "\"NoEquals\" \"x\"\n"
       "\"Trailing\"=\"x\" junk\n"
       "\"BadEscape\"=\"\\x4\"\n"
       "garbage line\n"
       "\"Hex\"=hex:01,02,\\\n"
       "  03,04\n"
       "\"Dword\"=DWORD:0000000a\n"
       "\"Good1\"=\"last one wins\"\n"
       "[HKEY_CURRENT_USER\\Software\\Pictoralynx\\Unclosed\n"
       "\"LostWithUnclosed\"=\"1\"\n"
       "[HKEY_LOCAL_MACHINE\\Software]\n"
       "\"OtherHive\"=\"1\"\n"
       "[-HKEY_CURRENT_USER\\Software\\Removed]\n"
       "[HKCU\\Software\\Pictoralynx\\Short]\n"
       "@=\"short hive name\"\n"
       "[HKEY_CURRENT_USER\\Software\\\\Doubled\\]\n"
       "\"x\"=\"y\"\n"
       "\"nul\"=\"a\\x00b\"\n"
       "\"end\"=\"no newline at the end\"");
  TRegistryStore store(file);
  const std::string prefs = "Software\\Pictoralynx\\Preferences";
  // Good1 is set twice, and the second value replaces the first while the name keeps its first
  // place in the order.
  EXPECT_EQ(store.ValueNames(HKCU, prefs), (std::vector<std::string>{"Good1", "Indented", "Hex", "Dword"}));
  EXPECT_EQ(store.GetValue(HKCU, prefs, "Good1"), TRegValue::String("last one wins"));
  EXPECT_EQ(store.GetValue(HKCU, prefs, "Indented"), TRegValue::String("2"));
  // The hex list continued onto the next line is joined into one value.
  EXPECT_EQ(store.GetValue(HKCU, prefs, "Hex"), TRegValue::Binary({1, 2, 3, 4}));
  EXPECT_EQ(store.GetValue(HKCU, prefs, "Dword"), TRegValue::Dword(10));
  EXPECT_EQ(store.GetValue(HKCU, "Software\\Pictoralynx\\Short", ""), TRegValue::String("short hive name"));
  // The doubled and trailing backslashes of the header collapse to this path, and the \x00 escape
  // yields a three-byte string with an embedded NUL.
  EXPECT_EQ(store.GetValue(HKCU, "Software\\Doubled", "nul"), TRegValue::String(std::string("a\0b", 3)));
  EXPECT_EQ(store.GetValue(HKCU, "Software\\Doubled", "end"), TRegValue::String("no newline at the end"));
  // A header without its closing bracket is refused, and the value below it is lost along with it.
  EXPECT_FALSE(store.KeyExists(HKCU, "Software\\Pictoralynx\\Unclosed"));
  // Counts the malformed value lines, the garbage line, the refused headers and the lines that
  // fall under them.
  EXPECT_EQ(store.RejectedLines(), 15);

  // The first save keeps the original beside the new file.
  const std::string original = Slurp(file);
  store.SetValue(HKCU, prefs, "New", TRegValue::String("1"));
  ASSERT_TRUE(store.Flush());
  // The preserved copy carries the suffix ".bad". Because the rewrite holds only lines the store
  // produced, the reread rejects nothing and lists the four loaded values plus New.
  EXPECT_EQ(Slurp(file.string() + ".bad"), original);
  TRegistryStore reread(file);
  EXPECT_EQ(reread.RejectedLines(), 0);
  EXPECT_EQ(reread.ValueNames(HKCU, prefs).size(), 5u);
}

// Randomly damaged text may parse into anything, but whatever it produces must format into text
// that reparses with no rejections and formats to the same bytes again. The fixed seed makes every
// one of the 3000 rounds repeatable.
TEST(RegistryStore, ArbitraryBytesNeverCrashAndSettleAfterOneSave) {
  const std::string seed =
      "[HKEY_CURRENT_USER\\Software\\Pictoralynx\\Preferences]\n\"MTop\"=\"0\"\n\"Interval\"=dword:00000005\n"
      "\"Blob\"=hex:01,02\n@=\"d\\\"q\"\n[HKEY_CURRENT_USER\\A\\B]\n";
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, so an insert can land at the end; erase and replace
      // need a position inside the text.
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        // Replaces the character with one of ten that matter to the syntax, including a newline
        // and the embedded NUL at index 9.
        default: if (at < text.size()) text[at] = "[]\"\\=@,:\n\x00"[rng() % 10]; break;
      }
    }
    TRegistryStore::TNode first;
    ParseRegText(text, "HKEY_CURRENT_USER", first);
    const std::string formatted = FormatRegText(first, "HKEY_CURRENT_USER");
    TRegistryStore::TNode second;
    EXPECT_EQ(ParseRegText(formatted, "HKEY_CURRENT_USER", second).rejectedLines, 0) << formatted;
    ASSERT_EQ(FormatRegText(second, "HKEY_CURRENT_USER"), formatted);
  }
}

// A header nested 100000 levels deep goes past the depth limit. It is refused along with its
// value, the rest of the file loads, and saving the store still works.
TEST(RegistryStore, KeyNestedWithoutEndIsRefusedAndSavingSurvives) {
  TempDir dir;
  const auto file = dir.path() / "registry.reg";
  std::string deep = "[HKEY_CURRENT_USER";
  for (int i = 0; i < 100000; ++i) deep += "\\k";
  Spit(file, "[HKEY_CURRENT_USER\\Software\\Pictoralynx\\Preferences]\n\"Kept\"=\"1\"\n" + deep +
                 "]\n\"Deep\"=\"x\"\n");
  TRegistryStore store(file);
  EXPECT_EQ(store.GetValue(HKCU, "Software\\Pictoralynx\\Preferences", "Kept"), TRegValue::String("1"));
  EXPECT_FALSE(store.KeyExists(HKCU, "k"));
  EXPECT_EQ(store.RejectedLines(), 2);  // the section and its value
  ASSERT_TRUE(store.SetValue(HKCU, "Software\\Pictoralynx\\Preferences", "New", TRegValue::String("2")));
  ASSERT_TRUE(store.Flush());  // used to overflow the stack

  // The limit holds for keys made by the program too; anything within it round-trips.
  std::string limit, over;
  // Builds exactly kMaxKeyDepth components, because the trailing backslash is dropped; with a
  // limit of 3 this would be "d\d\d\", and over would be "d\d\d\d", four deep.
  for (size_t i = 0; i < kMaxKeyDepth; ++i) limit += "d\\";
  over = limit + "d";
  EXPECT_FALSE(store.CreateKey(HKCU, over));
  ASSERT_TRUE(store.SetValue(HKCU, limit, "AtTheLimit", TRegValue::String("3")));
  ASSERT_TRUE(store.Flush());
  TRegistryStore again(file);
  EXPECT_EQ(again.RejectedLines(), 0);
  EXPECT_EQ(again.GetValue(HKCU, limit, "AtTheLimit"), TRegValue::String("3"));
}

// Flush writes only pending changes, creates the missing "sub" folder, and leaves a file readable
// by its owner alone. A failed flush keeps both the old file and the pending changes.
TEST(RegistryStore, FlushIsAtomicPrivateAndOnlyWhenChanged) {
  TempDir dir;
  const auto file = dir.path() / "sub" / "registry.reg";
  TRegistryStore store(file);
  ASSERT_TRUE(store.Flush());
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing changed, nothing written
  store.SetValue(HKCU, "K", "v", TRegValue::String("1"));
  EXPECT_TRUE(store.Dirty());
  ASSERT_TRUE(store.Flush());
  EXPECT_FALSE(store.Dirty());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Only the owner may read or write the saved file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left behind

  // A folder that cannot be written: the flush fails, the old file stays, changes stay pending.
  const std::string before = Slurp(file);
  // Without write permission on the folder no file can be created in it. Permission is restored
  // before the checks so that the next flush and the folder cleanup can work.
  std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  store.SetValue(HKCU, "K", "v", TRegValue::String("2"));
  const bool flushed = store.Flush();
  std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
  if (geteuid() != 0) {  // root writes anyway
    EXPECT_FALSE(flushed);
    EXPECT_TRUE(store.Dirty());
    EXPECT_EQ(Slurp(file), before);
  }
  // With the folder writable again, the change still pending from the failed flush is written.
  ASSERT_TRUE(store.Flush());
  EXPECT_EQ(TRegistryStore(file).GetValue(HKCU, "K", "v"), TRegValue::String("2"));

  // A file too large to read is kept aside before it is replaced.
  const auto huge = dir.path() / "huge.reg";
  // One '[' byte is padded to one byte past 64 MiB, which the store will not read and counts as a
  // single rejected line.
  std::ofstream(huge).put('[');
  std::filesystem::resize_file(huge, (64u << 20) + 1);
  TRegistryStore big(huge);
  EXPECT_EQ(big.RejectedLines(), 1);
  big.SetValue(HKCU, "K", "v", TRegValue::String("1"));
  ASSERT_TRUE(big.Flush());
  // The unread original is moved aside whole, so nothing is lost when the new file replaces it.
  EXPECT_EQ(std::filesystem::file_size(huge.string() + ".bad"), (64u << 20) + 1);
  EXPECT_EQ(TRegistryStore(huge).GetValue(HKCU, "K", "v"), TRegValue::String("1"));

  // The target path is a folder: nothing can replace it.
  std::filesystem::create_directories(dir.path() / "isdir");
  // When the target path is a directory, Flush cannot put a file there and reports failure.
  TRegistryStore blocked(dir.path() / "isdir");
  blocked.SetValue(HKCU, "K", "v", TRegValue::String("1"));
  EXPECT_FALSE(blocked.Flush());
}

// PICTORALYNX_CONFIG_DIR names the folder outright. Without it, XDG_CONFIG_HOME is used only when
// it is an absolute path, and otherwise the folder falls under HOME/.config. The variables are
// saved first and restored afterwards.
TEST(RegistryStore, DefaultFolderFollowsEnvironment) {
  const char* savedDir = std::getenv("PICTORALYNX_CONFIG_DIR");
  const std::string saved = savedDir ? savedDir : "";
  const char* savedHomeText = std::getenv("HOME");
  const std::string savedHome = savedHomeText ? savedHomeText : "";
  setenv("PICTORALYNX_CONFIG_DIR", "/tmp/px-test-config", 1);
  EXPECT_EQ(TRegistryStore::DefaultUserFile(), std::filesystem::path("/tmp/px-test-config/registry.reg"));
  unsetenv("PICTORALYNX_CONFIG_DIR");
  setenv("XDG_CONFIG_HOME", "/tmp/px-xdg", 1);
  EXPECT_EQ(TRegistryStore::DefaultUserFolder(), std::filesystem::path("/tmp/px-xdg/Pictoralynx"));
  // A relative XDG_CONFIG_HOME is ignored, which leaves the HOME fallback.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(TRegistryStore::DefaultUserFolder(), std::filesystem::path("/home/someone/.config/Pictoralynx"));
  unsetenv("XDG_CONFIG_HOME");
  if (savedHomeText) setenv("HOME", savedHome.c_str(), 1);
  if (savedDir) setenv("PICTORALYNX_CONFIG_DIR", saved.c_str(), 1);
  EXPECT_EQ(TRegistryStore::DefaultMachineFile().filename(), "machine.reg");
}

// Integers and booleans are stored as strings. ReadInteger accepts only whole decimal text with an
// optional sign and leading spaces, and it returns the default for anything else, including a
// number too large for an int.
TEST(RegKey, ReadsTextTypedValuesWithDefaults) {
  TempDir dir;
  TRegistryStore store(dir.path() / "r.reg");
  TRegKey key(store, HKCU, "Software\\Pictoralynx\\Preferences", true);
  ASSERT_TRUE(key.IsOpen());
  key.WriteInteger("Int", -42);
  key.WriteBool("On", true);
  key.WriteBool("Off", false);
  key.WriteDword("Interval", 5);
  struct Case {
    const char* text;
    int expected;
  };
  for (const Case& c : {Case{"12", 12}, Case{" 12", 12}, Case{"+7", 7}, Case{"-3", -3}, Case{"abc", 99},
                        Case{"", 99}, Case{"12x", 99}, Case{"1.5", 99}, Case{"+-1", 99}, Case{"99999999999", 99},
                        Case{"0x10", 99}}) {
    key.WriteString("T", c.text);
    EXPECT_EQ(key.ReadInteger("T", 99), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(key.ReadInteger("Int", 0), -42);
  EXPECT_EQ(store.GetValue(HKCU, "Software\\Pictoralynx\\Preferences", "On"), TRegValue::String("1"));
  EXPECT_TRUE(key.ReadBool("On", false));
  EXPECT_FALSE(key.ReadBool("Off", true));
  EXPECT_TRUE(key.ReadBool("Missing", true));
  EXPECT_EQ(key.ReadString("Missing"), "");
  // A missing value gives the default, but a value of the wrong type throws rather than
  // defaulting.
  EXPECT_THROW(key.ReadString("Interval"), TRegistryError);
  EXPECT_THROW(key.ReadInteger("Interval", 5), TRegistryError);
  EXPECT_EQ(key.ValueTypeOf("Interval"), TValueType::Dword);

  // Opened without the create flag, a missing key stays closed and is not created; reads give
  // their defaults and writes throw.
  TRegKey absent(store, HKCU, "Software\\Nothing");
  EXPECT_FALSE(absent.IsOpen());
  EXPECT_FALSE(store.KeyExists(HKCU, "Software\\Nothing"));
  EXPECT_EQ(absent.ReadInteger("x", 3), 3);
  EXPECT_THROW(absent.WriteString("x", "y"), TRegistryError);
}

// An installed binary in <prefix>/bin finds its data in the share folder of <prefix>; a build tree
// without that folder uses the binary's own folder, and an empty path gives an empty path.
TEST(AppPaths, ShippedDataIsUnderShareOnceInstalledElseBesideTheExecutable) {
  TempDir dir;
  const auto bin = dir.path() / "usr" / "bin";
  std::filesystem::create_directories(bin);
  EXPECT_EQ(platform::DataFolderFor(bin), bin);  // a build tree
  std::filesystem::create_directories(dir.path() / "usr" / "share" / "pictoralynx");
  EXPECT_EQ(platform::DataFolderFor(bin), dir.path() / "usr" / "share" / "pictoralynx");
  EXPECT_EQ(platform::DataFolderFor({}), std::filesystem::path());
}

}  // namespace
}  // namespace px::reg
