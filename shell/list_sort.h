#pragma once
// The order of the browser's file list (the Details column and its direction), kept in
// the registry store apart from the preferences, so that a bad value here costs only the
// order.

#include <string_view>

#include "platform/registry/registry_store.h"

namespace px::shell {

// Values "Column" (0 name, 1 size, 2 type, 3 date) and "Descending" (0 or 1); missing or
// unreadable values give name order, ascending.
inline constexpr std::string_view kListSortKey = "Software\\Pictoralynx\\ListSort";

struct TListSort {
  int column = 0;
  bool descending = false;
};

TListSort LoadListSort(reg::TRegistryStore& store);
bool SaveListSort(const TListSort& sort, reg::TRegistryStore& store);

}  // namespace px::shell
