#pragma once
// Remembered lists of the dialogs: one text value per entry, named by a prefix and the
// entry's index ("URL0", "CMHistory0", ...), most recent first, no limit. Registry errors
// are ignored: a history is a convenience.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

namespace px::shell {

// Every non-empty text value of the section in stored order; unreadable values are skipped.
std::vector<std::string> LoadHistoryList(reg::TRegistryStore& store, std::string_view key);
// Replaces the section with `entries` as prefix0, prefix1, ... and flushes.
void SaveHistoryList(reg::TRegistryStore& store, std::string_view key, std::string_view prefix,
                     const std::vector<std::string>& entries);

// The copy/move dialog's destination folders (section "CMHistory").
std::vector<std::string> LoadCopyMoveHistory(reg::TRegistryStore& store);
void SaveCopyMoveHistory(reg::TRegistryStore& store, const std::vector<std::string>& folders);
// The entry for `folder` moves to the top, added when new. An entry differing only in
// letter case is the same entry when both name one folder (a case-insensitive file
// system); on a case-sensitive one they are two folders and both stay.
void PromoteCopyMoveDestination(std::vector<std::string>& folders, const std::string& folder);

}  // namespace px::shell
