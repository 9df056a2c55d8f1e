#pragma once
// Option values shared by the command-line tool's commands.

#include <stdexcept>
#include <string>

namespace px {

// The value of --jobs: a positive number, else std::invalid_argument.
inline unsigned JobsArgument(const std::string& value) {
  int n = 0;
  try {
    n = std::stoi(value);
  } catch (...) {
  }
  if (n < 1) throw std::invalid_argument("--jobs needs a positive number");
  return static_cast<unsigned>(n);
}

}  // namespace px
