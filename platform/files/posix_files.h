#pragma once
// Small POSIX helpers shared by the file operations (internal to platform/files).

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace px::platform::detail {

// nullopt with errno set when the item cannot be examined. Lstat looks at a link itself.
std::optional<struct stat> Lstat(const std::filesystem::path& path);
std::optional<struct stat> Stat(const std::filesystem::path& path);

// Renames unless `to` exists; 0 or the errno. Works on file systems without the
// no-replace flag too (with a check just before the rename there).
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// `path` is `folder` or lies below it (both absolute and normal).
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace px::platform::detail
