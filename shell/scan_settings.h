#pragma once
// What Acquire scans with: the device chosen in Select Source, the colour mode and the
// resolution (key "Scan" of the program's settings key).

#include <string>

#include "platform/registry/registry_store.h"

namespace px::shell {

inline constexpr std::string_view kScanKey = "Software\\Pictoralynx\\Scan";

struct TScanSettings {
  std::string source;     // a SANE device name; empty: the first device there is
  std::string mode = "Color";  // SANE's "Color", "Gray" or "Lineart"
  int resolution = 300;   // dots per inch, 25..4800
};

// Missing or unusable values keep their defaults; read errors are ignored.
TScanSettings LoadScanSettings(reg::TRegistryStore& store);
// Errors are ignored, as with every other setting.
void SaveScanSettings(reg::TRegistryStore& store, const TScanSettings& settings);

}  // namespace px::shell
