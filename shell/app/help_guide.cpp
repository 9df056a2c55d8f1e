/*
 * Builds the guide's keyboard table. Each command with a shortcut in the browser command table is
 * captioned from the loaded pack through the "Browser" text group's command captions, falling back
 * to the command's own caption. The rows are HTML-escaped and spliced into the template in place
 * of the marker.
 */
#include "shell/app/help_guide.h"

#include "browser/commands.h"
#include "shell/language_groups.h"

namespace px::app {

namespace {

// Escapes only these four characters; for example, "Ctrl+<" becomes "Ctrl+&lt;".
std::string Html(std::string_view text) {
  std::string out;
  for (char c : text) switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  return out;
}

// Each '&' is dropped and the character after it kept: "&Open" gives "Open", "&&" gives "&", and a
// trailing '&' is kept.
std::string WithoutMnemonics(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

// The pack key that captions `action` in the main window.
std::string_view CaptionKeyOf(std::string_view action) {
  for (const auto& e : shell::FindTextGroup("Browser")->entries)
    if (e.kind == shell::TTextKind::CommandCaption && e.control == action) return e.key;
  // An empty key means the command has no caption entry, and the caller falls back.
  return {};
}

}  // namespace

std::vector<THelpShortcut> HelpShortcuts(const shell::TLanguages& pack) {
  std::vector<THelpShortcut> rows;
  for (const auto& command : browser::CommandTable()) {
    if (command.shortcut.empty()) continue;
    const std::string_view key = CaptionKeyOf(command.name);
    std::string caption = key.empty() ? std::string() : pack.Text(key);
    // An empty pack text falls back to the command table's caption as well.
    if (caption.empty()) caption = std::string(command.caption);
    rows.push_back({std::string(command.shortcut), WithoutMnemonics(caption)});
  }
  return rows;
}

std::string FillHelpGuide(std::string_view guideTemplate, const std::vector<THelpShortcut>& shortcuts) {
  std::string table = "<table class=\"shortcuts\">\n";
  for (const auto& s : shortcuts) table += "<tr><td><kbd>" + Html(s.keys) + "</kbd></td><td>" + Html(s.caption) + "</td></tr>\n";
  table += "</table>";
  std::string guide(guideTemplate);
  // Only the first marker is replaced; a template without it is returned unchanged.
  const size_t at = guide.find(kShortcutsMarker);
  if (at != std::string::npos) guide.replace(at, kShortcutsMarker.size(), table);
  return guide;
}

}  // namespace px::app
