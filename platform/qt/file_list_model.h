#pragma once
// The file list: image files of one folder (by the browser's extension filter), in the
// order a file manager sorts names (case-insensitive, numbers by value), refreshed when
// the folder changes on disk.

#include <QAbstractListModel>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QSet>
#include <QTimer>

namespace px::platform {

// File-manager order: case-insensitive, runs of digits by their value ("b9" < "b10").
int CompareNames(const QString& a, const QString& b);

class TFileListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TFileListModel(QObject* parent = nullptr);

  // Extensions without the dot, lower case.
  static const QSet<QString>& ImageExtensions();
  static bool MatchesFilter(const QString& fileName);

  // Lists the folder; emits listFilled then folderChanged. An unreadable folder lists nothing.
  void SetFolder(const QString& folder);
  QString Folder() const { return folder_; }
  // Lists the same folder again; emits listFilled only.
  void Refresh();

  int Count() const { return static_cast<int>(names_.size()); }
  QString Name(int row) const { return names_.value(row); }
  QString Path(int row) const;
  int RowOfName(const QString& name) const;  // -1 when absent

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // The column headings, in the user's language.
  bool setHeaderData(int section, Qt::Orientation o, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  void aboutToRefill();
  void listFilled();
  void folderChanged();

 private:
  QStringList Scan() const;
  void Fill();
  QString folder_;
  QStringList names_;
  QStringList headings_{QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"), QStringLiteral("Modified")};
  mutable QHash<int, QPair<qint64, QDateTime>> details_;
  QFileSystemWatcher watcher_;
  QTimer refreshTimer_;
};

}  // namespace px::platform
