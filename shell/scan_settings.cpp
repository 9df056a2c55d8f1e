/*
 * Loads and saves the scanner source, mode and resolution under kScanKey. Each loaded value is
 * checked, and an exception silently ends the load or save, keeping the values read so far.
 */
#include "shell/scan_settings.h"

#include "platform/registry/reg_key.h"

namespace px::shell {

TScanSettings LoadScanSettings(reg::TRegistryStore& store) {
  TScanSettings s;
  try {
    const reg::TRegKey key(store, reg::THive::CurrentUser, std::string(kScanKey));
    if (!key.IsOpen()) return s;
    s.source = key.ReadString("Source");
    const std::string mode = key.ReadString("Mode");
    // Any other mode text keeps the default "Color".
    if (mode == "Color" || mode == "Gray" || mode == "Lineart") s.mode = mode;
    const int dpi = key.ReadInteger("Resolution", s.resolution);
    // For example, 10000 or 0 keeps the default 300.
    if (dpi >= 25 && dpi <= 4800) s.resolution = dpi;
  } catch (const std::exception&) {
  }
  return s;
}

void SaveScanSettings(reg::TRegistryStore& store, const TScanSettings& settings) {
  try {
    reg::TRegKey key(store, reg::THive::CurrentUser, std::string(kScanKey), true);
    key.WriteString("Source", settings.source);
    key.WriteString("Mode", settings.mode);
    key.WriteInteger("Resolution", settings.resolution);
    store.Flush();
  } catch (const std::exception&) {
  }
}

}  // namespace px::shell
