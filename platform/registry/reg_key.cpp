/*
 * Adapts TRegistryStore to one key. The constructor resolves the key once and can create it. After
 * that, each read or write passes the hive and path to the store, which does its own locking.
 * Integers and booleans are kept as decimal text, so ReadInteger and ReadBool go through
 * ReadString and ParseDecimal. Dword and binary values can be written, but only ValueTypeOf can
 * tell them apart. When the key did not open, reads give empty results and writes throw.
 */
#include "platform/registry/reg_key.h"

#include <charconv>

namespace px::reg {

// from_chars accepts a leading '-' but not '+', so a '+' is stripped here, and "+-5" is refused
// rather than read as -5. Trailing blanks fail: " 42" gives 42 but "42 " gives nullopt, and an
// out-of-range number fails through ec.
std::optional<int> ParseDecimal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

TRegKey::TRegKey(TRegistryStore& store, THive hive, std::string path, bool create)
    : store_(store), hive_(hive), path_(std::move(path)) {
  // open_ is settled here and never rechecked.
  open_ = store_.KeyExists(hive_, path_) || (create && store_.CreateKey(hive_, path_));
}

bool TRegKey::ValueExists(std::string_view name) const {
  return open_ && store_.GetValue(hive_, path_, name).has_value();
}

std::optional<TValueType> TRegKey::ValueTypeOf(std::string_view name) const {
  if (!open_) return std::nullopt;
  auto v = store_.GetValue(hive_, path_, name);
  return v ? std::optional(v->type) : std::nullopt;
}

std::string TRegKey::ReadString(std::string_view name) const {
  if (!open_) return {};
  auto v = store_.GetValue(hive_, path_, name);
  if (!v) return {};
  if (v->type != TValueType::String)
    throw TRegistryError("Invalid data type for '" + std::string(name) + "'");
  return v->text;
}

// A missing value or text that does not parse gives defaultValue, so "abc" with default 5 gives 5.
// A value of another type still throws from ReadString.
int TRegKey::ReadInteger(std::string_view name, int defaultValue) const {
  return ParseDecimal(ReadString(name)).value_or(defaultValue);
}

// Any nonzero integer is true: "2" reads as true.
bool TRegKey::ReadBool(std::string_view name, bool defaultValue) const {
  return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

// SetValue returns false for local-machine keys, invalid names and paths that are too deep, and
// each of these surfaces here as the exception.
void TRegKey::Write(std::string_view name, TRegValue value) {
  if (!open_ || !store_.SetValue(hive_, path_, name, std::move(value)))
    throw TRegistryError("Failed to set data for '" + std::string(name) + "'");
}

void TRegKey::WriteString(std::string_view name, std::string_view text) { Write(name, TRegValue::String(std::string(text))); }
void TRegKey::WriteInteger(std::string_view name, int value) { WriteString(name, std::to_string(value)); }
void TRegKey::WriteBool(std::string_view name, bool value) { WriteString(name, value ? "1" : "0"); }
void TRegKey::WriteDword(std::string_view name, uint32_t value) { Write(name, TRegValue::Dword(value)); }
void TRegKey::WriteBinary(std::string_view name, std::vector<uint8_t> bytes) { Write(name, TRegValue::Binary(std::move(bytes))); }

bool TRegKey::DeleteValue(std::string_view name) { return open_ && store_.DeleteValue(hive_, path_, name); }

std::vector<std::string> TRegKey::ValueNames() const {
  return open_ ? store_.ValueNames(hive_, path_) : std::vector<std::string>{};
}

std::vector<std::string> TRegKey::SubKeyNames() const {
  return open_ ? store_.SubKeyNames(hive_, path_) : std::vector<std::string>{};
}

}  // namespace px::reg
