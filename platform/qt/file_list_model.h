#pragma once
// The file list: image files of one folder (by the browser's extension filter) with their
// size, type and date, in the chosen order (names in file-manager order by default). A
// folder is listed on a worker and fills in by batches; afterwards changes on disk are
// applied one by one as the folder watch reports them, without listing again.

#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include "platform/qt/folder_listing.h"
#include "platform/qt/folder_watch.h"

namespace px::platform {

class TFileListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TFileListModel(QObject* parent = nullptr);
  ~TFileListModel() override;

  // Extensions without the dot, lower case: the classic list plus every extension a
  // registered reader (built-in codec or plug-in) takes.
  static QSet<QString> ImageExtensions();
  static bool MatchesFilter(const QString& fileName);

  // Empties the list and lists `folder` on a worker: rows arrive in batches (each
  // announced by aboutToRefill and partListed), then listFilled and folderChanged. An
  // unreadable folder lists nothing.
  void SetFolder(const QString& folder);
  QString Folder() const { return folder_; }
  // Lists the same folder again and replaces the rows at once; emits aboutToRefill and
  // listFilled.
  void Refresh();
  bool Listing() const { return static_cast<bool>(job_); }
  // While held, arriving batches wait and then go in as one: the rows, the views' layout
  // and the selection are not redone while the window has better things to do.
  void HoldBatches(bool hold);
  // True from SetFolder until its folderChanged.
  bool FolderChangePending() const { return folderChangePending_; }

  TSortOrder SortOrder() const { return order_; }
  // Re-sorts the rows in place (persistent indexes, and so the selection, follow).
  void SetSortOrder(TSortOrder order);
  void sort(int column, Qt::SortOrder order) override;

  int Count() const { return static_cast<int>(entries_.size()); }
  QString Name(int row) const;
  QString Path(int row) const;
  const TFolderEntry* Entry(int row) const;
  int RowOfName(const QString& name) const;  // -1 when absent

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // The column headings, in the user's language.
  bool setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  // Around a replacement of the rows (a batch, a refresh): the views lose their selection.
  void aboutToRefill();
  void partListed();
  void listFilled();
  void folderChanged();
  // Around rows added, removed or moved for changes on disk.
  void aboutToApplyChanges();
  void changesApplied();
  // After changesApplied: what changed on disk, by name.
  void filesAdded(const QStringList& names);
  void filesRemoved(const QStringList& names);
  void filesRewritten(const QStringList& names);
  void sortOrderChanged();

 private:
  struct TJob;
  void StartListing(bool incremental);
  void TakeRows(const std::shared_ptr<TJob>& job, std::vector<TFolderEntry> rows, bool last);
  void Replace(std::vector<TFolderEntry> entries);
  void QueueChanges(const std::vector<TFolderChange>& changes);
  void ApplyChanges();

  QString folder_;
  std::vector<TFolderEntry> entries_;
  TSortOrder order_;
  QThreadPool pool_;
  std::shared_ptr<TJob> job_;
  bool folderChangePending_ = false;
  bool held_ = false, heldLast_ = false;
  std::shared_ptr<TJob> heldJob_;
  std::vector<TFolderEntry> heldRows_;
  TFolderWatch watch_;
  std::vector<TFolderChange> changes_;
  QTimer changeTimer_;
  QStringList headings_{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified")};
};

}  // namespace px::platform
