#pragma once
// The Help command: the user guide of the current language in the default browser.

#include <filesystem>

#include "shell/language.h"

namespace px::browser {

// The guide the pack names, beside the language packs; the English guide when the pack's
// own is missing. Empty when there is none.
std::filesystem::path HelpGuideFile(const shell::TLanguages& languages);

}  // namespace px::browser
