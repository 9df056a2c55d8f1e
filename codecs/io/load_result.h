#pragma once
// How a load ended: one value every caller tests, instead of exceptions, flags and
// error strings. The reason is a code so that each interface can word it in its own
// language; `detail` keeps the reader's or the system's own (English) words.

#include <string>

namespace px {

enum class TLoadStatus {
  Ok,
  Damaged,  // the file is damaged or truncated; the rows decoded before the fault are kept
  Failed,   // nothing to show
};

enum class TLoadReason {
  None,           // loaded completely
  NotFound,       // no such file
  NotAFile,       // a folder, a device, a pipe
  CannotOpen,     // it exists but cannot be read (permissions, I/O error)
  UnknownFormat,  // no reader recognises the content, nor reads it by its extension
  NoReader,       // the format is known but this build cannot read it
  BadData,        // damaged, truncated, or a variant the reader does not handle
  OutOfMemory,    // the image is larger than memory or the allocation limit allows
  NoSuchFrame,    // a page or frame past the last one was asked for
  Cancelled,      // the caller stopped the decode
};

struct TLoadResult {
  TLoadStatus status = TLoadStatus::Failed;
  TLoadReason reason = TLoadReason::None;
  int fileType = 0;    // the format the file was read as; 0 when none was found
  std::string detail;  // may be empty

  bool Ok() const { return status == TLoadStatus::Ok; }
  // There are pixels to show (complete or not).
  bool HasImage() const { return status != TLoadStatus::Failed; }

  static TLoadResult Failure(TLoadReason reason, int fileType = 0, std::string detail = {}) {
    return {TLoadStatus::Failed, reason, fileType, std::move(detail)};
  }
};

// One line of English for logs and the command line: the detail when there is one, else
// a fixed text for the reason.
std::string LoadResultText(const TLoadResult& result);

// Whether `name` is a regular file this process may read: None, or NotFound, NotAFile or
// CannotOpen with the system's words ("No such file or directory", "is a directory") in
// `detail`.
TLoadReason CheckSourceFile(const std::string& name, std::string& detail);

}  // namespace px
