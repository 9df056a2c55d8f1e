/*
 * Resolves program and user folders on Linux. The executable comes from /proc/self/exe and the
 * data folder lies relative to it through the build-time PX_DATA_DIR_FROM_BIN. The home and XDG
 * folders come from environment variables with fallbacks.
 */
#include "platform/registry/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace px::platform {

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path on failure, so ExecutableFolder and DataFolder are empty too.
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path ExecutableFolder() { return ExecutablePath().parent_path(); }

std::filesystem::path DataFolderFor(const std::filesystem::path& executableFolder) {
  if (executableFolder.empty()) return {};
  const auto installed = (executableFolder / PX_DATA_DIR_FROM_BIN).lexically_normal();
  std::error_code ec;
  return std::filesystem::is_directory(installed, ec) ? installed : executableFolder;
}

std::filesystem::path DataFolder() { return DataFolderFor(ExecutableFolder()); }

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // The reentrant lookup needs a caller buffer of 16 KiB. When the lookup fails or finds no entry,
  // the result falls back to "/".
  std::vector<char> buf(16384);
  passwd pw{}, *result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return "/";
}

static std::filesystem::path XdgFolder(const char* variable, const char* fallback) {
  // Only absolute values count, as the XDG base directory rules ask. An empty or relative value
  // falls back to the home folder.
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  return HomeFolder() / fallback;
}

std::filesystem::path XdgConfigHome() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path XdgDataHome() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

}  // namespace px::platform
