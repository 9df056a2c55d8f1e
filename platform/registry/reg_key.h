#pragma once
// One open key of a store, read and written the way the program stores its settings:
// text values, integers as decimal text, booleans as "1" / "0".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

namespace px::reg {

// Decimal integer with an optional sign and leading blanks; nullopt for anything else
// (empty, "abc", "12x", out of the int range).
std::optional<int> ParseDecimal(std::string_view text);

class TRegKey {
 public:
  // Opens `path` in `hive`; with `create` the key (and its parents) is made when missing.
  TRegKey(TRegistryStore& store, THive hive, std::string path, bool create = false);

  bool IsOpen() const { return open_; }
  const std::string& Path() const { return path_; }
  THive Hive() const { return hive_; }

  bool ValueExists(std::string_view name) const;
  std::optional<TValueType> ValueTypeOf(std::string_view name) const;

  // Reads throw TRegistryError when the value exists with another type than text.
  std::string ReadString(std::string_view name) const;  // "" when missing
  int ReadInteger(std::string_view name, int defaultValue) const;
  bool ReadBool(std::string_view name, bool defaultValue) const;  // integer != 0

  // Writes throw TRegistryError when the key is not open or cannot be written.
  void WriteString(std::string_view name, std::string_view text);
  void WriteInteger(std::string_view name, int value);
  void WriteBool(std::string_view name, bool value);
  void WriteDword(std::string_view name, uint32_t value);
  void WriteBinary(std::string_view name, std::vector<uint8_t> bytes);

  bool DeleteValue(std::string_view name);
  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubKeyNames() const;

 private:
  void Write(std::string_view name, TRegValue value);

  TRegistryStore& store_;
  THive hive_;
  std::string path_;
  bool open_ = false;
};

}  // namespace px::reg
