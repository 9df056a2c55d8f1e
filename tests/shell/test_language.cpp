/*
 * Checks the language-pack layer from end to end: finding .lng files in a folder, decoding their
 * bytes into UTF-8 by byte-order mark or declared character set, parsing them with the INI reader,
 * and pushing the loaded texts into windows through ITextTarget. Tests write packs to disk with
 * WriteBytes and Pack, then call Enumerate before Load, SelectAtStartup or SelectByName, because
 * those calls pick from the list that Enumerate built. The Window recorder stands in for a real
 * form, so a test can inspect the captions, hints, list items and charset that a window group
 * received. The Placeholders and FormatPackText checks keep translated formats in step with the
 * arguments the program passes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "shell/ini_text.h"
#include "shell/language.h"
#include "shell/pack_encoding.h"
#include "tests/support/test_support.h"

namespace px::shell {
namespace {

using px::test::TempDir;

// The first two tests read the real pack files from the Languages folder under PX_SOURCE_DIR, not
// synthetic ones.
const std::filesystem::path kShippedPacks = std::filesystem::path(PX_SOURCE_DIR) / "Languages";

// Binary mode writes the bytes unchanged, so byte-order marks, embedded NULs and 8-bit bytes reach
// the file as given; the temporary stream is closed at the end of the statement.
void WriteBytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds the smallest pack that these tests expect enumeration to accept: a [Language Name]
// section with Version=3.35 and a Language line, then any extra sections, then the string table.
// For example, Pack("Beta", "A=1\n") ends with the line "A=1".
std::string Pack(std::string_view name, std::string_view table, std::string_view extra = "") {
  return "[Language Name]\nVersion=3.35\nLanguage=" + std::string(name) + "\n" + std::string(extra) +
         "[String Table]\n" + std::string(table);
}

// Writes the FF FE byte-order mark, then widens each byte to a little-endian UTF-16 unit by
// appending a zero high byte. This is only correct for 7-bit input.
std::string Utf16LeWithBom(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) (out += c) += '\0';
  return out;
}

// A window that remembers what it was given.
class Window : public ITextTarget {
 public:
  // Stays -1 until SetFontCharset is called.
  int charset = -1;
  std::string caption;
  // Keyed by control or action name, so a later call for the same name replaces the earlier text.
  std::map<std::string, std::string> captions, hints, commands;
  std::map<std::string, std::vector<std::string>> items;
  std::map<std::string, std::map<int, std::string>> columns;
  // Counts ClearListItems calls across all lists, so a test can tell that lists were refilled and
  // not appended to.
  int clears = 0;
  void SetFontCharset(int c) override { charset = c; }
  void SetWindowCaption(std::string_view t) override { caption = t; }
  void SetControlCaption(std::string_view c, std::string_view t) override { captions[std::string(c)] = t; }
  void SetControlHint(std::string_view c, std::string_view t) override { hints[std::string(c)] = t; }
  void SetCommandCaption(std::string_view a, std::string_view t) override { commands[std::string(a)] = t; }
  void SetListColumn(std::string_view c, int i, std::string_view t) override { columns[std::string(c)][i] = t; }
  void ClearListItems(std::string_view c) override {
    items[std::string(c)].clear();
    ++clears;
  }
  void AddListItem(std::string_view c, std::string_view t) override { items[std::string(c)].emplace_back(t); }
};

// The placeholders of a format, in order ("dds" for "%d of %d: %s").
std::string Placeholders(const std::string& text) {
  std::string sig;
  // The optional "digits:" index prefix is matched but not captured, so only the kind and order of
  // the placeholders are compared. "%%" never matches, because the character after % must be a
  // digit or one of d, s, u, x.
  static const std::regex placeholder("%(?:\\d+:)?([dsux])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
    sig += (*it)[1].str();
  return sig;
}

// In every shipped pack, each required key must be present, non-empty, no longer than the byte
// bound, and must hold exactly the placeholders listed in formats; keys not listed there must hold
// none. In the other direction, every key in the table must match a required key, ignoring case.
TEST(ShippedPacks, HoldEveryKeyTheWindowsAndMessagesUse) {
  TLanguages languages;
  ASSERT_TRUE(languages.Enumerate(kShippedPacks));
  ASSERT_EQ(languages.DisplayNames(), (std::vector<std::string>{"Deutsch (DE)", "English (EN)"}));
  // The lower bound keeps the key loops from passing vacuously if the required list came back
  // short.
  ASSERT_GT(RequiredLanguageKeys().size(), 340u);
  const std::map<std::string, std::string> formats = {
      {"Browser_FileNum", "dd"},      {"Browser_FileSelected", "d"},          {"Convertation_ConFiles", "d"},
      {"Message_Processing", "dds"}, {"Message_Converting_Successful", "d"}, {"Message_NotValidInteger", "s"},
      {"Message_DeleteFolderQ", "s"}, {"Message_Converting_ReplaceQ", "s"},
      {"Message_Load_NoReader", "s"}, {"Message_Converting_Steps", "s"}, {"Message_Wallpaper_NotApplied", "s"},
      {"Message_URL_TooLarge", "d"},  {"Message_URL_ServerError", "d"},
      {"Message_Save_Failed", "ss"},  {"Message_Save_TrimQ", "s"},
      {"Message_DeleteFileQ", "s"},   {"Message_DeleteFilesQ", "d"},          {"Message_NoTrashQ", "s"},
      {"Message_DeleteFailed", "ss"}, {"Message_ConflictQ", "s"},             {"Message_TransferFailed", "s"},
      {"Message_NewFolderFailed", "s"}, {"Message_FavoriteMissing", "s"},     {"Properties_Caption", "s"},
      {"Properties_Items", "d"},
      {"Message_PathNotFound", "s"},  {"Message_PathNotOpened", "s"},      {"Message_SettingsDamaged", "s"}};

  for (size_t i = 0; i < languages.Packs().size(); ++i) {
    ASSERT_TRUE(languages.Load(i));
    const std::string pack = languages.Packs()[i].displayName;
    for (auto key : RequiredLanguageKeys()) {
      EXPECT_TRUE(languages.HasText(key)) << pack << " lacks " << key;
      EXPECT_FALSE(languages.Text(key).empty()) << pack << ": " << key << " is empty";
      const auto f = formats.find(std::string(key));
      EXPECT_EQ(Placeholders(languages.Text(key)), f == formats.end() ? "" : f->second) << pack << ": " << key;
      // 255 characters of at most 4 UTF-8 bytes each gives the byte ceiling.
      EXPECT_LE(languages.Text(key).size(), 255u * 4) << key;
    }
    // Every text in the pack is one the program reads (no stale or misspelt keys).
    for (const auto& [key, value] : languages.StringTable()) {
      const auto& req = RequiredLanguageKeys();
      EXPECT_TRUE(std::any_of(req.begin(), req.end(), [&](auto k) { return EqualsNoCaseAscii(k, key); }))
          << pack << " has unused key " << key;
    }
    // The help file name is read from the pack, so each language points at its own page.
    EXPECT_EQ(languages.HelpFile(), pack == "Deutsch (DE)" ? "Pictoralynx_de.html" : "Pictoralynx_en.html");
  }
  // The German pack is 8-bit Western text; its umlauts arrive intact.
  languages.Load(0);
  // Load(0) above picks the German pack, because DisplayNames is sorted with "Deutsch (DE)" before
  // "English (EN)".
  EXPECT_EQ(languages.Charset(), 0);
  EXPECT_EQ(languages.Text("Menu_Effects_SharpnessList"), "&Schärfe");
  EXPECT_EQ(languages.Text("Node_Pictoralynx_Transitions"), "Übergänge");
}

// Kept returns an empty string for a kept key that no group has refreshed yet. So if no group
// covered some key, applying every group once would leave that key empty, and it would show as a
// mismatch against Text.
TEST(ShippedPacks, KeptTextsAreReachableFromTheGroups) {
  // Each of the 23 kept texts is refreshed by some group, so every reader finds it filled.
  TLanguages languages;
  ASSERT_TRUE(languages.Enumerate(kShippedPacks));
  std::string language = "English (EN)";
  ASSERT_TRUE(languages.SelectAtStartup(language));
  Window w;
  for (const auto& group : TextGroups()) languages.ApplyTexts(group.windowKey, w);
  for (auto key : kKeptTextKeys) EXPECT_EQ(languages.Kept(key), languages.Text(key)) << key;
  // The kept copy still holds the unformatted placeholders.
  EXPECT_EQ(languages.Kept("Browser_FileNum"), "File %d of %d");
}

// Only regular files whose names end in .lng, in any case, are considered. Packs whose version is
// not exactly 3.35 are dropped (c, d), the .txt file and the folder named f.lng are skipped, and
// files that decode to no usable name section (h, i) produce no entry. A pack with no Language
// line stays in the list under the error text. The order follows the file names, which is why
// A.LNG comes before b.lng and g.lng.
TEST(LanguagePacks, EnumerationKeepsOnlyUsablePacksInNameOrder) {
  TempDir dir;
  WriteBytes(dir.path() / "b.lng", Pack("Beta", "A=1\n"));
  // A lower-case section, an upper-case key, blanks around '=' and a quoted value all pass the
  // version check; only the Language line is missing.
  WriteBytes(dir.path() / "A.LNG", "[language name]\nVERSION = \"3.35\"\n[String Table]\n");  // no name
  WriteBytes(dir.path() / "c.lng", "[Language Name]\nVersion=3.34\nLanguage=Old\n");
  WriteBytes(dir.path() / "d.lng", "[Language Name]\nVersion=3.35 beta\nLanguage=Odd\n");
  WriteBytes(dir.path() / "e.txt", Pack("Text", ""));
  std::filesystem::create_directory(dir.path() / "f.lng");
  WriteBytes(dir.path() / "g.lng", Utf16LeWithBom(Pack("Gamma", "A=g\n")));
  WriteBytes(dir.path() / "h.lng", "\xFF\xFE\x41");  // a lone byte of UTF-16
  WriteBytes(dir.path() / "i.lng", std::string("\x00\x01\xFF[Language Name]\x00\nVersion=3.35\n", 32));  // garbage
  TLanguages languages;
  ASSERT_TRUE(languages.Enumerate(dir.path()));
  EXPECT_EQ(languages.DisplayNames(),
            (std::vector<std::string>{"Error loading language name", "Beta", "Gamma"}));
  // Index 2 is g.lng. Looking up "a" finds the key "A", which shows both that Text ignores case
  // and that the UTF-16 file was decoded.
  languages.Load(2);
  EXPECT_EQ(languages.Text("a"), "g");

  TempDir empty;
  // Enumerate returns false for a folder with no packs and also for a folder that does not exist.
  EXPECT_FALSE(languages.Enumerate(empty.path()));
  EXPECT_FALSE(languages.Enumerate(empty.path() / "missing"));
  EXPECT_NE(NoLanguagesMessage().find("There are no any installed languages!"), std::string::npos);
  EXPECT_NE(NoCompatibleLanguageMessage().find("Cannot find any compatible language!"), std::string::npos);
}

// Section and key names compare without case, and values are trimmed of surrounding blanks. One
// matching pair of outer quotes, double or single, is removed. Lines before the first section,
// lines without '=', and a later section whose name matches an earlier one ignoring case and
// blanks are all ignored. When a key is duplicated, the first value wins.
TEST(LanguagePacks, ProfileRules) {
  const TIniText ini(
      "; comment\r\n"
      "Orphan=before any section\n"
      "[String Table]\r\n"
      "  Plain  =  value with blanks around   \r\n"
      "Quoted=\"  keeps inner blanks  \"\n"
      "Single='single'\n"
      "Twice=\"\"two\"\"\n"
      "Unbalanced=\"open\n"
      "Equals=a=b=c\n"
      "DUP=first\n"
      "dup=second\n"
      "Empty=\n"
      "no equals sign\n"
      "[ string table ]\n"
      "Plain=from a second section of the same name\n"
      "Late=never seen\n"
      "[Charset]\n"
      "Constant=abc\n");
  struct Case {
    const char* key;
    const char* expected;
  };
  for (const Case& c : {Case{"plain", "value with blanks around"}, Case{"QUOTED", "  keeps inner blanks  "},
                        Case{"Single", "single"}, Case{"Twice", "\"two\""}, Case{"Unbalanced", "\"open"},
                        Case{"Equals", "a=b=c"}, Case{"dup", "first"}, Case{"Empty", ""}}) {
    EXPECT_EQ(ini.ReadString("STRING TABLE", c.key, "<missing>"), c.expected) << c.key;
  }
  EXPECT_EQ(ini.ReadString("String Table", "Late", "<missing>"), "<missing>");
  EXPECT_EQ(ini.ReadString("String Table", "Orphan", "<missing>"), "<missing>");
  // "abc" is not an integer, so ReadInteger returns the default 1.
  EXPECT_EQ(ini.ReadInteger("Charset", "Constant", 1), 1);
  // Nine entries: both DUP and dup are stored, while the line without '=' and everything in the
  // repeated section are not.
  EXPECT_EQ(ini.Section("String Table").size(), 9u);
}

// A pack with only a name section loads with charset 1, the .chm help file and an empty table.
// Applying texts then writes empty strings over whatever the window already showed.
TEST(LanguagePacks, MissingSectionsTakeTheirDefaults) {
  TempDir dir;
  WriteBytes(dir.path() / "bare.lng", "[Language Name]\nVersion=3.35\nLanguage=Bare\n");
  TLanguages languages;
  ASSERT_TRUE(languages.Enumerate(dir.path()));
  ASSERT_TRUE(languages.Load(0));
  EXPECT_EQ(languages.Charset(), 1);
  EXPECT_EQ(languages.HelpFile(), "Pictoralynx_en.chm");
  EXPECT_TRUE(languages.StringTable().empty());
  Window w;
  w.captions["btConvert"] = "design text";
  languages.ApplyTexts("Convert", w);
  EXPECT_EQ(w.caption, "");
  EXPECT_EQ(w.captions["btConvert"], "");  // no fallback to the design caption
  // A pack that disappears after the listing loads as an empty one.
  std::filesystem::remove(dir.path() / "bare.lng");
  // Load goes by the index from the last listing. A file that vanished at a listed index still
  // loads, as an empty pack, but an index past the end of the list fails.
  EXPECT_TRUE(languages.Load(0));
  EXPECT_FALSE(languages.Load(1));
}

// Each case puts the number in [Charset] Constant and the 8-bit bytes in the table; DecodePackFile
// must turn them into the expected UTF-8. A number outside the usual set, such as 999, still
// decodes instead of failing.
TEST(LanguagePacks, EightBitPacksDecodeByTheirCharacterSet) {
  struct Case {
    int charset;
    std::string bytes;
    std::string utf8;
  };
  for (const Case& c : {Case{0, "\xC4pfel", "Äpfel"}, Case{1, "\x80", "€"}, Case{204, "\xCF\xF0\xE8", "При"},
                        Case{238, "\xB9", "ą"}, Case{161, "\xC1", "Α"}, Case{162, "\xD0", "Ğ"},
                        Case{999, "\xE9", "é"}}) {
    const std::string file = "[Charset]\nConstant=" + std::to_string(c.charset) + "\n[String Table]\nT=" + c.bytes + "\n";
    EXPECT_EQ(TIniText(DecodePackFile(file)).ReadString("String Table", "T", ""), c.utf8) << c.charset;
  }
  // UTF-16LE and UTF-8 packs ignore the number; bytes that do not decode become U+FFFD.
  EXPECT_EQ(TIniText(DecodePackFile(Utf16LeWithBom("[Charset]\nConstant=204\n[S]\nT=x\n"))).ReadString("S", "T", ""), "x");
  EXPECT_EQ(TIniText(DecodePackFile("\xEF\xBB\xBF[S]\nT=\xC3\xA4\xFF\n")).ReadString("S", "T", ""), "ä\xEF\xBF\xBD");
  // Five bytes: after the two-byte mark, one full code unit gives 'A' and the single stray byte
  // that is left becomes U+FFFD.
  EXPECT_EQ(DecodePackFile(std::string("\xFF\xFE\x41\x00\x42", 5)), "A\xEF\xBF\xBD");  // odd length
}

TEST(LanguagePacks, KeptTextsAreCutTo255Characters) {
  TempDir dir;
  std::string longText;
  for (int i = 0; i < 150; ++i) longText += "äb";  // 300 characters, 450 bytes
  // The UTF-8 byte-order mark makes the pack decode as UTF-8 even though it declares no charset.
  WriteBytes(dir.path() / "x.lng",
             "\xEF\xBB\xBF" + Pack("X", "Message_EndFolder=" + longText + "\nMenu_Service_AutoZoom=" + longText + "\n"));
  TLanguages languages;
  ASSERT_TRUE(languages.Enumerate(dir.path()));
  languages.Load(0);
  EXPECT_EQ(languages.Kept("Message_EndFolder"), "");  // nothing applied yet
  Window browser, prefs, zoom;
  languages.ApplyTexts("Unknown window", browser);  // any key refreshes the common kept texts
  EXPECT_EQ(languages.Kept("Message_EndFolder"), CutToCharacters(longText, 255));
  // The cut counts characters, not bytes. With "äb" repeated, the first 255 characters are 128 ä
  // of 2 bytes each and 127 b, so 128*2 + 127 = 383 bytes. The mixed-case key also shows that Kept
  // ignores case.
  EXPECT_EQ(languages.Kept("message_endfolder").size(), 128u * 2 + 127u);
  languages.ApplyTexts("Browser", browser);
  languages.ApplyTexts("Preferences", prefs);
  languages.ApplyTexts("Zoom To", zoom);
  EXPECT_EQ(prefs.items["rgZooming"][1], longText);                    // as a list item: whole
  EXPECT_EQ(zoom.captions["rbAutoSize"], CutToCharacters(longText, 255));  // from the kept copy
  EXPECT_EQ(CutToCharacters("abc", 255), "abc");
}

TEST(LanguagePacks, ApplyTextsFillsTheWindowGroup) {
  TLanguages languages;
  ASSERT_TRUE(languages.Enumerate(kShippedPacks));
  std::string language = "English (EN)";
  ASSERT_TRUE(languages.SelectAtStartup(language));
  // These two values are inserted into lbVersion by the About group, as checked at the end of this
  // test.
  languages.SetVersionInfo("1.2.3", "2024-05-06");

  Window viewer;
  languages.ApplyTexts("Viewer", viewer);
  EXPECT_EQ(viewer.charset, 1);
  EXPECT_EQ(viewer.hints["RzToolButton3"], "Previous image (Backspace)");
  EXPECT_EQ(viewer.hints["RzToolButton8"], "Zoom out (Num -)");
  EXPECT_EQ(viewer.hints["RzToolButton1"], "Open an image");
  EXPECT_EQ(viewer.captions["mnuColorList3"], languages.Text("Menu_Effects_ColorList"));

  Window prefs;
  prefs.items["cbBackType"] = {"stale"};
  languages.ApplyTexts("Preferences", prefs);
  // The stale item is gone and the list holds exactly the pack's ten entries, because ApplyTexts
  // clears each list before filling it.
  EXPECT_EQ(prefs.items["cbBackType"].size(), 10u);
  EXPECT_EQ(prefs.items["cbBackType"].front(), "Solid color");
  EXPECT_EQ(prefs.items["cbTransNormalStyle"].size(), 32u);
  EXPECT_EQ(prefs.items["cbTransSSStyle"].back(), "Random transition");
  EXPECT_EQ(prefs.items["rgZooming"].size(), 6u);
  // One clear for each of the four lists this group fills: cbBackType, both transition lists and
  // rgZooming.
  EXPECT_EQ(prefs.clears, 4);
  EXPECT_EQ(prefs.columns["lvFavorites"][1], "Location");
  EXPECT_EQ(prefs.caption, "Preferences");

  Window options;
  languages.ApplyTexts("Convert Options", options);
  EXPECT_EQ(options.items["rgTIFF_Compression"].size(), 8u);
  // Both colour-space lists receive the same items.
  EXPECT_EQ(options.items["rgTIFF_JPEGColorSpace"], options.items["rgJPEG_ColorSpace"]);

  Window browser;
  languages.ApplyTexts("Browser", browser);
  EXPECT_EQ(browser.commands["actOpen"], "&Open...");
  EXPECT_EQ(browser.hints["ShellTree1"], "Folders");
  EXPECT_EQ(browser.captions["mnuFolderCut"], "C&ut");

  Window about;
  languages.ApplyTexts("About", about);
  // The version line joins a fixed prefix, the version and the date with " - ".
  EXPECT_EQ(about.captions["lbVersion"], "Pictoralynx 1.2.3 - 2024-05-06");
  EXPECT_EQ(about.caption, "About Pictoralynx");
}

TEST(LanguagePacks, SelectionByNameAndAtStartup) {
  TempDir dir;
  WriteBytes(dir.path() / "1.lng", Pack("English (EN)", "Viewer_Caption=first english\n"));
  WriteBytes(dir.path() / "2.lng", Pack("Twin", "Viewer_Caption=twin one\n"));
  WriteBytes(dir.path() / "3.lng", Pack("Twin", "Viewer_Caption=twin two\n", "[Charset]\nConstant=204\n"));
  TLanguages languages;
  ASSERT_TRUE(languages.Enumerate(dir.path()));

  std::string language = "Twin";
  ASSERT_TRUE(languages.SelectAtStartup(language));
  // Both packs share the name "Twin"; SelectAtStartup stops at the first one in the list.
  EXPECT_EQ(languages.Text("Viewer_Caption"), "twin one");  // the first of that name
  language = "twin";  // names compare exactly
  ASSERT_TRUE(languages.SelectAtStartup(language));
  // When the exact name is not found, SelectAtStartup falls back to "English (EN)" and writes that
  // name back into language.
  EXPECT_EQ(language, "English (EN)");
  EXPECT_EQ(languages.Text("Viewer_Caption"), "first english");

  std::vector<std::string> applied;
  Window browser, viewer;
  auto windowOf = [&](std::string_view key) -> ITextTarget* {
    applied.emplace_back(key);
    if (key == "Browser") return &browser;
    if (key == "Viewer") return &viewer;
    return nullptr;
  };
  // SelectByName loads each matching pack in turn, then calls windowOf once for every key of
  // kReapplyOrder, in that order, and applies texts to each window it returns; a nullptr return
  // skips that key.
  EXPECT_TRUE(languages.SelectByName("Twin", language, windowOf));
  EXPECT_EQ(language, "Twin");
  EXPECT_EQ(languages.Text("Viewer_Caption"), "twin two");  // each loaded in turn; the last stays
  // 204 comes from the [Charset] section of the second Twin pack, which is the one left loaded.
  EXPECT_EQ(viewer.charset, 204);
  EXPECT_EQ(languages.Kept("Viewer_Caption"), "twin two");
  EXPECT_EQ(applied, std::vector<std::string>(kReapplyOrder.begin(), kReapplyOrder.end()));

  // A name that matches no pack returns false and leaves both the chosen name and the loaded texts
  // as they were.
  EXPECT_FALSE(languages.SelectByName("Nobody", language, windowOf));
  EXPECT_EQ(language, "Twin");
  EXPECT_EQ(languages.Text("Viewer_Caption"), "twin two");

  TempDir other;
  WriteBytes(other.path() / "x.lng", Pack("Only", ""));
  ASSERT_TRUE(languages.Enumerate(other.path()));
  language = "Missing";
  // When neither the saved name nor English is listed, the call fails but still writes "English
  // (EN)" into language.
  EXPECT_FALSE(languages.SelectAtStartup(language));
  EXPECT_EQ(language, "English (EN)");

  // After FreeStringTable, Text returns an empty string for every key.
  languages.FreeStringTable();
  EXPECT_TRUE(languages.StringTable().empty());
  EXPECT_EQ(languages.Text("Viewer_Caption"), "");
}

// Pack texts are formats read from files, so FormatPackText has to accept any input. %d, %s, %u
// and %x take the next argument, or the one named by an index prefix. A missing argument prints
// nothing, and an argument of the other type is printed in its own form. Sequences it does not
// recognise are copied as written, and %% gives %.
TEST(LanguagePacks, FormatTreatsPackTextsAsData) {
  struct Case {
    const char* format;
    std::vector<TFormatArg> args;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"File %d of %d", {3LL, 7LL}, "File 3 of 7"},
      {"Converting file %d of %d: %s", {1LL, 3LL, std::string("a.bmp")}, "Converting file 1 of 3: a.bmp"},
      {"%1:s before %0:s", {std::string("B"), std::string("A")}, "A before B"},
      {"100%% done", {}, "100% done"},
      {"%d %d %d", {1LL}, "1  "},                       // missing arguments print nothing
      {"%s", {42LL}, "42"},                             // a number where text was expected
      {"%d", {std::string("x")}, "x"},
      {"%n%p%5d%", {1LL}, "%n%p%5d%"},                  // anything else stays as written
      {"%x", {255LL}, "FF"},
      {"%999:s", {std::string("a")}, ""},
  };
  // Worked example: "%1:s before %0:s" with {"B", "A"} prints argument 1 ("A") and then argument 0
  // ("B"). %x prints upper-case hex, so 255 gives "FF", and an index past the end (999) prints
  // nothing.
  for (const Case& c : cases) EXPECT_EQ(FormatPackText(c.format, c.args), c.expected) << c.format;
}

}  // namespace
}  // namespace px::shell
