#pragma once
// The user's decode limits (how large a picture may be decoded), kept in the registry
// store and applied at start-up by the program and the command-line tool.

#include <string_view>

#include "codecs/io/limits.h"
#include "platform/registry/registry_store.h"

namespace px::shell {

// Values "MaxMegapixels" and "MaxMemoryMB"; missing, non-numeric or non-positive values
// give the defaults (268 megapixels, 2048 MiB).
inline constexpr std::string_view kDecodeLimitsKey = "Software\\Pictoralynx\\Limits";

TPxDecodeLimits LoadDecodeLimits(reg::TRegistryStore& store);
bool SaveDecodeLimits(const TPxDecodeLimits& limits, reg::TRegistryStore& store);

}  // namespace px::shell
