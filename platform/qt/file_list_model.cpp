/*
 * Lists the image files of one folder as a four-column Qt model (name, size, type, modified) and
 * keeps that list current. A listing runs on a one-thread pool. The worker merges each sorted
 * batch into its running list and posts a full copy to the interface thread, which swaps it in
 * whole. job_ names the current listing, so rows from a cancelled or replaced one are dropped.
 * Folder watch changes are queued, gathered by a short timer and applied row by row once no
 * listing runs; too many at once start a new listing.
 */
#include "platform/qt/file_list_model.h"

#include <algorithm>
#include <mutex>

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStyle>

#include "codecs/io/format_registry.h"
#include "platform/qt/worker_priority.h"

namespace px::platform {

namespace {
// The browser's filter (".mrw" appears twice in the classic list; a set needs it once).
constexpr const char* kFilter[] = {"tif", "tiff", "fax", "g3n", "g3f", "gif", "jpg", "jpeg", "jpe", "pcx", "bmp",
                                   "dib", "rle", "ico", "cur", "png", "wmf", "emf", "tga", "targa", "vda", "icb",
                                   "vst", "pix", "pxm", "ppm", "pgm", "pbm", "wbmp", "jp2", "j2k", "jpc", "j2c",
                                   "dcx", "crw", "cr2", "nef", "raw", "pef", "raf", "x3f", "bay", "orf", "mrw",
                                   "srf", "psd"};

// More changes than this at once (a large copy or delete) cost less as one new listing.
constexpr size_t kMaxSingleChanges = 256;

// Only the text after the last dot counts, lower-cased: "Photo.TAR.JPG" tests "jpg", and a name
// without a dot never matches.
bool MatchesExtension(const QSet<QString>& extensions, const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && extensions.contains(fileName.mid(dot + 1).toLower());
}
}  // namespace

// One listing run: cancel is set on the interface thread and read by the worker, and order is the
// sort the worker used, compared again in TakeRows.
struct TFileListModel::TJob {
  std::atomic<bool> cancel{false};
  bool incremental = true;
  TSortOrder order;
};

TFileListModel::TFileListModel(QObject* parent) : QAbstractListModel(parent) {
  // With one thread, a new listing runs only after the cancelled one has returned.
  pool_.setMaxThreadCount(1);
  changeTimer_.setSingleShot(true);
  // Events of one save or copy come in several reads; they are applied together.
  changeTimer_.setInterval(30);
  connect(&changeTimer_, &QTimer::timeout, this, [this] { ApplyChanges(); });
  connect(&watch_, &TFolderWatch::changed, this, [this](const std::vector<TFolderChange>& c) { QueueChanges(c); });
  connect(&watch_, &TFolderWatch::lost, this, [this] { Refresh(); });
}

TFileListModel::~TFileListModel() {
  if (job_) job_->cancel = true;
  // Waiting here keeps a worker from running on after the model's members are destroyed.
  pool_.waitForDone();
}

QSet<QString> TFileListModel::ImageExtensions() {
  // Plug-ins may register after the first call: the set follows the registry's rows.
  static std::mutex mutex;
  static QSet<QString> set;
  static size_t rowsSeen = 0;
  static int readableSeen = -1;
  // The cached set and its counters are shared by every caller and read or rebuilt only under this
  // lock.
  const std::lock_guard<std::mutex> lock(mutex);
  const TPxFormatRegistry& registry = FormatRegistry();
  const int readable = static_cast<int>(std::count_if(registry.Rows().begin(), registry.Rows().end(),
                                                      [&](const TPxFileFormatInfo& r) { return registry.CanRead(r); }));
  // A rebuild happens when the row count or the number of readable rows changes, e.g. a reader
  // becoming available for an existing row.
  if (registry.Rows().size() != rowsSeen || readable != readableSeen) {
    QSet<QString> s;
    // The fixed list is always included, so its extensions match even without a registered reader.
    for (const char* e : kFilter) s.insert(QString::fromLatin1(e));
    for (const TPxFileFormatInfo& row : registry.Rows()) {
      if (!registry.CanRead(row)) continue;
      // Each row's list is lower-cased, split on ';' and trimmed: "JPG; Jpeg" gives "jpg" and
      // "jpeg".
      for (const QString& e :
           QString::fromStdString(row.Extensions).toLower().split(QLatin1Char(';'), Qt::SkipEmptyParts))
        s.insert(e.trimmed());
    }
    set = std::move(s);
    rowsSeen = registry.Rows().size();
    readableSeen = readable;
  }
  // A copy is returned, so callers use it without holding the lock.
  return set;
}

bool TFileListModel::MatchesFilter(const QString& fileName) { return MatchesExtension(ImageExtensions(), fileName); }

void TFileListModel::SetFolder(const QString& folder) {
  folder_ = folder;
  changes_.clear();
  changeTimer_.stop();
  // A folder that is empty or not a directory is watched as an empty path.
  watch_.Watch(!folder_.isEmpty() && QFileInfo(folder_).isDir() ? folder_ : QString());
  beginResetModel();
  entries_.clear();
  endResetModel();
  // folderChanged goes out only when this listing's last batch arrives.
  folderChangePending_ = true;
  StartListing(true);
}

void TFileListModel::Refresh() { StartListing(false); }

void TFileListModel::StartListing(bool incremental) {
  if (job_) {
    job_->cancel = true;
    // A relisting that replaces an unfinished first listing still fills the list whole.
    incremental = incremental || job_->incremental;
  }
  auto job = std::make_shared<TJob>();
  job->incremental = incremental;
  // The order is copied into the job so that TakeRows can tell if the sort changed meanwhile.
  job->order = order_;
  job_ = job;
  // Through the QPointer a queued call finds the model gone and does nothing.
  QPointer<TFileListModel> self(this);
  const QString folder = folder_;
  // The extensions are copied here, so the worker never touches the model itself.
  const QSet<QString> extensions = ImageExtensions();
  pool_.start([self, job, folder, extensions] {
    // Below the decodes: the picture the user waits for comes before the rest of the list.
    LowerThisThreadPriority();
    // The worker keeps the rows so far and merges each batch in itself: the interface
    // thread only swaps the rows in.
    std::vector<TFolderEntry> all;
    ListFolder(
        folder, [&extensions](const QString& name) { return MatchesExtension(extensions, name); }, job->order,
        job->cancel, [&](std::vector<TFolderEntry>&& batch, bool last) {
          // std::merge keeps `all` sorted only if each batch arrives sorted in the same order.
          std::vector<TFolderEntry> merged;
          merged.reserve(all.size() + batch.size());
          std::merge(std::make_move_iterator(all.begin()), std::make_move_iterator(all.end()),
                     std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()),
                     std::back_inserter(merged),
                     [order = job->order](const TFolderEntry& a, const TFolderEntry& b) { return EntryBefore(a, b, order); });
          all = std::move(merged);
          // A refresh replaces the rows at once: the view keeps its place.
          if (!job->incremental && !last) return;
          // Each post carries a copy of all rows so far, while the worker keeps its own list for
          // the next merge.
          QMetaObject::invokeMethod(
              self.data(), [self, job, rows = all, last]() mutable {
                if (self) self->TakeRows(job, std::move(rows), last);
              },
              Qt::QueuedConnection);
        });
  });
}

void TFileListModel::HoldBatches(bool hold) {
  held_ = hold;
  // Releasing applies only the latest kept batch.
  if (hold || !heldJob_) return;
  // The latest rows stand for everything that arrived meanwhile.
  const std::shared_ptr<TJob> job = std::move(heldJob_);
  TakeRows(job, std::move(heldRows_), heldLast_);
  // heldRows_ has been moved from; clearing it leaves it empty for the next hold.
  heldRows_.clear();
}

void TFileListModel::TakeRows(const std::shared_ptr<TJob>& job, std::vector<TFolderEntry> rows, bool last) {
  // Rows from a replaced or cancelled job are dropped, including posts queued before the cancel.
  if (job != job_ || job->cancel) return;
  if (held_) {
    heldJob_ = job;
    heldRows_ = std::move(rows);
    heldLast_ = last;
    return;
  }
  if (job->order != order_) SortEntries(rows, order_);  // the order changed while listing
  Replace(std::move(rows));
  // A partial batch keeps job_ set, so queued changes wait for the end of the listing.
  if (!last) {
    emit partListed();
    return;
  }
  // With job_ cleared, QueueChanges and ApplyChanges treat the folder as listed.
  job_.reset();
  // Changes reported while listing: what the listing already saw is skipped as they apply.
  if (!changes_.empty()) changeTimer_.start(0);
  emit listFilled();
  if (folderChangePending_) {
    folderChangePending_ = false;
    emit folderChanged();
  }
}

void TFileListModel::Replace(std::vector<TFolderEntry> entries) {
  // aboutToRefill is emitted while the old rows are still in place.
  emit aboutToRefill();
  beginResetModel();
  entries_ = std::move(entries);
  endResetModel();
}

void TFileListModel::QueueChanges(const std::vector<TFolderChange>& changes) {
  changes_.insert(changes_.end(), changes.begin(), changes.end());
  // Past 256 queued changes the queue is dropped for one full relisting, e.g. 300 events from one
  // large copy give a single Refresh.
  if (changes_.size() > kMaxSingleChanges) {
    changes_.clear();
    changeTimer_.stop();
    Refresh();
    return;
  }
  // Restarting the single-shot timer pushes it back, so a burst is applied once, 30 ms after its
  // last read; during a listing the timer is left off.
  if (!job_) changeTimer_.start();
}

void TFileListModel::ApplyChanges() {
  if (job_) return;  // applied after the listing
  std::vector<TFolderChange> changes;
  changes.swap(changes_);
  QStringList added, removed, rewritten;
  bool announced = false;
  // aboutToApplyChanges goes out at most once, just before the first row actually changes.
  auto announce = [&] {
    if (!announced) emit aboutToApplyChanges();
    announced = true;
  };
  auto removeRow = [&](int row) {
    announce();
    beginRemoveRows({}, row, row);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
  };
  auto insert = [&](TFolderEntry entry) {
    announce();
    const int row = static_cast<int>(InsertPosition(entries_, entry, order_));
    beginInsertRows({}, row, row);
    entries_.insert(entries_.begin() + row, std::move(entry));
    endInsertRows();
  };
  for (const TFolderChange& change : changes) {
    // Changes to names outside the filter are ignored.
    if (!MatchesFilter(change.name)) continue;
    const int row = RowOfName(change.name);
    TFolderEntry entry;
    // Each change is checked against what StatEntry finds on disk now.
    const bool present = StatEntry(folder_, change.name, entry);
    if (change.kind == TFolderChange::TKind::Removed || !present) {
      // A name removed and created again in one burst is judged by what is there now.
      if (present || row < 0) continue;
      removeRow(row);
      removed << change.name;
    } else if (row < 0) {
      insert(std::move(entry));
      added << change.name;
    } else {
      TFolderEntry& old = entries_[static_cast<size_t>(row)];
      // The same size and time mean nothing the list shows has changed, so no signal is sent.
      if (old.size == entry.size && old.modified == entry.modified) continue;
      // Under size or date sorting the new values can move the row, so it is taken out and
      // inserted at its sorted place; otherwise it is updated where it is.
      if (order_.key == TSortKey::Size || order_.key == TSortKey::Date) {
        removeRow(row);
        insert(std::move(entry));
      } else {
        old = std::move(entry);
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
      }
      rewritten << change.name;
    }
  }
  // Signal order: changesApplied, then the removed, added and rewritten name lists.
  if (announced) emit changesApplied();
  if (!removed.isEmpty()) emit filesRemoved(removed);
  if (!added.isEmpty()) emit filesAdded(added);
  if (!rewritten.isEmpty()) emit filesRewritten(rewritten);
}

void TFileListModel::SetSortOrder(TSortOrder order) {
  if (order == order_) return;
  order_ = order;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes such as the selection are remembered by file name before sorting and mapped
  // to the new rows afterwards.
  const QModelIndexList before = persistentIndexList();
  QStringList names;
  for (const QModelIndex& i : before) names << Name(i.row());
  SortEntries(entries_, order_);
  QHash<QString, int> rows;
  if (!before.isEmpty())
    for (int r = 0; r < Count(); ++r) rows.insert(entries_[static_cast<size_t>(r)].name, r);
  QModelIndexList after;
  // A name not found maps to row -1, which gives an invalid index.
  for (int k = 0; k < before.size(); ++k) after << index(rows.value(names[k], -1), before[k].column());
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  emit sortOrderChanged();
}

void TFileListModel::sort(int column, Qt::SortOrder order) {
  // Columns outside 0 to 3 are ignored; the column number is cast directly to TSortKey.
  if (column < 0 || column > 3) return;
  SetSortOrder({static_cast<TSortKey>(column), order == Qt::DescendingOrder});
}

QString TFileListModel::Name(int row) const { return row >= 0 && row < Count() ? entries_[static_cast<size_t>(row)].name : QString(); }

const TFolderEntry* TFileListModel::Entry(int row) const {
  return row >= 0 && row < Count() ? &entries_[static_cast<size_t>(row)] : nullptr;
}

QString TFileListModel::Path(int row) const {
  if (row < 0 || row >= Count()) return {};
  const QString& name = entries_[static_cast<size_t>(row)].name;
  // No second slash is added: "/a/" and "b.png" give "/a/b.png".
  return folder_.endsWith(QLatin1Char('/')) ? folder_ + name : folder_ + QLatin1Char('/') + name;
}

// A linear search on the exact, case-sensitive name.
int TFileListModel::RowOfName(const QString& name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return static_cast<int>(i);
  return -1;
}

// A flat list: no index has child rows.
int TFileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }
int TFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row >= Count()) return {};
  if (role == Qt::DecorationRole && index.column() == 0) {
    // The icon is made on the first call and shared by every row.
    static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return icon;
  }
  if (role == Qt::ToolTipRole) return Path(row);
  if (role == Qt::TextAlignmentRole && index.column() == 1) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  const TFolderEntry& e = entries_[static_cast<size_t>(row)];
  switch (index.column()) {
    case 0: return e.name;
    case 1: return QLocale().formattedDataSize(e.size);
    case 2: return TypeOf(e.name);
    // Column 3 shows the modification time, stored as milliseconds since the epoch, in the
    // locale's short format.
    default: return QLocale().toString(QDateTime::fromMSecsSinceEpoch(e.modified), QLocale::ShortFormat);
  }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section >= 0 && section < headings_.size() ? headings_[section] : QVariant();
}

bool TFileListModel::setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role) {
  // Only existing horizontal sections can be renamed, and only with the edit or display role.
  if (o != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 || section >= headings_.size())
    return false;
  headings_[section] = value.toString();
  emit headerDataChanged(o, section, section);
  return true;
}

}  // namespace px::platform
