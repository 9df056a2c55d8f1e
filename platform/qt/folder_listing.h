#pragma once
// One folder's files as the browser lists them: entries with size and date, the orders
// they sort in, and the listing itself, which runs on a worker and hands its entries over
// in sorted batches so that a large folder fills in without holding the interface thread.

#include <atomic>
#include <functional>
#include <vector>

#include <QString>

namespace px::platform {

// File-manager order: case-insensitive, runs of digits by their value ("b9" < "b10").
int CompareNames(const QString& a, const QString& b);

struct TFolderEntry {
  QString name;
  qint64 size = 0;
  qint64 modified = 0;  // milliseconds since the epoch
};

// The Details columns, in their order.
enum class TSortKey { Name = 0, Size = 1, Type = 2, Date = 3 };

struct TSortOrder {
  TSortKey key = TSortKey::Name;
  bool descending = false;
  bool operator==(const TSortOrder&) const = default;
};

// A strict total order: equal keys fall back to the name order, then to the code units,
// so that a batch merged into a list lands exactly where a full sort would put it.
bool EntryBefore(const TFolderEntry& a, const TFolderEntry& b, TSortOrder order);
void SortEntries(std::vector<TFolderEntry>& entries, TSortOrder order);
// Where an entry goes in a sorted list.
size_t InsertPosition(const std::vector<TFolderEntry>& sorted, const TFolderEntry& entry, TSortOrder order);

// The extension in capitals, as the Type column shows it.
QString TypeOf(const QString& name);

// Size and date of `folder`/`name`; false unless it is a regular file (links followed).
bool StatEntry(const QString& folder, const QString& name, TFolderEntry& entry);

// Lists the regular files of `folder` whose names `accept` takes, handing them to `batch`
// sorted by `order`, a few hundred first and then in growing batches; `last` marks the
// final call, which always comes unless `cancel` was raised. An unreadable folder lists
// nothing. Runs on any thread.
using TBatchSink = std::function<void(std::vector<TFolderEntry>&& entries, bool last)>;
void ListFolder(const QString& folder, const std::function<bool(const QString&)>& accept, TSortOrder order,
                const std::atomic<bool>& cancel, const TBatchSink& batch);

}  // namespace px::platform
