#include "codecs/io/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

#include "codecs/io/errors.h"

namespace px {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSuffixLength = 8;
constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kPartEnd = ".part";

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(kSuffixLength, 'x');
  for (char& c : s) c = kSuffixChars[rng() % (sizeof kSuffixChars - 1)];
  return s;
}

fs::path PartialName(const fs::path& folder, const fs::path& target) {
  std::string name(1, '.');
  name.append(target.filename().string()).append(1, '.').append(RandomSuffix()).append(kPartEnd);
  return folder / name;
}

// The name a partial file of a save of `name` carries, or empty when `entry` is none.
std::string_view PartialOwner(std::string_view entry) {
  if (entry.size() < 2 + kSuffixLength + kPartEnd.size() + 1 || entry.front() != '.' || !entry.ends_with(kPartEnd))
    return {};
  entry.remove_prefix(1);
  entry.remove_suffix(kPartEnd.size());
  const std::string_view suffix = entry.substr(entry.size() - kSuffixLength);
  if (entry[entry.size() - kSuffixLength - 1] != '.') return {};
  if (suffix.find_first_not_of(kSuffixChars) != std::string_view::npos) return {};
  return entry.substr(0, entry.size() - kSuffixLength - 1);
}

std::atomic<bool> useUnnamed{true};

// A file without a name in `folder`, or -1 when the file system cannot make one.
int OpenUnnamed(const fs::path& folder) {
  // Linking an unnamed file in needs its /proc/self/fd entry.
  static const bool haveProc = ::access("/proc/self/fd", X_OK) == 0;
  if (!haveProc || !useUnnamed) return -1;
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return -1;
  errno = err;
  return -2;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

[[noreturn]] void CreateFailed(const std::string& name, int err) {
  throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(err), err);
}

}  // namespace

TPxAtomicFile::TPxAtomicFile(const std::string& name, TPxExisting existing) : target_(name), existing_(existing) {
  std::error_code ec;
  if (existing == TPxExisting::ReplaceTarget && fs::is_symlink(target_, ec)) {
    // Replace what the link points at, not the link.
    fs::path resolved = fs::canonical(target_, ec);
    if (!ec) target_ = resolved;
  }
  struct stat old {};
  const int found = existing == TPxExisting::ReplaceTarget ? ::stat(target_.c_str(), &old) : ::lstat(target_.c_str(), &old);
  if (found == 0) {
    if (S_ISDIR(old.st_mode)) CreateFailed(name, EISDIR);
    if (existing == TPxExisting::Keep) CreateFailed(name, EEXIST);
    replacing_ = true;
    if (S_ISREG(old.st_mode)) replacedMode_ = old.st_mode & 07777;
  }
  folder_ = target_.has_parent_path() ? target_.parent_path() : fs::path(".");

  int fd = OpenUnnamed(folder_);
  if (fd == -2) CreateFailed(name, errno);
  unnamed_ = fd >= 0;
  if (unnamed_) {
    ::flock(fd, LOCK_EX);  // held while the file is briefly named in Commit
  } else {
    RemoveStalePartialFiles(folder_, {target_.filename().string()});
    for (int attempt = 0; fd < 0; ++attempt) {
      partial_ = PartialName(folder_, target_);
      fd = ::open(partial_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        const int err = errno;
        if (err != EEXIST || attempt > 16) CreateFailed(name, err);
        continue;
      }
      // The lock tells a cleaner of stale partial files that this one is alive; one that
      // took it between our open and our lock has unlinked the file, so start again.
      struct stat st {};
      if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  try {
    stream_ = std::make_unique<TPxFileStream>(fd, fs::path(name));
  } catch (...) {
    ::close(fd);
    if (!partial_.empty()) ::unlink(partial_.c_str());
    throw;
  }
}

TPxAtomicFile::~TPxAtomicFile() {
  if (!committed_ && !partial_.empty()) ::unlink(partial_.c_str());
}

void TPxAtomicFile::Commit() {
  stream_->Flush();
  if (replacing_) {
    // Keep the replaced file's permissions, and make the data durable before the rename
    // makes the old contents unreachable.
    if (replacedMode_) ::fchmod(stream_->Handle(), replacedMode_);
    stream_->Sync();
  }
  LinkIn();
  committed_ = true;
  stream_->Close();
}

void TPxAtomicFile::LinkIn() {
  const int fd = stream_->Handle();
  if (unnamed_) {
    const std::string proc = ProcPath(fd);
    if (existing_ == TPxExisting::Keep) {
      // A link never replaces an entry: a file that appeared meanwhile stays.
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0)
        CreateFailed(target_.string(), errno);
      return;
    }
    // Linux cannot link over an entry: name the file, then rename it over the target.
    for (int attempt = 0;; ++attempt) {
      partial_ = PartialName(folder_, target_);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, partial_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      const int err = errno;
      partial_.clear();
      if (err != EEXIST || attempt > 16) CreateFailed(target_.string(), err);
    }
  }
  if (existing_ == TPxExisting::Keep) {
    if (::renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      const int err = errno;
      if (err != EINVAL && err != ENOSYS) CreateFailed(target_.string(), err);
      // A file system without no-replace renames: a hard link does not replace either.
      if (::link(partial_.c_str(), target_.c_str()) != 0) CreateFailed(target_.string(), errno);
      ::unlink(partial_.c_str());
    }
    partial_.clear();
    return;
  }
  if (::rename(partial_.c_str(), target_.c_str()) != 0)
    throw TPxWriteError(std::string("cannot replace the file: ") + std::strerror(errno));
  partial_.clear();
}

bool WriteFileAtomically(const std::string& name, const std::function<bool(TPxStream&)>& write, std::string& error,
                         TPxExisting existing) {
  error.clear();
  TPxAtomicFile file(name, existing);
  try {
    if (!write(file.Stream())) return false;
    file.Commit();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

void UseUnnamedFiles(bool use) { useUnnamed = use; }

void RemoveStalePartialFiles(const fs::path& folder, const std::vector<std::string>& names) {
  if (names.empty()) return;
  const std::set<std::string, std::less<>> wanted(names.begin(), names.end());
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view entry(e->d_name);
    const std::string_view owner = PartialOwner(entry);
    if (owner.empty() || !wanted.contains(owner)) continue;
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A save in progress holds its lock; a killed one released it with its process.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

}  // namespace px
