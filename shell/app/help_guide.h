#pragma once
// The user guide's keyboard table, generated from the command table so that the guide
// shipped with the program always lists the keys the program has.

#include <string>
#include <string_view>
#include <vector>

#include "shell/language.h"

namespace px::app {

struct THelpShortcut {
  std::string keys;     // portable text, "Ctrl+Shift+A"
  std::string caption;  // the command's caption in the pack, without mnemonics
};

// Every command with a shortcut, in table order, captioned from the loaded pack.
std::vector<THelpShortcut> HelpShortcuts(const shell::TLanguages& pack);

// The guide template with its "<!-- @SHORTCUTS@ -->" line replaced by the table.
std::string FillHelpGuide(std::string_view guideTemplate, const std::vector<THelpShortcut>& shortcuts);

inline constexpr std::string_view kShortcutsMarker = "<!-- @SHORTCUTS@ -->";

}  // namespace px::app
