#pragma once
// Profile (INI) text read by the rules language packs are written for: section names and
// keys without regard to letter case, blanks around a value dropped, one pair of enclosing
// quotes dropped, a value ending at the end of its line, the first occurrence winning.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/ascii_text.h"

namespace px::shell {

class TIniText {
 public:
  explicit TIniText(std::string_view utf8);

  // The value of the first `key` in the first section named `section`.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // Decimal integer, `defaultValue` when missing or not a number.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
  // Every key and value of the section, in file order (duplicates included).
  std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;

 private:
  struct TSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const TSection* FindSection(std::string_view name) const;
  std::vector<TSection> sections_;
};

}  // namespace px::shell
