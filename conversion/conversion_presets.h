#pragma once
// Named presets of a batch: the editing steps run on each image before it is saved, and
// optionally the target format and extension. Stored in the user's profile under
// "Conversion\Presets\<name>", shared by the conversion dialog and `convert --preset`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

namespace px::conversion {

inline constexpr std::string_view kPresetsKey = "Software\\Pictoralynx\\Conversion\\Presets";

struct TConversionPreset {
  std::string name;
  std::string steps;      // editing operations as text: "fit:2000,gamma:1.2,sharpen:40"
  std::string format;     // a target format's command-line name ("jpeg"); empty: not fixed
  std::string extension;  // one of that format's extensions; empty: its first
  friend bool operator==(const TConversionPreset&, const TConversionPreset&) = default;
};

// A name that can be stored: 1 to 64 characters, no backslash, no control characters,
// not only blanks.
bool IsValidPresetName(std::string_view name);

// Stored names, sorted without regard to letter case.
std::vector<std::string> PresetNames(const reg::TRegistryStore& store);
// Letter case of the name is ignored; nullopt when there is no such preset.
std::optional<TConversionPreset> LoadPreset(const reg::TRegistryStore& store, std::string_view name);
// Writes (replacing a preset of that name) and flushes the store. False for an invalid
// name or a store that could not be written.
bool SavePreset(reg::TRegistryStore& store, const TConversionPreset& preset);
bool DeletePreset(reg::TRegistryStore& store, std::string_view name);

}  // namespace px::conversion
