/*
 * Replaces files by writing a uniquely named hidden temporary file beside the target and renaming
 * it over the target. Also reads whole files with a size limit.
 */
#include "platform/registry/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

namespace px::platform {

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A write interrupted by a signal is retried, and short writes loop over the rest.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t newFileMode) {
  std::error_code ec;
  // A bare file name uses the working directory.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  mode_t mode = newFileMode;
  struct stat st {};
  // A replaced file's permission bits carry over, including setuid, setgid and sticky.
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  std::string tempName = ".";
  tempName += path.filename().string();
  tempName += ".XXXXXX";
  const std::string pattern = (folder / tempName).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp fills in the XXXXXX in place, which is why a writable copy is needed. It creates the
  // file exclusively.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // close runs even after a failed write, and its own failure also fails the call.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  // The rename itself must reach the disk too.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  char buf[65536];
  // The condition also takes the last partial chunk, when read fails at end of file but gcount is
  // nonzero.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    // The limit is checked after each chunk, so at most maxBytes plus 64 KiB is held before giving
    // up.
    if (data.size() > maxBytes) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return data;
}

}  // namespace px::platform
