#pragma once
// Telling the user why a command did not do its work, in the language pack's words, over
// the window they are looking at.

#include <string>
#include <string_view>
#include <vector>

#include "shell/language.h"

namespace px::browser {

class TfmMainForm;

// The pack's text of `key` filled with `args`, then `detail` (a library's own words) on a
// line of its own. Blocks until the user closes the message.
void TellUser(TfmMainForm& window, std::string_view key, const std::vector<shell::TFormatArg>& args = {},
              const std::string& detail = {});

}  // namespace px::browser
