#pragma once
// The program's command table: every command with its design-time caption, shortcut,
// check group and whether this build carries out its work yet.

#include <span>

#include "platform/qt/command_list.h"

namespace px::browser {

std::span<const platform::TCommandSpec> CommandTable();

// Creates every command of the table in `list`.
void CreateCommands(platform::TCommandList& list);

}  // namespace px::browser
