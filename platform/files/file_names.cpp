/*
 * Builds numbered variants of a file or folder name and finds the first one a folder does not yet
 * use. FreeNameIn only probes for existence. CreateNewFolder instead creates folders with mkdir
 * until one succeeds, which settles the free name atomically. Both loops stop at kMaxNumber.
 */
#include "platform/files/file_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace px::platform {

namespace fs = std::filesystem;

namespace {

// The byte limit of a single path component.
constexpr size_t kNameMax = 255;
constexpr int kMaxNumber = 100000;

bool Taken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

}  // namespace

std::string NumberedName(const std::string& name, int n, bool isFolder) {
  // Numbering goes before the last dot, so "archive.tar.gz" with 2 gives "archive.tar (2).gz".
  // Folders and dotless names are numbered at the end.
  size_t dot = isFolder ? std::string::npos : name.rfind('.');
  if (dot == 0) dot = std::string::npos;  // ".hidden" is all name
  std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  const std::string suffix = " (" + std::to_string(n) + ")";
  // For example, a 250-byte stem with " (2)" and ".jpg" is 258 bytes, so the stem is cut to 255 -
  // 4 - 4 = 247 bytes.
  if (stem.size() + suffix.size() + ext.size() > kNameMax) {
    size_t keep = kNameMax > suffix.size() + ext.size() ? kNameMax - suffix.size() - ext.size() : 0;
    keep = std::min(keep, stem.size());
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    stem = stem.substr(0, keep);
  }
  return std::string(stem) + suffix + std::string(ext);
}

fs::path FreeNameIn(const fs::path& folder, const std::string& name, bool isFolder) {
  fs::path candidate = folder / name;
  // The plain name is tried first, then "(2)" onward. If every number up to the limit is taken,
  // the last candidate is returned even though it is used.
  for (int n = 2; Taken(candidate) && n < kMaxNumber; ++n) candidate = folder / NumberedName(name, n, isFolder);
  return candidate;
}

fs::path CreateNewFolder(const fs::path& parent, const std::string& baseName, std::error_code& ec) {
  ec.clear();
  for (int n = 1; n < kMaxNumber; ++n) {
    const fs::path candidate = parent / (n == 1 ? baseName : NumberedName(baseName, n, true));
    // The mkdir itself decides whether a name is free. EEXIST moves on to the next number, and any
    // other error ends the search with errno.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) {
      ec.assign(errno, std::generic_category());
      return {};
    }
  }
  // Every number up to the limit was already taken.
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

}  // namespace px::platform
