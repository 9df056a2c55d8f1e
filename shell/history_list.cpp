/*
 * Stores string lists as numbered text values under a current-user registry key, and keeps the
 * copy/move destinations most recent first. A registry failure leaves callers with a shorter list
 * or an unchanged store rather than an exception.
 */
#include "shell/history_list.h"

#include <algorithm>
#include <filesystem>

#include "platform/registry/reg_key.h"
#include "shell/ascii_text.h"
#include "shell/settings.h"

namespace px::shell {

using reg::THive;
using reg::TRegKey;

std::vector<std::string> LoadHistoryList(reg::TRegistryStore& store, std::string_view keyPath) {
  std::vector<std::string> entries;
  try {
    TRegKey key(store, THive::CurrentUser, std::string(keyPath));
    for (const auto& name : key.ValueNames()) {
      // The inner try skips one unreadable value without losing the values after it.
      try {
        std::string entry = key.ReadString(name);
        if (!entry.empty()) entries.push_back(std::move(entry));
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return entries;
}

void SaveHistoryList(reg::TRegistryStore& store, std::string_view keyPath, std::string_view prefix,
                     const std::vector<std::string>& entries) {
  try {
    // Deleting the key first means that saving 3 entries after 5 leaves no stale prefix3 and
    // prefix4 behind.
    store.DeleteKey(THive::CurrentUser, keyPath);
    TRegKey key(store, THive::CurrentUser, std::string(keyPath), true);
    for (size_t i = 0; i < entries.size(); ++i) key.WriteString(std::string(prefix) + std::to_string(i), entries[i]);
    store.Flush();
  } catch (const std::exception&) {
  }
}

std::vector<std::string> LoadCopyMoveHistory(reg::TRegistryStore& store) {
  return LoadHistoryList(store, kCopyMoveHistoryKey);
}

void SaveCopyMoveHistory(reg::TRegistryStore& store, const std::vector<std::string>& folders) {
  SaveHistoryList(store, kCopyMoveHistoryKey, "CMHistory", folders);
}

void PromoteCopyMoveDestination(std::vector<std::string>& folders, const std::string& folder) {
  const auto same = [&](const std::string& entry) {
    if (entry == folder) return true;
    std::error_code ec;
    // equivalent is consulted only for names that differ just in ASCII case. Its error_code form
    // returns false for a folder that cannot be checked, for example a missing one.
    return EqualsNoCaseAscii(entry, folder) && std::filesystem::equivalent(entry, folder, ec);
  };
  const auto it = std::find_if(folders.begin(), folders.end(), same);
  // An existing entry keeps its stored spelling rather than taking the spelling of `folder`.
  const std::string entry = it == folders.end() ? folder : *it;
  if (it != folders.end()) folders.erase(it);
  // For example, promoting "B" in ["A", "B", "C"] gives ["B", "A", "C"].
  folders.insert(folders.begin(), entry);
}

}  // namespace px::shell
