#pragma once
#include <stdexcept>
#include <string>

namespace px {

// A file could not be opened for reading: "Cannot open file "%s". %s".
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be created for writing: "Cannot create file "%s". %s".
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
