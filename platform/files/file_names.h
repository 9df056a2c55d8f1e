#pragma once
// Free names in a folder: "photo (2).jpg" beside "photo.jpg", "New Folder (2)" beside
// "New Folder".

#include <filesystem>
#include <string>
#include <system_error>

namespace px::platform {

// `name` with the number n before its extension ("photo.jpg", 3 -> "photo (3).jpg"); a
// folder's name has no extension. The result stays within the 255-byte name limit.
std::string NumberedName(const std::string& name, int n, bool isFolder);

// The first of `name`, "name (2)", "name (3)", ... that nothing in `folder` uses (a
// dangling symlink counts as used). Only a hint: callers create with a no-replace call.
std::filesystem::path FreeNameIn(const std::filesystem::path& folder, const std::string& name, bool isFolder);

// Creates the first free folder of `baseName`, "baseName (2)", ... inside `parent` and
// returns its path; empty with `ec` set when it cannot.
std::filesystem::path CreateNewFolder(const std::filesystem::path& parent, const std::string& baseName,
                                      std::error_code& ec);

}  // namespace px::platform
