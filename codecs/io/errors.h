#pragma once
#include <stdexcept>
#include <string>

namespace px {

// A file could not be opened or created; code() is the errno of the failing call, taken
// there (anything run after it, the exception's own allocation included, may change errno).
class EFileError : public std::runtime_error {
 public:
  explicit EFileError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// A file could not be opened for reading: "Cannot open file "%s". %s".
class EFOpenError : public EFileError {
 public:
  using EFileError::EFileError;
};

// A file could not be created for writing: "Cannot create file "%s". %s".
class EFCreateError : public EFileError {
 public:
  using EFileError::EFileError;
};

// Input ended early or contradicts itself. Thrown by the checked readers and caught by
// the dispatcher, which turns it into Aborting; codecs never let it reach a caller.
class TPxDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write to a stream failed (disk full, closed pipe).
class TPxWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace px
