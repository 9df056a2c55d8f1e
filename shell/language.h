#pragma once
// Language packs: the "*.lng" files in the program's Languages folder, the
// current pack's string table, the kept texts, and applying texts to a window by its key.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/language_groups.h"

namespace px::shell {

inline constexpr std::string_view kPackVersion = "3.35";
inline constexpr std::string_view kUnnamedPack = "Error loading language name";
inline constexpr std::string_view kDefaultHelpFile = "Pictoralynx_en.chm";
inline constexpr std::string_view kLanguagesWebPage = "https://pictoralynx.example.org/languages";

// Shown (then the program ends) when no pack is usable, and when neither the stored
// language nor the English one is installed.
std::string NoLanguagesMessage();
std::string NoCompatibleLanguageMessage();

// What a window offers to the texts of its group.
class ITextTarget {
 public:
  virtual ~ITextTarget() = default;
  virtual void SetFontCharset(int charset) = 0;
  virtual void SetWindowCaption(std::string_view text) = 0;
  virtual void SetControlCaption(std::string_view control, std::string_view text) = 0;
  virtual void SetControlHint(std::string_view control, std::string_view text) = 0;
  virtual void SetCommandCaption(std::string_view action, std::string_view text) = 0;
  virtual void SetListColumn(std::string_view control, int column, std::string_view text) = 0;
  // Empties the items of a radio group or combo box; it then has no selected item.
  virtual void ClearListItems(std::string_view control) = 0;
  virtual void AddListItem(std::string_view control, std::string_view text) = 0;
};

struct TLanguagePack {
  std::filesystem::path file;
  std::string displayName;
};

// Fills a pack text that holds %d (number) and %s (text) placeholders, optionally indexed
// ("%1:s"), "%%" for a percent sign. Pack texts come from files users edit, so nothing here
// trusts them: a missing argument gives an empty text, a type mismatch prints the value
// as it is, an unknown sequence stays as written.
using TFormatArg = std::variant<long long, std::string>;
std::string FormatPackText(std::string_view format, const std::vector<TFormatArg>& args);

// The first `limit` characters (code points) of UTF-8 text.
std::string CutToCharacters(std::string_view utf8, size_t limit);

class TLanguages {
 public:
  // <data folder>/Languages: beside the executable, or share/pictoralynx once installed
  static std::filesystem::path DefaultFolder();

  // Lists the usable packs (version "3.35") of the folder, ordered by file name. False
  // when none qualifies.
  bool Enumerate(const std::filesystem::path& folder);
  const std::vector<TLanguagePack>& Packs() const { return packs_; }
  std::vector<std::string> DisplayNames() const;

  // Reads the character set, the string table and the help file name of pack `index`.
  bool Load(size_t index);
  // Start-up: the first pack named exactly `language`, else the English one (then
  // `language` becomes "English (EN)"). False when neither exists.
  bool SelectAtStartup(std::string& language);
  // The preferences' language list: loads every pack of that name in turn (the last one
  // stays) and sets `language`, then re-applies the texts of each existing window in the
  // re-apply order. `windowOf` returns nullptr for a window that does not exist.
  bool SelectByName(std::string_view name, std::string& language,
                    const std::function<ITextTarget*(std::string_view windowKey)>& windowOf);

  int Charset() const { return charset_; }
  const std::string& HelpFile() const { return helpFile_; }
  const std::vector<std::pair<std::string, std::string>>& StringTable() const { return table_; }
  // The text of `key` (case-insensitive; first occurrence); empty when the pack lacks it.
  std::string Text(std::string_view key) const;
  bool HasText(std::string_view key) const;
  void FreeStringTable();

  // A kept text as last refreshed, cut to 255 characters; empty before the first refresh.
  std::string Kept(std::string_view key) const;

  // Applies the current pack to the window of `windowKey` and refreshes the kept texts.
  void ApplyTexts(std::string_view windowKey, ITextTarget& window);
  // The About group's version line.
  void SetVersionInfo(std::string version, std::string releaseDate);

 private:
  void RefreshKept(std::string_view key);

  std::vector<TLanguagePack> packs_;
  int charset_ = 1;
  std::string helpFile_{kDefaultHelpFile};
  std::vector<std::pair<std::string, std::string>> table_;
  std::map<std::string, size_t> index_;  // upper-cased key -> first entry
  std::map<std::string, std::string> kept_;
  std::string version_, releaseDate_;
};

}  // namespace px::shell
