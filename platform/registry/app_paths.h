#pragma once
// Where the program and the user's files are.

#include <filesystem>

namespace px::platform {

// The running executable (/proc/self/exe) and its folder. Data shipped with the program
// (Languages/, Icons/, machine.reg) lies beside it.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// $HOME, else the password database entry.
std::filesystem::path HomeFolder();
// $XDG_CONFIG_HOME / $XDG_DATA_HOME when set to an absolute path, else ~/.config, ~/.local/share.
std::filesystem::path XdgConfigHome();
std::filesystem::path XdgDataHome();

}  // namespace px::platform
