// The user guides beside the program list exactly the keys of the command table, in the
// words of their language pack.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "browser/commands.h"

namespace {

// Reads the generated guide for one language from the build's out folder in binary mode; if the
// file cannot be opened nothing is streamed and the result is an empty string, which the first
// test reports per language.
std::string Guide(const char* language) {
  std::ifstream in(std::string(PX_BINARY_DIR) + "/out/Pictoralynx_" + language + ".html", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// (keys, caption) rows of the generated table, in order.
std::vector<std::pair<std::string, std::string>> KeyRows(const std::string& guide) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Group 1 is the keys cell and group 2 the caption cell; both must be free of '<', so a row
  // whose caption held further markup would not be matched at all.
  const std::regex row(R"(<tr><td><kbd>([^<]*)</kbd></td><td>([^<]*)</td></tr>)");
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), row); it != std::sregex_iterator(); ++it)
    rows.emplace_back((*it)[1], (*it)[2]);
  return rows;
}

TEST(HelpGuide, BothGuidesListTheCommandTablesKeys) {
  std::vector<std::string> keys;
  // Keys are taken in table order and commands without a shortcut are skipped, so the guide must
  // list the same shortcuts in the same order: with three shortcut commands, both guides need
  // exactly three rows, row i showing key i.
  for (const auto& command : px::browser::CommandTable())
    if (!command.shortcut.empty()) keys.emplace_back(command.shortcut);
  ASSERT_FALSE(keys.empty());
  for (const char* language : {"en", "de"}) {
    const std::string guide = Guide(language);
    ASSERT_FALSE(guide.empty()) << language;
    // A leftover placeholder means the shortcut table was never substituted into the page.
    EXPECT_EQ(guide.find("@SHORTCUTS@"), std::string::npos) << language;
    const auto rows = KeyRows(guide);
    ASSERT_EQ(rows.size(), keys.size()) << language;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].first, keys[i]) << language;
      EXPECT_FALSE(rows[i].second.empty()) << language << ": " << keys[i];
      // An '&' would be the menu's accelerator marker carried over into the caption.
      EXPECT_EQ(rows[i].second.find('&'), std::string::npos) << "mnemonic left in " << rows[i].second;
    }
  }
}

TEST(HelpGuide, CaptionsComeFromTheLanguagePack) {
  const auto english = KeyRows(Guide("en"));
  const auto german = KeyRows(Guide("de"));
  // Returns the caption of the first row with those keys, or an empty string when none matches, so
  // a missing row fails the comparison below rather than the lookup.
  auto captionOf = [](const auto& rows, const std::string& keys) {
    for (const auto& [k, caption] : rows)
      if (k == keys) return caption;
    return std::string();
  };
  EXPECT_EQ(captionOf(english, "Alt+O"), "Preferences...");
  EXPECT_EQ(captionOf(german, "Alt+O"), "Einstellungen...");
}

}  // namespace
