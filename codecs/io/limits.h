#pragma once
// Plausibility bounds used before allocating from sizes a file header declares.

#include <cstdint>

namespace px {

// True when a decoder may allocate `bytesNeeded` for data of which `bytesAvailable`
// bytes exist, given the format's largest sensible expansion `ratio` (1 for raw data).
// Truncated files still decode what they hold; a tiny file cannot claim gigabytes.
inline bool PlausibleAllocation(uint64_t bytesNeeded, int64_t bytesAvailable, uint64_t ratio) {
  constexpr uint64_t kSlack = uint64_t{1} << 22;  // small images are always fine
  const uint64_t avail = bytesAvailable > 0 ? static_cast<uint64_t>(bytesAvailable) : 0;
  if (avail > (UINT64_MAX - kSlack) / (ratio ? ratio : 1)) return true;
  return bytesNeeded <= avail * (ratio ? ratio : 1) + kSlack;
}

}  // namespace px
