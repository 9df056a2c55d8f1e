#pragma once
// Switching the language while the program runs.
//
// Every window re-texts itself when it receives QEvent::LanguageChange (in changeEvent),
// the way Qt tells widgets of a new translation; a window added later needs nothing else.

#include <string_view>

#include "shell/language.h"

namespace px::preferences {

// Loads the pack(s) named `name`, stores the name in `language` (the setting), refreshes
// every kept text, then re-texts every window of the program before returning. False
// when no pack has that name (the texts are re-applied all the same).
bool SwitchLanguage(shell::TLanguages& languages, std::string& language, std::string_view name);

// Sends QEvent::LanguageChange to every window now (children follow their parents).
void RetextAllWindows();

}  // namespace px::preferences
