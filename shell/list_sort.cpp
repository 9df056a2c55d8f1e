/*
 * Reads and writes the file list's sort column and direction under kListSortKey. A failed read
 * keeps what was read before it and defaults for the rest; a save returns false when a write or
 * the flush fails.
 */
#include "shell/list_sort.h"

#include <string>

#include "platform/registry/reg_key.h"

namespace px::shell {

TListSort LoadListSort(reg::TRegistryStore& store) {
  TListSort sort;
  try {
    reg::TRegKey key(store, reg::THive::CurrentUser, std::string(kListSortKey));
    const int column = key.ReadInteger("Column", 0);
    // A column outside 0..3, such as 7, keeps name order.
    if (column >= 0 && column <= 3) sort.column = column;
    sort.descending = key.ReadInteger("Descending", 0) == 1;
  } catch (const reg::TRegistryError&) {
    // A value of another type counts as missing.
  }
  return sort;
}

bool SaveListSort(const TListSort& sort, reg::TRegistryStore& store) {
  try {
    reg::TRegKey key(store, reg::THive::CurrentUser, std::string(kListSortKey), /*create=*/true);
    key.WriteInteger("Column", sort.column);
    key.WriteInteger("Descending", sort.descending ? 1 : 0);
  } catch (const reg::TRegistryError&) {
    return false;
  }
  return store.Flush();
}

}  // namespace px::shell
