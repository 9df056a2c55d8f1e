#pragma once
// Option values shared by the command-line tool's commands.

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <thread>

namespace px {

inline constexpr unsigned kMaxJobs = 256;

// The value of --jobs: a whole number from 1 to kMaxJobs, else std::invalid_argument.
inline unsigned JobsArgument(const std::string& v) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty() || n < 1 || n > kMaxJobs)
    throw std::invalid_argument("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) + ", got \"" + v +
                                "\"");
  return n;
}

// One job per processor, within the bounds --jobs takes.
inline unsigned DefaultJobs() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxJobs); }

}  // namespace px
