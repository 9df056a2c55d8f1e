/*
 * Keeps the user and machine hives as two node trees loaded from their text files. Each public
 * method that touches the trees or flags locks one recursive mutex, and Find, Make and
 * CopyUnreadable expect the caller to hold it. Writes reach only the user tree and set dirty_.
 * Flush clears dirty_ after writing the whole tree through FormatRegText and WriteFileAtomically,
 * and it first makes a .bad copy once if the user file loaded with rejected lines. UserRegistry
 * hands out one store that flushes from its static destructor.
 */
#include "platform/registry/registry_store.h"

#include <cstdlib>
#include <system_error>

#include "platform/registry/app_paths.h"
#include "platform/registry/atomic_file.h"
#include "platform/registry/reg_node.h"

namespace px::reg {

namespace {

constexpr std::string_view kUserHiveName = "HKEY_CURRENT_USER";
constexpr std::string_view kMachineHiveName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kClassesPath = "Software\\Classes";

}  // namespace

TRegValue TRegValue::String(std::string s) {
  TRegValue v;
  v.type = TValueType::String;
  v.text = std::move(s);
  return v;
}

TRegValue TRegValue::Dword(uint32_t d) {
  TRegValue v;
  v.type = TValueType::Dword;
  v.dword = d;
  return v;
}

TRegValue TRegValue::Binary(std::vector<uint8_t> bytes) {
  TRegValue v;
  v.type = TValueType::Binary;
  v.binary = std::move(bytes);
  return v;
}

TRegistryStore::TRegistryStore(std::filesystem::path userFile, std::filesystem::path machineFile)
    : userFile_(std::move(userFile)), machineFile_(std::move(machineFile)) {
  Reload();
}

TRegistryStore::~TRegistryStore() = default;

std::filesystem::path TRegistryStore::DefaultUserFolder() {
  // A variable that is set but empty is ignored.
  if (const char* dir = std::getenv("PICTORALYNX_CONFIG_DIR"); dir && *dir) return dir;
  return platform::XdgConfigHome() / "Pictoralynx";
}

std::filesystem::path TRegistryStore::DefaultUserFile() { return DefaultUserFolder() / "registry.reg"; }

std::filesystem::path TRegistryStore::DefaultMachineFile() {
  const auto folder = platform::DataFolder();
  // An empty data folder gives an empty path, which Reload skips, so the machine hive stays empty.
  return folder.empty() ? std::filesystem::path() : folder / "machine.reg";
}

// Both trees are reset first, so a missing user file starts an empty hive. Lines rejected from the
// machine file are not counted, because rejected_ concerns only the file that Flush overwrites.
void TRegistryStore::Reload() {
  std::lock_guard lock(mutex_);
  user_ = std::make_unique<TNode>();
  machine_ = std::make_unique<TNode>();
  dirty_ = false;
  badCopied_ = false;
  rejected_ = 0;
  std::error_code ec;
  if (auto text = platform::ReadWholeFile(userFile_))
    rejected_ = ParseRegText(*text, kUserHiveName, *user_).rejectedLines;
  else if (std::filesystem::exists(userFile_, ec))
    rejected_ = 1;  // there but unreadable: never replace it without a copy
  if (!machineFile_.empty())
    if (auto text = platform::ReadWholeFile(machineFile_)) ParseRegText(*text, kMachineHiveName, *machine_);
}

// ClassesRoot starts in the user tree and steps through Software\Classes first, so it yields null
// while that key is missing. An empty key yields the root node.
TRegistryStore::TNode* TRegistryStore::Find(THive hive, std::string_view key) const {
  TNode* node = hive == THive::LocalMachine ? machine_.get() : user_.get();
  if (hive == THive::ClassesRoot)
    for (auto part : SplitKeyPath(kClassesPath))
      if (node) node = node->Child(part);
  for (auto part : SplitKeyPath(key)) {
    if (!node) break;
    node = node->Child(part);
  }
  return node;
}

// Depth and every name are checked before anything is created, so a refused path leaves no partial
// keys behind. The depth limit counts only the parts of key, and ClassesRoot adds two more levels.
// dirty_ is set only when a node is really created, so creating an existing key triggers no
// rewrite.
TRegistryStore::TNode* TRegistryStore::Make(THive hive, std::string_view key) {
  if (hive == THive::LocalMachine) return nullptr;
  auto parts = SplitKeyPath(key);
  if (parts.size() > kMaxKeyDepth) return nullptr;
  for (auto part : parts)
    if (!ValidKeyName(part)) return nullptr;
  TNode* node = user_.get();
  bool created = false;
  auto step = [&](std::string_view part) {
    if (TNode* child = node->Child(part)) {
      node = child;
    } else {
      node = node->MakeChild(part);
      created = true;
    }
  };
  if (hive == THive::ClassesRoot)
    for (auto part : SplitKeyPath(kClassesPath)) step(part);
  for (auto part : parts) step(part);
  if (created) dirty_ = true;
  return node;
}

bool TRegistryStore::KeyExists(THive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  return Find(hive, key) != nullptr;
}

bool TRegistryStore::CreateKey(THive hive, std::string_view key) {
  std::lock_guard lock(mutex_);
  return Make(hive, key) != nullptr;
}

bool TRegistryStore::DeleteKey(THive hive, std::string_view key) {
  std::lock_guard lock(mutex_);
  if (hive == THive::LocalMachine) return false;
  auto parts = SplitKeyPath(key);
  if (parts.empty()) return false;
  const std::string_view last = parts.back();
  std::string parentPath;
  // The parent path is rebuilt: "A\B\C" gives "A\B\" with last "C". Erasing the map entry frees
  // the whole subtree through ~TNode.
  for (size_t i = 0; i + 1 < parts.size(); ++i) (parentPath += parts[i]) += '\\';
  TNode* parent = Find(hive, parentPath);
  if (!parent || !parent->children.erase(FoldName(last))) return false;
  dirty_ = true;
  return true;
}

std::vector<std::string> TRegistryStore::SubKeyNames(THive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (const TNode* node = Find(hive, key))
    for (const auto& [fold, child] : node->children) names.push_back(child->name);
  return names;
}

std::vector<std::string> TRegistryStore::ValueNames(THive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (const TNode* node = Find(hive, key))
    for (const auto& v : node->values) names.push_back(v.name);
  return names;
}

std::optional<TRegValue> TRegistryStore::GetValue(THive hive, std::string_view key, std::string_view name) const {
  std::lock_guard lock(mutex_);
  if (const TNode* node = Find(hive, key))
    if (const auto* v = node->FindValue(name)) return v->value;
  return std::nullopt;
}

bool TRegistryStore::SetValue(THive hive, std::string_view key, std::string_view name, TRegValue value) {
  std::lock_guard lock(mutex_);
  TNode* node = Make(hive, key);
  if (!node) return false;
  // Storing data equal to the current data leaves dirty_ alone, so saving unchanged settings
  // writes no file unless Make had to create the key.
  if (const auto* existing = node->FindValue(name); existing && existing->value == value) return true;
  node->SetValue(name, std::move(value));
  dirty_ = true;
  return true;
}

bool TRegistryStore::DeleteValue(THive hive, std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (hive == THive::LocalMachine) return false;
  TNode* node = Find(hive, key);
  if (!node || !node->DeleteValue(name)) return false;
  dirty_ = true;
  return true;
}

bool TRegistryStore::Flush() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return true;
  // Lines this store could not read would vanish with the rewrite; keep the old file once.
  if (!CopyUnreadable()) return false;
  // The file is written with permissions 0600.
  if (!platform::WriteFileAtomically(userFile_, FormatRegText(*user_, kUserHiveName), 0600)) return false;
  dirty_ = false;
  return true;
}

bool TRegistryStore::CopyUnreadable() {
  // badCopied_ is reset only by Reload, so one load makes at most one copy, whatever the number of
  // flushes. An older .bad file is overwritten.
  if (rejected_ == 0 || badCopied_) return true;
  std::error_code ec;
  std::filesystem::copy_file(userFile_, userFile_.string() + ".bad", std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec) return false;
  badCopied_ = true;
  return true;
}

std::filesystem::path TRegistryStore::KeepUnreadableCopy() {
  std::lock_guard lock(mutex_);
  if (rejected_ == 0 || !CopyUnreadable()) return {};
  return userFile_.string() + ".bad";
}

bool TRegistryStore::Dirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

int TRegistryStore::RejectedLines() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

namespace {

struct TFlushAtExit {
  // The store is built on the first call to UserRegistry. The destructor runs at normal exit, and
  // the result of its flush is ignored.
  TRegistryStore store{TRegistryStore::DefaultUserFile(), TRegistryStore::DefaultMachineFile()};
  ~TFlushAtExit() { store.Flush(); }
};

}  // namespace

TRegistryStore& UserRegistry() {
  static TFlushAtExit instance;
  return instance.store;
}

}  // namespace px::reg
