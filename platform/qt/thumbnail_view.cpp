/*
 * Shows files as a grid of thumbnails whose pictures are made on a shared thread pool. At each
 * paint the view works out which rows are on screen and passes them to the model's Want, which
 * refills a queue in TShared. Pool workers take jobs under its mutex, build each thumbnail and
 * post the result to the model's thread, where Finished stores it and triggers a repaint. A
 * generation number, raised whenever queued work becomes stale, lets Finished discard late
 * results, and clearing TShared's model pointer stops the workers once the model is gone.
 */
#include "platform/qt/thumbnail_view.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QThreadPool>

#include "platform/qt/display_image.h"
#include "platform/qt/shared_thumbnail.h"
#include "platform/qt/worker_priority.h"

namespace px::platform {

// Returns ok false with no image when there is no cached or made picture, when rendering fails, or
// on any exception.
TThumbnail MakeThumbnail(const QString& path, int w, int h, TZoomFilter filter) {
  TThumbnail t;
  try {
    const TSharedThumbnail shared = SharedThumbnail(path, std::max(w, h));
    if (!shared.image || shared.image->IsEmpty()) return t;
    t.width = shared.width;
    t.height = shared.height;
    t.bitsPerPixel = shared.bitsPerPixel;
    const QImage& src = shared.image->image;
    TRenderGeometry g;
    // Never enlarges: a 320x240 picture in an 80x60 box gets scale 0.25 and becomes 80x60, while a
    // 40x30 picture stays at scale 1.
    const double scale = std::min({1.0, double(w) / src.width(), double(h) / src.height()});
    g.outW = std::max(1, static_cast<int>(std::lround(src.width() * scale)));
    g.outH = std::max(1, static_cast<int>(std::lround(src.height() * scale)));
    g.scale = scale;
    t.image = RenderFiltered(src, g, filter, nullptr);
    t.ok = !t.image.isNull();
  } catch (...) {
    t = TThumbnail();
  }
  return t;
}

QString ThumbnailInfoText(const TThumbnail& t) {
  // Entries other programs made may not record the image's size or depth.
  if (t.width <= 0 || t.height <= 0) return {};
  // With a depth the text reads like 640x480x24b; without one, like 640x480.
  if (t.bitsPerPixel <= 0) return QStringLiteral("%1x%2").arg(t.width).arg(t.height);
  return QStringLiteral("%1x%2x%3b").arg(t.width).arg(t.height).arg(t.bitsPerPixel);
}

// ---------------------------------------------------------------------------------------

struct TThumbnailModel::TShared {
  std::mutex mutex;
  TThumbnailModel* model = nullptr;  // cleared when the model goes
  // Rows with their paths; workers take from the front, so Want's order is the load order.
  std::deque<std::pair<int, QString>> queue;
  // Raised by Clear and DropAll; any result made under an older number is ignored.
  int generation = 0;
  // Counts the workers inside their loop; StartWorkers adds more only up to maxRunning and the
  // queue's length.
  int running = 0;
  int maxRunning = std::max(1, QThread::idealThreadCount());
  // Picture box and filter, copied from the model by Want and read by the workers for each job.
  int w = 80, h = 60;
  TZoomFilter filter = TZoomFilter::None;
  // While set, workers stop after their current job and no new ones start.
  bool held = false;
};

namespace {
QThreadPool& ThumbnailPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    return p;
  }();
  return *pool;
}
}  // namespace

// Blocks until every job started on the pool, by any model, has finished.
void WaitForThumbnailDecodes() { ThumbnailPool().waitForDone(); }

TThumbnailModel::TThumbnailModel(QObject* parent) : QAbstractListModel(parent), shared_(std::make_shared<TShared>()) {
  shared_->model = this;
}

TThumbnailModel::~TThumbnailModel() {
  std::lock_guard lock(shared_->mutex);
  // Done under the lock, so a worker either posts before this point or sees null and stops;
  // TShared outlives the model through the workers' shared pointers.
  shared_->model = nullptr;
  shared_->queue.clear();
}

void TThumbnailModel::Clear() {
  beginResetModel();
  entries_.clear();
  loaded_ = 0;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.clear();
    // Results of jobs already running belong to the old list, so Finished drops them.
    ++shared_->generation;
  }
  endResetModel();
}

void TThumbnailModel::Append(const QStringList& paths) {
  if (paths.isEmpty()) return;
  beginInsertRows({}, Count(), Count() + static_cast<int>(paths.size()) - 1);
  // New rows load only when a later Want names them.
  for (const QString& p : paths) entries_.push_back(TEntry{p, {}, TEntry::Idle});
  endInsertRows();
}

QString TThumbnailModel::Path(int row) const {
  return row >= 0 && row < Count() ? entries_[static_cast<size_t>(row)].path : QString();
}

int TThumbnailModel::RowOfPath(const QString& path) const {
  // A linear scan; the first row with the path is returned.
  for (int i = 0; i < Count(); ++i)
    if (entries_[static_cast<size_t>(i)].path == path) return i;
  return -1;
}

const TThumbnail* TThumbnailModel::Thumbnail(int row) const {
  if (row < 0 || row >= Count()) return nullptr;
  const TEntry& e = entries_[static_cast<size_t>(row)];
  return e.state == TEntry::Done ? &e.thumb : nullptr;
}

bool TThumbnailModel::IsLoaded(int row) const { return Thumbnail(row) != nullptr; }

void TThumbnailModel::SetPictureSize(int w, int h) {
  if (w == pictureW_ && h == pictureH_) return;
  // Sizes below 8 are raised to 8, and every thumbnail is dropped so it is made again at the new
  // size.
  pictureW_ = std::max(8, w);
  pictureH_ = std::max(8, h);
  DropAll();
}

void TThumbnailModel::DropAll() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->queue.clear();
    ++shared_->generation;
  }
  for (auto& e : entries_) e.thumb = {}, e.state = TEntry::Idle;
  loaded_ = 0;
  // The repaint this triggers makes the view request the visible rows again.
  if (Count() > 0) emit dataChanged(index(0), index(Count() - 1));
}

void TThumbnailModel::Want(const std::vector<int>& rows) {
  {
    std::lock_guard lock(shared_->mutex);
    // Jobs not yet taken go back to Idle; jobs a worker already holds stay Queued until Finished
    // marks them Done, so they are never requested twice.
    for (auto& [row, path] : shared_->queue)
      if (row < Count() && entries_[static_cast<size_t>(row)].state == TEntry::Queued)
        entries_[static_cast<size_t>(row)].state = TEntry::Idle;
    shared_->queue.clear();
    shared_->w = pictureW_;
    shared_->h = pictureH_;
    shared_->filter = filter_;
    for (int row : rows) {
      if (row < 0 || row >= Count()) continue;
      TEntry& e = entries_[static_cast<size_t>(row)];
      // Loaded and already queued rows are skipped, so repeated calls add no duplicates.
      if (e.state != TEntry::Idle) continue;
      e.state = TEntry::Queued;
      shared_->queue.emplace_back(row, e.path);
    }
  }
  StartWorkers();
}

void TThumbnailModel::Hold(bool hold) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->held == hold) return;
    shared_->held = hold;
  }
  // Holding only stops new jobs; releasing starts workers for the jobs that waited.
  if (!hold) StartWorkers();
}

void TThumbnailModel::StartWorkers() {
  std::shared_ptr<TShared> shared = shared_;
  std::lock_guard lock(shared->mutex);
  if (shared->held) return;
  // Starts at most one worker per queued job, and never more than maxRunning in all.
  while (shared->running < shared->maxRunning && shared->running < static_cast<int>(shared->queue.size())) {
    ++shared->running;
    ThumbnailPool().start([shared] {
      LowerThisThreadPriority();
      for (;;) {
        std::pair<int, QString> job;
        int generation, w, h;
        TZoomFilter filter;
        {
          std::lock_guard lock(shared->mutex);
          // Workers end themselves here; running is lowered only inside the lock, which keeps
          // StartWorkers' count accurate.
          if (shared->queue.empty() || !shared->model || shared->held) {
            --shared->running;
            return;
          }
          job = shared->queue.front();
          shared->queue.pop_front();
          generation = shared->generation;
          w = shared->w, h = shared->h, filter = shared->filter;
        }
        // Made outside the lock, so other workers and the interface thread are not blocked during
        // decoding.
        TThumbnail thumb = MakeThumbnail(job.second, w, h, filter);
        std::lock_guard lock(shared->mutex);
        // Holding the lock keeps the destructor from clearing model between this check and the
        // post; the call runs Finished on the model's own thread.
        if (TThumbnailModel* model = shared->model)
          QMetaObject::invokeMethod(
              model, [model, generation, row = job.first, thumb] { model->Finished(generation, row, thumb); },
              Qt::QueuedConnection);
      }
    });
  }
}

void TThumbnailModel::Finished(int generation, int row, TThumbnail thumb) {
  bool idle;
  {
    std::lock_guard lock(shared_->mutex);
    // Stale results and rows beyond the list are ignored.
    if (generation != shared_->generation || row >= Count()) return;
    idle = shared_->queue.empty();
  }
  TEntry& e = entries_[static_cast<size_t>(row)];
  // A second result for the same row is ignored, so loaded_ is not counted twice.
  if (e.state == TEntry::Done) return;
  e.thumb = std::move(thumb);
  e.state = TEntry::Done;
  ++loaded_;
  emit dataChanged(index(row), index(row));
  emit thumbnailLoaded(row);
  // Emitted only when nothing is queued or being made, since rows in flight are still marked
  // Queued.
  if (idle && std::none_of(entries_.begin(), entries_.end(), [](const TEntry& x) { return x.state == TEntry::Queued; }))
    emit allWantedLoaded();
}

int TThumbnailModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant TThumbnailModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const TEntry& e = entries_[static_cast<size_t>(index.row())];
  // The display text is the file name; the tooltip shows the full path.
  if (role == Qt::DisplayRole) return QFileInfo(e.path).fileName();
  if (role == Qt::ToolTipRole) return e.path;
  return {};
}

// ---------------------------------------------------------------------------------------

QSize TThumbnailDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return cell_; }

void TThumbnailDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const TThumbnailModel*>(index.model());
  if (!model) return;
  const QPalette& pal = option.palette;
  // The cell is centred across the item rectangle, 2 pixels below its top.
  const QRect cell(option.rect.center().x() - cell_.width() / 2, option.rect.top() + 2, cell_.width(), cell_.height());
  const bool selected = option.state & QStyle::State_Selected;
  p->save();
  p->fillRect(cell, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
  p->setPen(pal.color(QPalette::Base));
  p->drawRect(cell.adjusted(0, 0, -1, -1));

  const QSize picture = model->PictureSize();
  // The picture box is centred in the cell, 3 pixels down; each thumbnail is centred inside it at
  // its own size.
  const QRect pictureRect(cell.left() + (cell.width() - picture.width()) / 2, cell.top() + 3, picture.width(),
                          picture.height());
  p->setPen(QColor(0xC0, 0xC0, 0xC0));
  p->drawRect(pictureRect.adjusted(-2, -2, 1, 1));
  if (const TThumbnail* t = model->Thumbnail(index.row())) {
    if (t->ok) {
      const QRect r(pictureRect.left() + (pictureRect.width() - t->image.width()) / 2,
                    pictureRect.top() + (pictureRect.height() - t->image.height()) / 2, t->image.width(),
                    t->image.height());
      if (shadow_) {
        // Two offset translucent fills give a soft shadow below and to the right.
        p->fillRect(r.translated(3, 3), QColor(0, 0, 0, 40));
        p->fillRect(r.translated(2, 2), QColor(0, 0, 0, 50));
      }
      p->drawImage(r.topLeft(), t->image);
    }
  }
  // Caption and the information line, on white.
  const QString name = index.data(Qt::DisplayRole).toString();
  QRect caption(cell.left() + 2, pictureRect.bottom() + 5, cell.width() - 4, option.fontMetrics.height());
  p->fillRect(caption, Qt::white);
  p->setPen(Qt::black);
  p->drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter,
              option.fontMetrics.elidedText(name, Qt::ElideMiddle, caption.width()));
  // The size line appears only for thumbnails that loaded successfully.
  if (const TThumbnail* t = model->Thumbnail(index.row()); t && t->ok) {
    QFont small(QStringLiteral("Tahoma"));
    small.setPointSize(7);
    const QFontMetrics fm(small);
    const QRect info(caption.left(), caption.bottom() + 1, caption.width(), fm.height());
    p->fillRect(info, Qt::white);
    p->setFont(small);
    p->setPen(Qt::gray);
    p->drawText(info, Qt::AlignHCenter | Qt::AlignVCenter, ThumbnailInfoText(*t));
  }
  if (option.state & QStyle::State_HasFocus) {
    p->setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
    p->drawRect(cell.adjusted(1, 1, -2, -2));
  }
  p->restore();
}

// ---------------------------------------------------------------------------------------

TThumbnailView::TThumbnailView(QWidget* parent) : QListView(parent) {
  model_ = new TThumbnailModel(this);
  delegate_ = new TThumbnailDelegate(this);
  setModel(model_);
  setItemDelegate(delegate_);
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionRectVisible(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFrameShape(QFrame::NoFrame);
  // 80x103 gives the model an 80x60 picture box, which matches TShared's defaults.
  SetCellSize(80, 103);
}

void TThumbnailView::SetCellSize(int width, int height) {
  constexpr int kCaption = 43;
  // 43 pixels of the height go to the caption and the information line.
  model_->SetPictureSize(width, std::max(8, height - kCaption));
  delegate_->SetCellSize(QSize(width + 8, height + 4));
  // Borders between cells: 10 pixels across, 15 down (the caption gap included).
  setGridSize(QSize(width + 8 + 10, height + 4 + 15));
  doItemsLayout();
  viewport()->update();
}

void TThumbnailView::SetSoftShadow(bool on) {
  delegate_->SetSoftShadow(on);
  viewport()->update();
}

void TThumbnailView::LoadAll() {
  // The flag stays set, so every later paint asks for all rows not yet loaded.
  loadAll_ = true;
  RequestVisible();
}

int TThumbnailView::CurrentRow() const { return currentIndex().isValid() ? currentIndex().row() : -1; }

int TThumbnailView::SelectedCount() const {
  return selectionModel() ? static_cast<int>(selectionModel()->selectedIndexes().size()) : 0;
}

QList<int> TThumbnailView::SelectedRows() const {
  QList<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows << i.row();
  // Sorted ascending, whatever order the selection was made in.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TThumbnailView::SelectRow(int row) {
  if (row < 0 || row >= model_->Count()) return;
  selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::ClearAndSelect);
}

void TThumbnailView::SelectRows(const QList<int>& rows, int current) {
  QItemSelection sel;
  for (int r : rows)
    if (r >= 0 && r < model_->Count()) sel.select(model_->index(r), model_->index(r));
  selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  // Select rather than ClearAndSelect keeps the selection just made.
  if (current >= 0 && current < model_->Count())
    selectionModel()->setCurrentIndex(model_->index(current), QItemSelectionModel::Select);
}

void TThumbnailView::ClearSelection() { selectionModel()->clearSelection(); }

void TThumbnailView::CenterCurrent() {
  if (currentIndex().isValid()) scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
}

int TThumbnailView::RowAt(QPoint pos) const {
  const QModelIndex i = indexAt(pos);
  return i.isValid() ? i.row() : -1;
}

void TThumbnailView::paintEvent(QPaintEvent* e) {
  QListView::paintEvent(e);
  // Each paint restates the wanted rows, so scrolling moves the queue to what is now on screen.
  RequestVisible();
}

void TThumbnailView::RequestVisible() {
  const int count = model_->Count();
  if (count == 0) return;
  std::vector<int> rows;
  if (loadAll_) {
    for (int i = 0; i < count; ++i)
      if (!model_->IsLoaded(i)) rows.push_back(i);
  } else {
    const QSize grid = gridSize().isValid() ? gridSize() : QSize(100, 100);
    const int perLine = std::max(1, viewport()->width() / std::max(1, grid.width()));
    const int firstLine = std::max(0, verticalOffset() / std::max(1, grid.height()));
    // The two extra lines cover lines cut off at the top and bottom edges.
    const int lines = viewport()->height() / std::max(1, grid.height()) + 2;
    const int first = std::min(count - 1, firstLine * perLine);
    const int last = std::min(count - 1, (firstLine + lines) * perLine - 1);
    for (int i = first; i <= std::min(count - 1, last + lookAhead_); ++i)
      if (!model_->IsLoaded(i)) rows.push_back(i);
  }
  model_->Want(rows);
}

}  // namespace px::platform
