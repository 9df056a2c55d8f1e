#pragma once
// Where the program and the user's files are.

#include <filesystem>

namespace px::platform {

// The running executable (/proc/self/exe) and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// Where the data shipped with the program lies (Languages/, Icons/, help, machine.reg):
// <prefix>/share/pictoralynx for an installed program (<prefix>/bin/pictoralynx), the
// executable's own folder in a build tree. Never the working directory.
std::filesystem::path DataFolder();
std::filesystem::path DataFolderFor(const std::filesystem::path& executableFolder);

// $HOME, else the password database entry.
std::filesystem::path HomeFolder();
// $XDG_CONFIG_HOME / $XDG_DATA_HOME when set to an absolute path, else ~/.config, ~/.local/share.
std::filesystem::path XdgConfigHome();
std::filesystem::path XdgDataHome();

}  // namespace px::platform
