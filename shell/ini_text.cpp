/*
 * Parses profile text once, in the constructor, into sections of key/value pairs kept in file
 * order. The lookups then scan those lists linearly without regard to ASCII case and return the
 * first match. Key lines that come before the first header or lack '=' are dropped.
 */
#include "shell/ini_text.h"

#include "platform/registry/reg_key.h"

namespace px::shell {

namespace {

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

TIniText::TIniText(std::string_view text) {
  TSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also removes a trailing '\r', so CRLF text parses the same as LF text.
    const std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // The name runs to the first ']' or, when there is none, to the end of the line; "[ Help ]"
      // gives "Help", and any text after ']' is ignored.
      const std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      sections_.push_back({std::string(name), {}});
      // The pointer is taken again after each push_back, since growing the vector may move its
      // elements.
      current = &sections_.back();
      continue;
    }
    const size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    // Quotes are removed only when both ends hold the same one: 'abc' gives abc, while a lone
    // quote or a mismatched pair stays.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // A line such as "=x" has an empty key and is dropped.
    if (key.empty()) continue;
    current->entries.emplace_back(std::string(key), std::string(value));
  }
}

const TIniText::TSection* TIniText::FindSection(std::string_view name) const {
  for (const auto& s : sections_)
    if (EqualsNoCaseAscii(s.name, name)) return &s;
  return nullptr;
}

std::optional<std::string> TIniText::Find(std::string_view section, std::string_view key) const {
  if (const TSection* s = FindSection(section))
    for (const auto& [k, v] : s->entries)
      if (EqualsNoCaseAscii(k, key)) return v;
  return std::nullopt;
}

std::string TIniText::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  auto v = Find(section, key);
  return v ? *v : std::string(defaultValue);
}

int TIniText::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  auto v = Find(section, key);
  if (!v) return defaultValue;
  return reg::ParseDecimal(*v).value_or(defaultValue);
}

std::vector<std::pair<std::string, std::string>> TIniText::Section(std::string_view section) const {
  const TSection* s = FindSection(section);
  return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

}  // namespace px::shell
