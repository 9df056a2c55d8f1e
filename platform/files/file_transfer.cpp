/*
 * Copies or moves a list of items into a folder as a single operation that can be rolled back.
 * TTransfer::Run checks and sizes the sources, then places each one: a move on the same file
 * system is a rename, and anything else is a copy of files, links and folders. Every change is
 * recorded in a journal. Failures and cancellation unwind as exceptions to Run, which replays the
 * journal backwards. On success, Commit carries out the deferred steps: removing set-aside
 * replaced items and moved sources, and giving copied folders their final mode and times.
 */
#include "platform/files/file_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/files/file_names.h"
#include "platform/files/posix_files.h"

namespace px::platform {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// A 1 MiB copy buffer, allocated once per transfer.
constexpr size_t kChunk = size_t{1} << 20;

struct TFailure {
  std::string what;
  fs::path path;
};
struct TCancelled {};

// err is an errno value whose system text is appended. For example, ENOENT gives "Cannot find the
// item: No such file or directory".
[[noreturn]] void Fail(const std::string& what, const fs::path& path, int err) {
  throw TFailure{what + ": " + std::system_category().message(err), path};
}

bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Called with no data and a length of 0, it gives the starting CRC value.
uint32_t Crc(uint32_t crc, const char* data, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), n));
}

// Closes a descriptor, and removes a named temporary file that never got its place.
struct TFd {
  // unlinkOnClose is set only for the named-temporary fallback. It is cleared once that file has
  // its final name, so the destructor does not delete it.
  explicit TFd(int d) : fd(d) {}
  int fd = -1;
  fs::path unlinkOnClose;
  ~TFd() {
    if (fd >= 0) ::close(fd);
    if (!unlinkOnClose.empty()) ::unlink(unlinkOnClose.c_str());
  }
};

// Retries on EINTR and on short writes. A write of 0 bytes also counts as failure; the caller
// substitutes ENOSPC when errno is 0.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w, n -= size_t(w);
  }
  return true;
}

// ".name.suffix", the name cut so that it stays a valid file name.
std::string HiddenName(const fs::path& item, const char* suffix) {
  std::string name(1, '.');
  // At most 200 bytes of the name, so with the dot and the suffix the result stays under the
  // 255-byte limit.
  name.append(item.filename().string(), 0, 200);
  name.append(suffix);
  return name;
}

struct TTreeSize {
  uint64_t bytes = 0;
  size_t items = 0;
};

// Counts the item and every entry below it; bytes count only regular files that are not links. A
// missing item gives zero, and an error during the walk stops the count where it is.
TTreeSize TreeSize(const fs::path& item) {
  TTreeSize size;
  const auto st = Lstat(item);
  if (!st) return size;
  size.items = 1;
  if (S_ISREG(st->st_mode)) size.bytes = uint64_t(st->st_size);
  if (!S_ISDIR(st->st_mode)) return size;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(item, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    ++size.items;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) size.bytes += it->file_size(ec);
  }
  return size;
}

class TTransfer {
 public:
  TTransfer(const TTransferOptions& options) : options_(options), buffer_(kChunk) {}

  // Prepare may throw before anything is changed. Commit runs only after every item has been
  // placed. On cancel or failure, Undo empties placed, so a failed run reports no placed paths.
  TTransferResult Run(const std::vector<fs::path>& sources, const fs::path& destination) {
    try {
      const auto items = Prepare(sources, destination);
      Report(true);
      for (const auto& source : items) {
        auto placed = Place(source, destination_, source.filename().string());
        if (placed) result_.placed.push_back(*placed);
      }
      Commit();
      result_.outcome = TTransferOutcome::Done;
    } catch (const TCancelled&) {
      Undo();
      result_.outcome = TTransferOutcome::Cancelled;
    } catch (const TFailure& failure) {
      Undo();
      result_.outcome = TTransferOutcome::Failed;
      result_.error = failure.what;
      result_.errorPath = failure.path;
    }
    Report(true);
    return std::move(result_);
  }

 private:
  // What was done, so that it can be undone, and what is left for the end.
  enum class TStep { Created, Renamed, Backup, RemoveSource, RemoveSourceFolder, FinishFolder };
  struct TEntry {
    TStep step;
    fs::path a, b;  // Created: a; Renamed: a -> b; Backup: a kept as b; RemoveSource*, FinishFolder: a
    bool folder = false;
    mode_t mode = 0;  // FinishFolder: the mode and times to give it
    timespec times[2] = {};
  };
  void Record(TStep step, const fs::path& a, const fs::path& b = {}, bool folder = false) {
    journal_.push_back({step, a, b, folder, 0, {}});
  }

  bool Moving() const { return options_.mode == TTransferMode::Move; }

  std::vector<fs::path> Prepare(const std::vector<fs::path>& sources, const fs::path& destination) {
    std::error_code ec;
    // The destination must be an existing folder. It is canonicalised so that the containment
    // checks compare real paths.
    const auto dest = Stat(destination);
    if (!dest) Fail("Cannot open the destination folder", destination, errno);
    if (!S_ISDIR(dest->st_mode)) Fail("The destination is not a folder", destination, ENOTDIR);
    destination_ = fs::canonical(destination, ec);
    if (ec) Fail("Cannot open the destination folder", destination, ec.value());

    // Items by their real folder and own name; a link is the link itself.
    std::vector<fs::path> items;
    for (const auto& source : sources) {
      // Only the parent is canonicalised, and the last component is kept, so a link given as a
      // source is handled as the link itself.
      const fs::path absolute = fs::absolute(source, ec).lexically_normal();
      const fs::path parent = fs::canonical(absolute.parent_path(), ec);
      if (ec || absolute.filename().empty() || !Lstat(absolute)) Fail("Cannot find the item", source, ENOENT);
      items.push_back(parent / absolute.filename());
    }
    std::vector<fs::path> kept;
    for (const auto& item : items) {
      bool inside = false;
      // Drops items that lie under another listed item, and repeats of an item already kept. With
      // sources "/a" and "/a/b", only "/a" remains.
      for (const auto& other : items) inside |= &other != &item && (IsWithin(item, other) && item != other);
      for (const auto& k : kept) inside |= k == item;
      if (inside) continue;
      const auto st = Lstat(item);
      // For example, moving "/a" into "/a/b" fails here, before anything changes.
      if (S_ISDIR(st->st_mode) && IsWithin(destination_, item)) Fail("A folder cannot go into itself", item, EINVAL);
      // Found now rather than after a copy to another file system.
      if (Moving() && ::access(item.parent_path().c_str(), W_OK | X_OK) != 0) Fail("Cannot move", item, errno);
      const TTreeSize size = TreeSize(item);
      progress_.bytesTotal += size.bytes;
      progress_.itemsTotal += size.items;
      kept.push_back(item);
    }
    return kept;
  }

  // Places `source` as `folder`/`name`; the path it got, or nothing when skipped.
  std::optional<fs::path> Place(const fs::path& source, const fs::path& folder, const std::string& name) {
    CheckCancel();
    progress_.current = source;
    const auto st = Lstat(source);
    if (!st) Fail("Cannot read", source, errno);
    const bool isFolder = S_ISDIR(st->st_mode);
    fs::path target = folder / name;

    if (const auto existing = Lstat(target)) {
      // The same inode in the same folder under the same name means the item is already at the
      // target. A hard link elsewhere is not the same place and goes to the conflict question.
      if (SameInode(*existing, *st) && IsSamePlace(source, target)) {
        if (Moving()) {  // already there
          Advance(TreeSize(source));
          return target;
        }
        // Copying an item onto itself makes a numbered copy instead.
        target = FreeNameIn(folder, name, isFolder);
      } else {
        const bool targetIsFolder = S_ISDIR(existing->st_mode);
        switch (Ask({source, target, isFolder, targetIsFolder})) {
          case TConflictChoice::Cancel:
            throw TCancelled{};
          case TConflictChoice::Skip:
            ++result_.skipped;
            Advance(TreeSize(source));
            return std::nullopt;
          case TConflictChoice::KeepBoth:
            target = FreeNameIn(folder, name, isFolder);
            break;
          case TConflictChoice::Replace:
            // Folder onto folder merges them, and each child goes through Place with its own
            // conflict check.
            if (isFolder && targetIsFolder) {
              Merge(source, target);
              return target;
            }
            // Setting the target aside would also take away the source inside it.
            if (targetIsFolder && IsWithin(source, target)) Fail("A folder cannot be replaced by its own content", target, EINVAL);
            // The old item is moved aside before the new one takes its name; Undo puts it back if
            // the transfer fails.
            SetAside(target);
            break;
        }
      }
    }

    if (Moving() && !options_.forceCopy) {
      // EXDEV (another file system) falls back to a copy, and any other error fails. With
      // forceCopy, a move is always a copy.
      const int err = RenameNoReplace(source, target);
      if (err == 0) {
        Record(TStep::Renamed, source, target);
        Advance(TreeSize(target));
        return target;
      }
      if (err != EXDEV) Fail("Cannot move", source, err);
    }
    CopyItem(source, target, *st);
    return target;
  }

  // Both are folders: each item of `source` goes into `target`.
  void Merge(const fs::path& source, const fs::path& target) {
    // The folder counts as one item. Its removal waits for Commit and succeeds only if the folder
    // is empty by then.
    Advance({0, 1});
    PlaceChildren(source, target);
    if (Moving()) Record(TStep::RemoveSourceFolder, source, {}, true);
  }

  // Listed whole first: a move takes the entries away while they are placed.
  void PlaceChildren(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    std::vector<fs::path> children;
    // Listing stops at the first error, which fails the transfer.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (ec) Fail("Cannot read the folder", source, ec.value());
    for (const auto& child : children) Place(child, target, child.filename().string());
  }

  // The replaced item waits under a hidden name until the operation has succeeded.
  void SetAside(const fs::path& target) {
    // For example, a taken ".photo.jpg.replaced" is numbered before its last dot: ".photo.jpg
    // (2).replaced".
    const fs::path backup = FreeNameIn(target.parent_path(), HiddenName(target, ".replaced"), false);
    if (const int err = RenameNoReplace(target, backup)) Fail("Cannot replace", target, err);
    Record(TStep::Backup, target, backup);
  }

  void CopyItem(const fs::path& source, const fs::path& target, const struct stat& st) {
    if (S_ISREG(st.st_mode)) return CopyFile(source, target, st);
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const fs::path link = fs::read_symlink(source, ec);
      if (ec) Fail("Cannot read the link", source, ec.value());
      // The link's text is copied as it is, so a relative link stays relative.
      if (::symlink(link.c_str(), target.c_str()) != 0) Fail("Cannot create", target, errno);
      Record(TStep::Created, target);
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
      if (Moving()) Record(TStep::RemoveSource, source);
      return Advance({0, 1});
    }
    if (!S_ISDIR(st.st_mode)) Fail("Special files (pipes, sockets, devices) cannot be copied", source, ENOTSUP);

    // Filled while private to us, opened to its own mode and times at the end.
    if (::mkdir(target.c_str(), 0700) != 0) Fail("Cannot create", target, errno);
    // Recorded before the children, so a reverse Undo removes the children first and then rmdir
    // finds the folder empty.
    Record(TStep::Created, target, {}, true);
    Advance({0, 1});
    PlaceChildren(source, target);
    // Its own mode only at the end: a read-only folder would stop the undo.
    journal_.push_back({TStep::FinishFolder, target, {}, true, st.st_mode, {st.st_atim, st.st_mtim}});
    if (Moving()) Record(TStep::RemoveSourceFolder, source, {}, true);
  }

  void CopyFile(const fs::path& source, const fs::path& target, const struct stat& st) {
    // O_NOFOLLOW refuses a source that became a link; the inode comparison then catches a file
    // that was swapped since lstat.
    TFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (in.fd < 0 || ::fstat(in.fd, &opened) != 0) Fail("Cannot read", source, errno);
    if (!SameInode(opened, st)) Fail("The file changed while being copied", source, EAGAIN);
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // An unnamed file gets its name only when complete; where the file system has no
    // unnamed files, a hidden temporary name is renamed at the end.
    const fs::path folder = target.parent_path();
    // An O_TMPFILE file in the target folder has no name until linkat. The fallback is a hidden
    // ".name.XXXXXX" file from mkostemp.
    TFd out(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (out.fd < 0) {
      std::string pattern = (folder / HiddenName(target, ".XXXXXX")).string();
      out.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (out.fd < 0) Fail("Cannot create", target, errno);
      out.unlinkOnClose = pattern;
    }

    // The CRC is computed only for a move of a file within checksumLimit.
    const bool check = Moving() && uint64_t(st.st_size) <= options_.checksumLimit;
    uint32_t crc = Crc(0, nullptr, 0);
    uint64_t copied = 0;
    for (;;) {
      const ssize_t n = ::read(in.fd, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("Cannot read", source, errno);
      if (n == 0) break;
      if (check) crc = Crc(crc, buffer_.data(), size_t(n));
      if (!WriteAll(out.fd, buffer_.data(), size_t(n))) Fail("Cannot write", target, errno ? errno : ENOSPC);
      copied += uint64_t(n);
      Advance({uint64_t(n), 0});
      CheckCancel();
    }
    ::fchmod(out.fd, st.st_mode & (Moving() ? 07777 : 0777));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);

    struct stat after {};
    // A different size or modification time after reading, or a byte count that differs from the
    // size taken before, fails the transfer.
    if (::fstat(in.fd, &after) != 0 || after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || copied != uint64_t(st.st_size))
      Fail("The file changed while being copied", source, EAGAIN);
    if (Moving()) {
      // The source goes only after the copy is on the disk and reads back the same.
      if (::fsync(out.fd) != 0) Fail("Cannot write", target, errno);
      struct stat written {};
      if (::fstat(out.fd, &written) != 0 || uint64_t(written.st_size) != copied)
        Fail("The copy has the wrong size", target, EIO);
      if (check && ReadBackCrc(out.fd) != crc) Fail("The copy differs from the original", target, EIO);
    }

    if (out.unlinkOnClose.empty()) {
      // Linking /proc/self/fd/N names the unnamed file. linkat does not replace an existing
      // target.
      const std::string self = "/proc/self/fd/" + std::to_string(out.fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
        Fail("Cannot create", target, errno);
    } else {
      if (const int err = RenameNoReplace(out.unlinkOnClose, target)) Fail("Cannot create", target, err);
      // Cleared so that the destructor does not delete the file now at its final name.
      out.unlinkOnClose.clear();
    }
    // Recorded only once the file has its name, so Undo never unlinks a target it did not create.
    Record(TStep::Created, target);
    if (Moving()) Record(TStep::RemoveSource, source);
    Advance({0, 1});
  }

  // Reads the whole file from offset 0. A read error returns the complement of the CRC, which can
  // never equal the expected value.
  uint32_t ReadBackCrc(int fd) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);  // read what the disk holds, not the cache
    uint32_t crc = Crc(0, nullptr, 0);
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(fd, buffer_.data(), buffer_.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? crc : ~crc;
      crc = Crc(crc, buffer_.data(), size_t(n));
      offset += n;
    }
  }

  // The source's own folder is the destination (through any path to it).
  static bool IsSamePlace(const fs::path& source, const fs::path& target) {
    // The parents are compared by inode, so "/x/f" and "/y/f" are the same place when /y and /x
    // are the same folder.
    const auto a = Stat(source.parent_path()), b = Stat(target.parent_path());
    return a && b && SameInode(*a, *b) && source.filename() == target.filename();
  }

  // After an answer marked for all, that choice is reused without asking. With no callback, every
  // conflict is skipped.
  TConflictChoice Ask(const TConflict& conflict) {
    if (sticky_) return *sticky_;
    if (!options_.onConflict) return TConflictChoice::Skip;
    const TConflictAnswer answer = options_.onConflict(conflict);
    if (answer.applyToAll) sticky_ = answer.choice;
    return answer.choice;
  }

  // Runs in journal order and never throws. Failures are listed in leftovers or sourcesKept.
  // Created and Renamed entries need no action.
  void Commit() {
    for (const auto& e : journal_) {
      switch (e.step) {
        case TStep::Backup: {
          std::error_code ec;
          fs::remove_all(e.b, ec);
          if (ec) result_.leftovers.push_back(e.b);
          break;
        }
        case TStep::RemoveSource:
          if (::unlink(e.a.c_str()) != 0) result_.sourcesKept.push_back(e.a);
          break;
        case TStep::FinishFolder:
          ::chmod(e.a.c_str(), e.mode & 07777);
          ::utimensat(AT_FDCWD, e.a.c_str(), e.times, 0);
          break;
        case TStep::RemoveSourceFolder:
          // Still holding skipped items, or ones that could not go: then it stays.
          if (::rmdir(e.a.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST) result_.sourcesKept.push_back(e.a);
          break;
        default:
          break;
      }
    }
  }

  // Runs newest first. Children created inside a folder are removed before the folder's rmdir. A
  // failed reverse rename is reported at b, where the item still is.
  void Undo() {
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
      bool ok = true;
      switch (it->step) {
        case TStep::Created:
          ok = (it->folder ? ::rmdir(it->a.c_str()) : ::unlink(it->a.c_str())) == 0;
          break;
        case TStep::Renamed:
          ok = RenameNoReplace(it->b, it->a) == 0;
          break;
        case TStep::Backup:
          ok = RenameNoReplace(it->b, it->a) == 0;
          if (!ok) result_.leftovers.push_back(it->b);
          // The continue avoids reporting a failed Backup entry twice below.
          continue;
        default:
          break;
      }
      if (!ok) result_.leftovers.push_back(it->step == TStep::Renamed ? it->b : it->a);
    }
    journal_.clear();
    result_.placed.clear();
  }

  void CheckCancel() const {
    // Checked before each item and after each chunk of a copy.
    if (options_.cancel && options_.cancel->load(std::memory_order_relaxed)) throw TCancelled{};
  }

  void Advance(TTreeSize done) {
    progress_.bytesDone += done.bytes;
    progress_.itemsDone += done.items;
    Report(false);
  }

  void Report(bool always) {
    if (!options_.onProgress) return;
    const auto now = std::chrono::steady_clock::now();
    // Reports at most once every 100 ms, unless always is set.
    if (!always && now - lastReport_ < std::chrono::milliseconds(100)) return;
    lastReport_ = now;
    options_.onProgress(progress_);
  }

  // Held by reference, so the options must outlive the TTransfer, which TransferItems ensures.
  const TTransferOptions& options_;
  std::vector<char> buffer_;
  fs::path destination_;
  std::vector<TEntry> journal_;
  std::optional<TConflictChoice> sticky_;
  TTransferProgress progress_;
  std::chrono::steady_clock::time_point lastReport_{};
  TTransferResult result_;
};

}  // namespace

TTransferResult TransferItems(const std::vector<fs::path>& sources, const fs::path& destinationFolder,
                              const TTransferOptions& options) {
  // Each call gets a fresh TTransfer, with its own journal, progress and sticky answer.
  return TTransfer(options).Run(sources, destinationFolder);
}

}  // namespace px::platform
