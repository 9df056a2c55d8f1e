#pragma once
// Files replaced in one step: a reader sees the old content or the new, never a part.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace px::platform {

// Writes `content` to a temporary file in the target's folder (created with mode 0700
// when missing), syncs it, and renames it over `path`. A replaced file keeps its
// permissions; a new one gets `newFileMode`. False on any failure, leaving the old
// file untouched.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content,
                         mode_t newFileMode = 0600);

// The whole file, or nothing when it cannot be read or is larger than `maxBytes`.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path,
                                         size_t maxBytes = 64u << 20);

}  // namespace px::platform
