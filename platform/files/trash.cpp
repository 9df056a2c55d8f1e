/*
 * Moves an item into the freedesktop trash that serves its file system. When the item's folder is
 * on the same device as $XDG_DATA_HOME/Trash, that trash is used; otherwise the per-volume trash
 * at the top of the item's mount is used. MoveToTrash first makes sure files/ and info/ are real
 * folders owned by the user. It then reserves a name by creating the .trashinfo exclusively and
 * only afterwards renames the item into files/, removing that info file again if the rename fails.
 * TrashFolderFor runs the same lookup with creation switched off.
 */
#include "platform/files/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "platform/files/file_names.h"
#include "platform/files/posix_files.h"
#include "platform/registry/app_paths.h"

namespace px::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace {

struct TTrashPlace {
  fs::path folder;  // holds files/ and info/
  fs::path topdir;  // empty for the home trash, whose .trashinfo paths are absolute
};

std::string SystemMessage(int err) { return std::system_category().message(err); }

// A folder of ours: it exists as a real folder owned by `uid`, or (when missing) is made
// now with `create`, or could be made without it.
bool OwnFolder(const fs::path& path, uid_t uid, bool create) {
  // lstat makes a link to a folder count as not ours, just like a folder that someone else owns.
  if (const auto st = Lstat(path)) return S_ISDIR(st->st_mode) && st->st_uid == uid;
  // Without `create`, a missing folder counts as usable when the user may add entries to its
  // parent.
  if (!create) return ::access(path.parent_path().c_str(), W_OK | X_OK) == 0;
  // If the entry appeared in the meantime (EEXIST), it is accepted only after the same type and
  // owner check below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const auto st = Lstat(path);
  return st && S_ISDIR(st->st_mode) && st->st_uid == uid;
}

// Climbs to the nearest ancestor that exists, so a trash that has not been made yet still gets the
// device it would be made on. The result is dev_t(-1) when nothing up to the root can be examined.
dev_t DeviceOf(fs::path path) {
  for (;;) {
    if (const auto st = Stat(path)) return st->st_dev;
    if (!path.has_relative_path()) return dev_t(-1);
    path = path.parent_path();
  }
}

// The top folder of the mount that holds `folder`.
fs::path MountTop(const fs::path& folder, dev_t device) {
  // Walks up while the parent stays on `device`, for example from /media/usb/photos/2020 to
  // /media/usb when /media lies on another device. It also stops at a parent that cannot be
  // examined.
  fs::path top = folder;
  while (top.has_relative_path()) {
    const auto st = Stat(top.parent_path());
    if (!st || st->st_dev != device) break;
    top = top.parent_path();
  }
  return top;
}

std::optional<TTrashPlace> TrashPlaceFor(const fs::path& parent, bool create) {
  const auto st = Stat(parent);
  if (!st) return std::nullopt;
  const fs::path home = XdgDataHome() / "Trash";
  if (DeviceOf(home) == st->st_dev) {
    if (create) {
      std::error_code ec;
      // Errors are ignored here: OwnFolder fails right after if $XDG_DATA_HOME could not be made.
      fs::create_directories(home.parent_path(), ec);
      if (!OwnFolder(home, ::getuid(), true)) return std::nullopt;
    }
    return TTrashPlace{home, {}};
  }
  const fs::path top = MountTop(parent, st->st_dev);
  fs::path folder = VolumeTrashFolder(top, ::getuid(), create);
  if (folder.empty()) return std::nullopt;
  return TTrashPlace{folder, top};
}

// Percent-encoded as in a URL path: bytes other than unreserved characters and '/'.
std::string EscapePath(const std::string& path) {
  // Works byte by byte, so a multi-byte UTF-8 character becomes several escapes and "my photo.jpg"
  // becomes "my%20photo.jpg".
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Local time to the second with no zone, 19 characters, well within the buffer.
std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Retries on EINTR and continues after short writes. A write of 0 bytes counts as failure, so the
// loop cannot spin.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// A name for the trash: the info file adds ".trashinfo", which must fit in 255 bytes too.
std::string TrashName(const std::string& name, int n, bool isFolder) {
  // Cuts to 240 bytes, then backs off while the first dropped byte is a UTF-8 continuation byte.
  // If a two-byte character starts at byte 239, the result keeps 239 bytes, so no character is
  // split.
  std::string base = name.size() > 240 ? name.substr(0, 240) : name;
  while (base.size() < name.size() && !base.empty() && (static_cast<unsigned char>(name[base.size()]) & 0xC0) == 0x80)
    base.pop_back();
  return n == 1 ? base : NumberedName(base, n, isFolder);
}

}  // namespace

// If a sticky .Trash exists but its $uid folder cannot be used, .Trash-$uid is still tried.
fs::path VolumeTrashFolder(const fs::path& topdir, uid_t uid, bool create) {
  const std::string id = std::to_string(uid);
  const fs::path shared = topdir / ".Trash";
  if (const auto st = Lstat(shared); st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX)) {
    if (OwnFolder(shared / id, uid, create)) return shared / id;
  }
  if (OwnFolder(topdir / (".Trash-" + id), uid, create)) return topdir / (".Trash-" + id);
  return {};
}

fs::path TrashFolderFor(const fs::path& item) {
  std::error_code ec;
  // Normalised without resolving links, and without creating anything.
  const fs::path absolute = fs::absolute(item, ec).lexically_normal();
  const auto place = TrashPlaceFor(absolute.parent_path(), false);
  return place ? place->folder : fs::path();
}

TTrashResult MoveToTrash(const fs::path& item) {
  TTrashResult result;
  std::error_code ec;
  const fs::path absolute = fs::absolute(item, ec).lexically_normal();
  // Only the parent is resolved, so the item's own name is kept: a link is trashed itself, not
  // what it points to.
  const fs::path parent = fs::canonical(absolute.parent_path(), ec);
  const fs::path path = parent / absolute.filename();
  const auto st = Lstat(path);
  // A failure of absolute or canonical reports that error. An empty final name, such as a path
  // ending in "/", or a failed lstat is reported as ENOENT.
  if (ec || absolute.filename().empty() || !st) {
    result.error = SystemMessage(ec ? ec.value() : ENOENT);
    return result;
  }
  const auto place = TrashPlaceFor(parent, true);
  if (!place) {
    result.outcome = TTrashOutcome::NoTrash;
    return result;
  }
  // Trashing the trash, or a folder that holds it, would move a folder into itself.
  if (IsWithin(path, place->folder) || IsWithin(place->folder, path)) {
    result.error = "The trash cannot hold itself";
    return result;
  }
  const fs::path files = place->folder / "files", info = place->folder / "info";
  if (!OwnFolder(files, ::getuid(), true) || !OwnFolder(info, ::getuid(), true)) {
    result.outcome = TTrashOutcome::NoTrash;
    return result;
  }

  // The home trash records an absolute path. A volume trash records the path relative to its top,
  // so /media/usb/a.jpg with top /media/usb is stored as "a.jpg".
  const std::string shownPath = place->topdir.empty() ? path.string() : path.lexically_relative(place->topdir).string();
  const std::string content =
      "[Trash Info]\nPath=" + EscapePath(shownPath) + "\nDeletionDate=" + DeletionDate() + "\n";
  const std::string name = absolute.filename().string();
  // The info file is created first and exclusively: it reserves the name in the trash.
  for (int n = 1; n < 100000; ++n) {
    const std::string trashName = TrashName(name, n, S_ISDIR(st->st_mode));
    const fs::path infoFile = info / (trashName + ".trashinfo");
    // The item lands under the same name as its info file without ".trashinfo", which is how the
    // two are paired.
    const fs::path target = files / trashName;
    const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      result.error = SystemMessage(errno);
      return result;
    }
    const bool written = WriteAll(fd, content);
    // errno is saved before close, which may overwrite it.
    const int writeErr = errno;
    ::close(fd);
    if (!written) {
      ::unlink(infoFile.c_str());
      result.error = SystemMessage(writeErr);
      return result;
    }
    // The no-replace rename never overwrites an item already in files/ under this name.
    const int err = RenameNoReplace(path, target);
    if (err == 0) {
      result.outcome = TTrashOutcome::Trashed;
      result.trashedAs = target;
      result.infoFile = infoFile;
      return result;
    }
    ::unlink(infoFile.c_str());
    if (err == EEXIST || err == ENOTEMPTY) continue;  // a stray item without its info file
    if (err == EXDEV) {
      result.outcome = TTrashOutcome::NoTrash;  // another mount of the same file system
    } else {
      result.error = SystemMessage(err);
    }
    return result;
  }
  // Every numbered name up to 99999 was taken.
  result.error = SystemMessage(EEXIST);
  return result;
}

std::error_code DeletePermanently(const fs::path& item) {
  std::error_code ec;
  // The error_code form reports failures instead of throwing. A missing item is not an error for
  // remove_all.
  fs::remove_all(item, ec);
  return ec;
}

}  // namespace px::platform
