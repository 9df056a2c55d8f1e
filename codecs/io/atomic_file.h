#pragma once
// A file that appears at its path only when it is complete. It is written unnamed
// (O_TMPFILE) where the file system allows, else under a hidden partial name beside the
// target, and moved into place in one step, so a failed or killed save never leaves a
// half-written file at the target nor harms an older one.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/io/stream.h"

namespace px {

// What a save does with an entry already at its path.
enum class TPxExisting {
  ReplaceTarget,  // replace the file; through a symbolic link, the file it points at
  ReplaceLink,    // replace the entry itself: a symbolic link is replaced, never written through
  Keep,           // never replace anything: the save fails with "File exists"
};

class TPxAtomicFile {
 public:
  // Throws EFCreateError with the reason when the file cannot be started, also when
  // `existing` is Keep and the path is taken.
  TPxAtomicFile(const std::string& target, TPxExisting existing);
  ~TPxAtomicFile();  // discards the data unless Commit succeeded
  TPxAtomicFile(const TPxAtomicFile&) = delete;
  TPxAtomicFile& operator=(const TPxAtomicFile&) = delete;

  TPxStream& Stream() { return *stream_; }
  // Makes the data durable when a file is replaced, then puts it in place. Throws
  // TPxWriteError or EFCreateError (with Keep: "File exists" when the path was taken
  // meanwhile); the target is then as it was.
  void Commit();

 private:
  void LinkIn();
  std::filesystem::path target_;
  std::filesystem::path folder_;
  std::filesystem::path partial_;  // the named partial file, when there is one
  TPxExisting existing_;
  bool replacing_ = false;
  unsigned replacedMode_ = 0;
  bool unnamed_ = false;
  bool committed_ = false;
  std::unique_ptr<TPxFileStream> stream_;
};

// Runs `write` on a new TPxAtomicFile for `name` and commits it when `write` returns true
// without throwing. On failure the target is as it was and `error` holds the reason (the
// exception's text, or empty when `write` returned false). Throws EFCreateError when the
// file cannot be started (`name` is a folder, or is taken and `existing` is Keep).
bool WriteFileAtomically(const std::string& name, const std::function<bool(TPxStream&)>& write, std::string& error,
                         TPxExisting existing = TPxExisting::ReplaceTarget);

// Whether new files start unnamed where the file system allows (the default). Off, they
// start under the partial name as on file systems without unnamed files (FAT, some network
// file systems); the tests run both ways.
void UseUnnamedFiles(bool use);

// Removes partial files that a killed save of one of `names` (file names in `folder`)
// left behind: hidden ".<name>.<8 letters or digits>.part" files of this user that no
// running save holds. Errors are ignored.
void RemoveStalePartialFiles(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace px
