/*
 * Keeps named presets as subkeys of kPresetsKey in the current user's hive, each with the text
 * values Steps, Format and Extension. Every entry point checks the name with IsValidPresetName
 * before touching the store. Lookups walk the stored names and match them without regard to letter
 * case. LoadPreset returns the stored spelling, and SavePreset and DeletePreset go through it to
 * reach the key as it is actually spelt.
 */
#include "conversion/conversion_presets.h"

#include <algorithm>
#include <cctype>

#include "codecs/io/text.h"
#include "conversion/conversion_options.h"
#include "platform/registry/reg_key.h"

namespace px::conversion {

namespace {

std::string KeyOf(std::string_view name) { return std::string(kPresetsKey) + "\\" + std::string(name); }

std::string StringValue(const reg::TRegistryStore& store, const std::string& key, std::string_view name) {
  const auto value = store.GetValue(reg::THive::CurrentUser, key, name);
  // A value of another type than text reads as absent.
  return value && value->type == reg::TValueType::String ? value->text : std::string();
}

}  // namespace

bool IsValidPresetName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (name.find_first_not_of(' ') == std::string_view::npos) return false;
  // Bytes are compared unsigned, so bytes from 0x80 up, as in UTF-8 names, pass. Only those below
  // 0x20, DEL and the backslash (the key separator) are refused.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\\' || (static_cast<unsigned char>(c) < 0x20) || c == 0x7F; });
}

std::vector<std::string> PresetNames(const reg::TRegistryStore& store) {
  std::vector<std::string> names = store.SubKeyNames(reg::THive::CurrentUser, kPresetsKey);
  // Each comparison lowercases copies of both names, so "alpha" sorts before "Beta".
  auto folded = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
  return names;
}

std::optional<TConversionPreset> LoadPreset(const reg::TRegistryStore& store, std::string_view name) {
  if (!IsValidPresetName(name)) return std::nullopt;
  for (const std::string& stored : PresetNames(store)) {
    if (!EqualsNoCase(stored, name)) continue;
    // The key is built from the stored spelling, not the one asked for.
    const std::string key = KeyOf(stored);
    TConversionPreset preset{stored, StringValue(store, key, "Steps"), StringValue(store, key, "Format"),
                             StringValue(store, key, "Extension")};
    return preset;
  }
  return std::nullopt;
}

bool SavePreset(reg::TRegistryStore& store, const TConversionPreset& preset) {
  if (!IsValidPresetName(preset.name)) return false;
  // Its result is ignored, because no earlier preset is the usual case. Saving "Web" over "WEB"
  // leaves only "Web".
  DeletePreset(store, preset.name);  // a name in other letter case is the same preset
  const std::string key = KeyOf(preset.name);
  // Each write runs only after the one before it succeeded, and the store is flushed only when all
  // of them did.
  bool ok = store.CreateKey(reg::THive::CurrentUser, key);
  ok = ok && store.SetValue(reg::THive::CurrentUser, key, "Steps", reg::TRegValue::String(preset.steps));
  ok = ok && store.SetValue(reg::THive::CurrentUser, key, "Format", reg::TRegValue::String(preset.format));
  ok = ok && store.SetValue(reg::THive::CurrentUser, key, "Extension", reg::TRegValue::String(preset.extension));
  return ok && store.Flush();
}

bool DeletePreset(reg::TRegistryStore& store, std::string_view name) {
  const auto existing = LoadPreset(store, name);
  if (!existing) return false;
  return store.DeleteKey(reg::THive::CurrentUser, KeyOf(existing->name)) && store.Flush();
}

}  // namespace px::conversion
