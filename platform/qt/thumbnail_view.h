#pragma once
// The thumbnail view: one cell per image file, thumbnails found in the desktop's shared
// cache or decoded there on worker threads, only for the cells in sight (plus a
// look-ahead), with reduced-size decoding; only the small pictures are kept.

#include <deque>
#include <memory>
#include <mutex>

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>

#include "platform/qt/resample.h"

namespace px::platform {

struct TThumbnail {
  QImage image;        // fits the cell's picture area
  int width = 0, height = 0, bitsPerPixel = 0;  // of the full image
  bool ok = false;
};

// A thumbnail of at most w x h through the desktop's shared cache (thread-safe).
TThumbnail MakeThumbnail(const QString& path, int w, int h, TZoomFilter filter);

// "1024x768x24b"; less when the cache entry does not say
QString ThumbnailInfoText(const TThumbnail& t);

// Waits until no thumbnail decode runs any more; at shutdown, before codecs go away.
void WaitForThumbnailDecodes();

class TThumbnailModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit TThumbnailModel(QObject* parent = nullptr);
  ~TThumbnailModel() override;

  void Clear();
  void Append(const QStringList& paths);  // entries carry only their file names until drawn
  int Count() const { return static_cast<int>(entries_.size()); }
  QString Path(int row) const;
  int RowOfPath(const QString& path) const;  // exact, case-sensitive; -1 when absent
  const TThumbnail* Thumbnail(int row) const;
  bool IsLoaded(int row) const;
  int LoadedCount() const { return loaded_; }

  void SetPictureSize(int w, int h);  // drops every thumbnail when it changes
  QSize PictureSize() const { return {pictureW_, pictureH_}; }
  void SetFilter(TZoomFilter f) { filter_ = f; }
  void DropAll();  // every thumbnail is made again when next drawn

  // The rows to load, most wanted first; replaces what was wanted before.
  void Want(const std::vector<int>& rows);
  // While held, no thumbnail starts (those under way finish); the wanted rows wait. A
  // picture the user is waiting for gets the cores first.
  void Hold(bool hold);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 signals:
  void thumbnailLoaded(int row);
  void allWantedLoaded();

 private:
  struct TEntry {
    QString path;
    TThumbnail thumb;
    enum { Idle, Queued, Done } state = Idle;
  };
  struct TShared;  // the job queue shared with the workers
  void Finished(int generation, int row, TThumbnail thumb);
  void StartWorkers();

  std::vector<TEntry> entries_;
  int loaded_ = 0;
  int pictureW_ = 80, pictureH_ = 60;
  TZoomFilter filter_ = TZoomFilter::None;
  std::shared_ptr<TShared> shared_;
};

class TThumbnailDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void SetCellSize(QSize s) { cell_ = s; }
  void SetSoftShadow(bool on) { shadow_ = on; }
  QSize CellSize() const { return cell_; }

 private:
  QSize cell_{80, 103};
  bool shadow_ = false;
};

class TThumbnailView : public QListView {
  Q_OBJECT
 public:
  explicit TThumbnailView(QWidget* parent = nullptr);
  TThumbnailModel* Model() const { return model_; }

  // Cell size: picture width x (picture height + caption area).
  void SetCellSize(int width, int height);
  void SetSoftShadow(bool on);
  void SetLookAhead(int n) { lookAhead_ = n; }
  // Every entry is wanted (benchmarks, tests).
  void LoadAll();

  int CurrentRow() const;
  int SelectedCount() const;
  QList<int> SelectedRows() const;
  void SelectRow(int row);                 // only this one, and current
  void SelectRows(const QList<int>& rows, int current);  // in one batch
  void ClearSelection();
  void CenterCurrent();
  int RowAt(QPoint viewportPos) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void RequestVisible();
  TThumbnailModel* model_;
  TThumbnailDelegate* delegate_;
  int lookAhead_ = 10;
  bool loadAll_ = false;
};

}  // namespace px::platform
