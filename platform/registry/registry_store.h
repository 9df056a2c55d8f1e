#pragma once
// The program's registry: hives of keys and typed values, kept in a text file.
//
// Key and value names compare without regard to letter case (Unicode simple case
// mapping) and keep the spelling they were created with. Key paths are written with
// backslashes ("Software\Pictoralynx\Preferences"); leading, trailing and doubled
// backslashes are ignored. The value name "" is the key's default value.
//
// Changes live in memory until Flush(), which replaces the file atomically. Callers
// that write flush when their batch of writes is done; the process-wide store also
// flushes when the process ends normally. File format: docs/modules/registry.md.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace px::reg {

enum class THive {
  CurrentUser,   // the user's file, read/write
  LocalMachine,  // read-only file beside the executable; missing = empty
  ClassesRoot,   // the per-user classes: CurrentUser\Software\Classes
};

enum class TValueType : uint8_t { String, Dword, Binary };

struct TRegValue {
  TValueType type = TValueType::String;
  std::string text;             // String: UTF-8
  uint32_t dword = 0;           // Dword
  std::vector<uint8_t> binary;  // Binary

  static TRegValue String(std::string s);
  static TRegValue Dword(uint32_t v);
  static TRegValue Binary(std::vector<uint8_t> bytes);
  bool operator==(const TRegValue&) const = default;
};

// Thrown when a value is read as a type it does not have (a DWORD read as a string).
class TRegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistryStore {
 public:
  // `userFile` holds the current-user hive (created on the first Flush);
  // `machineFile` the read-only local-machine hive (may be empty or missing).
  explicit TRegistryStore(std::filesystem::path userFile, std::filesystem::path machineFile = {});
  ~TRegistryStore();
  TRegistryStore(const TRegistryStore&) = delete;
  TRegistryStore& operator=(const TRegistryStore&) = delete;

  // $PICTORALYNX_CONFIG_DIR, else $XDG_CONFIG_HOME/Pictoralynx, else ~/.config/Pictoralynx.
  static std::filesystem::path DefaultUserFolder();
  static std::filesystem::path DefaultUserFile();     // DefaultUserFolder()/registry.reg
  static std::filesystem::path DefaultMachineFile();  // <executable folder>/machine.reg

  bool KeyExists(THive hive, std::string_view key) const;
  // Creates the key and its parents. False for the read-only hive or a name holding
  // control characters.
  bool CreateKey(THive hive, std::string_view key);
  // Removes the key with everything below it. False when it does not exist or is a hive root.
  bool DeleteKey(THive hive, std::string_view key);
  // Sub-keys sorted without regard to case; values in the order they were created.
  std::vector<std::string> SubKeyNames(THive hive, std::string_view key) const;
  std::vector<std::string> ValueNames(THive hive, std::string_view key) const;

  std::optional<TRegValue> GetValue(THive hive, std::string_view key, std::string_view name) const;
  // Creates the key when needed. An existing value keeps its name's spelling and position.
  bool SetValue(THive hive, std::string_view key, std::string_view name, TRegValue value);
  bool DeleteValue(THive hive, std::string_view key, std::string_view name);

  // Writes the current-user hive if it changed (temporary file, fsync, rename).
  // A file that loaded with unreadable lines is first copied to "<file>.bad" once.
  bool Flush();
  // Drops unsaved changes and reads both files again.
  void Reload();
  bool Dirty() const;
  // Lines of the user file that could not be read at the last load.
  int RejectedLines() const;
  // Makes the "<file>.bad" copy of a file that loaded with unreadable lines now rather
  // than at the first flush, so the user can be told where it is. Its name; empty when
  // the file read cleanly or the copy failed.
  std::filesystem::path KeepUnreadableCopy();
  const std::filesystem::path& UserFile() const { return userFile_; }

  struct TNode;

 private:
  TNode* Find(THive hive, std::string_view key) const;
  TNode* Make(THive hive, std::string_view key);
  bool CopyUnreadable();  // under the lock

  std::filesystem::path userFile_, machineFile_;
  std::unique_ptr<TNode> user_, machine_;
  mutable std::recursive_mutex mutex_;
  bool dirty_ = false;
  bool badCopied_ = false;
  int rejected_ = 0;
};

// The store the whole program shares, opened from the default locations on first use.
TRegistryStore& UserRegistry();

// Serialisation, exposed for tests and tools.
struct TRegParseResult {
  int rejectedLines = 0;
};
// Reads a hive file's text into `root` for the hive named `hiveName`
// ("HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE"); sections of other hives are rejected.
TRegParseResult ParseRegText(std::string_view text, std::string_view hiveName, TRegistryStore::TNode& root);
std::string FormatRegText(const TRegistryStore::TNode& root, std::string_view hiveName);

}  // namespace px::reg
