/*
 * Thin POSIX wrappers used by the trash and transfer code. They return the stat of a path, with or
 * without following a final link; rename only when the target name is free; and test whether one
 * normalised path lies inside another.
 */
#include "platform/files/posix_files.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>

namespace px::platform::detail {

std::optional<struct stat> Lstat(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> Stat(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // RENAME_NOREPLACE makes the existence check and the rename one step where the file system
  // supports it. Any other failure, such as EEXIST or EXDEV, goes straight back to the caller.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // The file system does not know the flag (or the move is impossible; rename says which).
  if (Lstat(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Compares path components, not characters, so /a/bc is not inside /a/b. A trailing slash on
// `folder` iterates as a final empty element and is accepted: /a/b/c against /a/b/ stops at that
// empty element, which is last, so the result is true.
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto rest = std::mismatch(path.begin(), path.end(), folder.begin(), folder.end()).second;
  return rest == folder.end() || (rest->empty() && std::next(rest) == folder.end());
}

}  // namespace px::platform::detail
