/*
 * Reads and writes the user's decode limits as two integers under one current-user registry key,
 * converting megapixels and MiB to pixel and byte counts and back.
 */
#include "shell/decode_limits.h"

#include <algorithm>
#include <string>

#include "platform/registry/reg_key.h"

namespace px::shell {

TPxDecodeLimits LoadDecodeLimits(reg::TRegistryStore& store) {
  TPxDecodeLimits limits;
  try {
    reg::TRegKey key(store, reg::THive::CurrentUser, std::string(kDecodeLimitsKey));
    const int megapixels = key.ReadInteger("MaxMegapixels", 0);
    const int megabytes = key.ReadInteger("MaxMemoryMB", 0);
    // The multiplication is done in 64 bits, so 5000 megapixels gives 5,000,000,000 pixels without
    // overflowing int.
    if (megapixels > 0) limits.maxPixels = static_cast<uint64_t>(megapixels) * 1000000;
    if (megabytes > 0) limits.maxBytes = static_cast<uint64_t>(megabytes) << 20;
  } catch (const reg::TRegistryError&) {
    // A value of another type counts as missing.
  }
  return limits;
}

bool SaveDecodeLimits(const TPxDecodeLimits& limits, reg::TRegistryStore& store) {
  try {
    reg::TRegKey key(store, reg::THive::CurrentUser, std::string(kDecodeLimitsKey), /*create=*/true);
    // Division truncates, so 2,500,000 pixels is saved as 2 and reloads as 2,000,000. Anything
    // under 1,000,000 pixels saves as 0, which loading treats as missing.
    key.WriteInteger("MaxMegapixels", static_cast<int>(std::min<uint64_t>(limits.maxPixels / 1000000, INT32_MAX)));
    key.WriteInteger("MaxMemoryMB", static_cast<int>(std::min<uint64_t>(limits.maxBytes >> 20, INT32_MAX)));
  } catch (const reg::TRegistryError&) {
    return false;
  }
  return store.Flush();
}

}  // namespace px::shell
