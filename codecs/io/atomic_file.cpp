#include "codecs/io/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "codecs/io/errors.h"

namespace px {

namespace fs = std::filesystem;

namespace {

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

bool WriteFileAtomically(const std::string& name, const std::function<bool(TPxStream&)>& write, std::string& error) {
  error.clear();
  fs::path target(name);
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    // Replace what the link points at, not the link.
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  if (fs::is_directory(target, ec))
    throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(EISDIR), EISDIR);
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

  fs::path temp;
  std::unique_ptr<TPxFileStream> file;
  for (int attempt = 0; !file; ++attempt) {
    temp = dir / ("." + target.filename().string() + "." + RandomSuffix() + ".part");
    try {
      file = std::make_unique<TPxFileStream>(temp, TPxFileStream::Mode::CreateNew);
    } catch (const EFCreateError& e) {
      if (e.code() != EEXIST || attempt > 16)
        throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(e.code()), e.code());
    }
  }
  bool ok = false;
  try {
    ok = write(*file);
    if (ok) {
      file->Flush();
      if (replacing) {
        // Keep the replaced file's permissions, and make the data durable before the
        // rename makes the old contents unreachable.
        ::fchmod(file->Handle(), old.st_mode & 07777);
        file->Sync();
      }
      file->Close();
    }
  } catch (const std::exception& e) {
    error = e.what();
    ok = false;
  }
  file.reset();
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    error = std::string("cannot replace the file: ") + std::strerror(err);
    ok = false;
  }
  if (!ok) fs::remove(temp, ec);
  return ok;
}

}  // namespace px
