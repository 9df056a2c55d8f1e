#pragma once
// Deleting through the freedesktop trash, so that the desktop's trash can restore items.
//
// An item on the file system of $XDG_DATA_HOME goes to $XDG_DATA_HOME/Trash with its
// .trashinfo (absolute path). An item on another file system goes to that volume's own
// trash, $topdir/.Trash/$uid when the administrator made a sticky .Trash there, else
// $topdir/.Trash-$uid (its .trashinfo path relative to $topdir). Where neither can be used
// the caller hears so and can ask before deleting for good; nothing is ever deleted here
// instead of being trashed.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <system_error>

namespace px::platform {

enum class TTrashOutcome { Trashed, NoTrash, Failed };

struct TTrashResult {
  TTrashOutcome outcome = TTrashOutcome::Failed;
  std::filesystem::path trashedAs;  // the item inside the trash's files/ folder
  std::filesystem::path infoFile;
  std::string error;
};

// The trash (the folder holding files/ and info/) that would take `item`; empty when
// there is none. Creates nothing.
std::filesystem::path TrashFolderFor(const std::filesystem::path& item);

TTrashResult MoveToTrash(const std::filesystem::path& item);

// The trash of the volume whose top folder is `topdir`, for user `uid`; with `create` the
// missing folders are made (0700). Empty when the volume offers none: a .Trash that is not
// a sticky folder, or a .Trash-$uid that is a link or belongs to someone else, is never used.
std::filesystem::path VolumeTrashFolder(const std::filesystem::path& topdir, uid_t uid, bool create);

// Deletes `item` for good: a folder with everything in it, a link but not what it names.
std::error_code DeletePermanently(const std::filesystem::path& item);

}  // namespace px::platform
