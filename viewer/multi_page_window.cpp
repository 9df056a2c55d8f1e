/*
 * Lists a file's pages as thumbnails. TPageModel gives each listed file a TPageJob and starts one
 * loader task, which opens one decoder, reports the page count and then decodes pages in order,
 * each one waiting until the view has asked for it. Results come back to the interface thread by
 * queued calls. A call is dropped when the model is gone, or when a newer Load or Clear has
 * replaced the job, which is checked by comparing the shared job pointer. TPageList tells the
 * model its last visible row whenever it paints, and that raises the wanted index. TPageDelegate
 * draws each cell from the model's TPage.
 */
#include "viewer/multi_page_window.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <QAbstractListModel>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "codecs/io/image_decoder.h"
#include "platform/qt/display_image.h"
#include "platform/qt/worker_priority.h"
#include "viewer/animation_player.h"

namespace px::viewer {

namespace {

constexpr int kPictureW = 170, kPictureH = 128;  // the thumbnails' picture area
// kCellH = 128 + 2 * 14 + 14 = 170. That is the picture and the two caption strips, plus the
// insets and gaps the delegate leaves around them.
constexpr int kCellW = 196, kCaption = 14, kCellH = kPictureH + 2 * kCaption + 14;
// A new job starts with wanted = 6, so pages 0 to 6 are decoded before the list has painted once.
constexpr int kLookAhead = 6;                     // pages decoded below the last one in sight
const QColor kGridBackground(0xF7, 0xF6, 0xF5);
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);

// done is set for every page the loader reached, even one it could not read. Such a page keeps
// width 0 and a null thumb, and then no info text is drawn for it.
struct TPage {
  QImage thumb;
  int width = 0, height = 0, bits = 0;
  bool done = false;
};

// What the loader thread and the window share for one listed file.
struct TPageJob {
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex. It only ever grows, through Want.
  int wanted = 0;  // pages up to this index may be decoded
  // Atomic so the decoder and the loop can test it without taking the lock.
  std::atomic<bool> cancel{false};

  // Waits until page `index` is wanted; false when the job was cancelled meanwhile.
  bool WaitUntilWanted(int index) {
    std::unique_lock lock(mutex);
    // The predicate is checked again after every wakeup, so a spurious wakeup only leads back to
    // waiting.
    wake.wait(lock, [&] { return cancel.load() || index <= wanted; });
    return !cancel;
  }
  void Want(int index) {
    {
      std::lock_guard lock(mutex);
      // Scrolling back up never lowers the limit, so pages already asked for still get decoded.
      if (index <= wanted) return;
      wanted = index;
    }
    wake.notify_all();
  }
  void Cancel() {
    {
      std::lock_guard lock(mutex);
      // The flag is set under the mutex so that a waiter cannot check the predicate, miss the
      // change and then sleep through the notify.
      cancel = true;
    }
    wake.notify_all();
  }
};

}  // namespace

class TPageModel : public QAbstractListModel {
 public:
  explicit TPageModel(TfmMultiPage* window) : QAbstractListModel(window), window_(window) {
    // One thread keeps pages in order. A new Load's task queues behind the old one, which ends
    // once Cancel has woken it.
    loader_.setMaxThreadCount(1);
  }
  // Clear cancels the job, so a loader blocked in WaitUntilWanted returns and waitForDone does not
  // hang.
  ~TPageModel() override { Clear(); loader_.waitForDone(); }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(pages_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return QStringLiteral("Page %1").arg(index.row() + 1);
    return {};
  }
  const TPage* Page(int row) const {
    return row >= 0 && row < rowCount() ? &pages_[static_cast<size_t>(row)] : nullptr;
  }
  int Loaded() const { return loaded_; }
  const QString& Path() const { return path_; }

  void Clear() {
    if (job_) job_->Cancel();
    // Dropping job_ makes every result still queued from the old job fail its job_ == job check.
    job_.reset();
    beginResetModel();
    pages_.clear();
    loaded_ = 0;
    path_.clear();
    endResetModel();
  }

  void Load(const QString& path) {
    Clear();
    path_ = path;
    auto job = std::make_shared<TPageJob>();
    job->wanted = kLookAhead;
    job_ = job;
    QPointer<TPageModel> self(this);
    // The task holds a QPointer to the model and its own shared_ptr to the job, so the cancel flag
    // stays valid after Clear drops job_. The path goes to the decoder in the local 8-bit
    // encoding.
    loader_.start([self, job, name = QFile::encodeName(path).toStdString()] { Decode(self, job, name); });
  }

  // The last row in sight: pages up to it and a few more are decoded.
  void Want(int lastVisibleRow) {
    // For example, with row 3 the last one in sight, pages up to 9 may be decoded.
    if (job_) job_->Want(lastVisibleRow + kLookAhead);
  }

 private:
  // The loader thread: one decoder for the whole file, pages in order as they are wanted.
  static void Decode(QPointer<TPageModel> self, std::shared_ptr<TPageJob> job, const std::string& name) {
    platform::LowerThisThreadPriority();
    TLoadResult failure;
    auto decoder = TImageDecoder::Open(name, failure);
    // The count is 0 when the file could not be opened or the job was already cancelled. Counted
    // still runs, so pagesCounted(0) is emitted.
    const int count = decoder && !job->cancel ? decoder->FrameCount() : 0;
    QMetaObject::invokeMethod(self.data(), [self, job, count] {
      // Rows exist only after this call. Finished ignores any row that is not yet in the model.
      if (self && self->job_ == job) self->Counted(count);
    }, Qt::QueuedConnection);
    TIOParamsVals options;
    options.JPEG_DCTMethod = 1;
    options.JPEG_EnableAdjustOrientation = true;
    // An animation's frames are shown as they play, laid on the canvas one after another
    // (a frame alone may be a small patch).
    std::unique_ptr<TAnimationPlayer> player;
    // The player is given the job's cancel flag, so it stops when the job does.
    if (count > 0 && decoder->Animated()) player = std::make_unique<TAnimationPlayer>(QFile::decodeName(name.c_str()), &job->cancel);
    for (int i = 0; i < count && job->WaitUntilWanted(i); ++i) {
      TPxBitmap bitmap;
      TIOParamsVals params;
      TPage page;
      page.done = true;
      QImage picture;
      if (player) {
        // The player moves one frame per page. Page 0 is the state it opened in. ReadInfo only
        // fills params for the caption.
        if (i > 0) player->Next();
        decoder->ReadInfo(i, options, params);
        if (player->HasPicture()) picture = player->Picture()->image;
      } else if (decoder->ReadFrame(i, options, bitmap, params, {&job->cancel, {}}).HasImage()) {
        picture = platform::MakeDisplayImage(std::move(bitmap), true)->image;
      }
      if (!picture.isNull()) {
        page.width = params.Width;
        page.height = params.Height;
        // Bits per pixel as shown in the caption: 1 bit times 1 sample gives "1b", and 8 times 3
        // gives "24b".
        page.bits = params.BitsPerSample * params.SamplesPerPixel;
        page.thumb = platform::ScaleDownToFit(picture, kPictureW, kPictureH);
      }
      // A cancelled job posts nothing more, not even the page that was just read.
      if (job->cancel) return;
      QMetaObject::invokeMethod(self.data(), [self, job, i, page = std::move(page)]() mutable {
        if (self && self->job_ == job) self->Finished(i, std::move(page));
      }, Qt::QueuedConnection);
    }
  }

  void Counted(int count) {
    if (count > 0) {
      // All rows are inserted at once, empty, and each one is filled later by Finished.
      beginInsertRows({}, 0, count - 1);
      pages_.resize(static_cast<size_t>(count));
      endInsertRows();
    }
    emit window_->pagesCounted(count);
  }
  void Finished(int row, TPage page) {
    if (row >= rowCount()) return;
    pages_[static_cast<size_t>(row)] = std::move(page);
    // loaded_ counts each page once, because the loader sends each index only once per job.
    ++loaded_;
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
    emit window_->thumbnailReady(row);
  }

  TfmMultiPage* window_;
  QThreadPool loader_;  // one background loader thread
  std::shared_ptr<TPageJob> job_;
  std::vector<TPage> pages_;
  QString path_;
  int loaded_ = 0;
};

namespace {

QString InfoText(const TPage& p) { return QStringLiteral("%1x%2x%3b").arg(p.width).arg(p.height).arg(p.bits); }

// "Page n" above the picture, its size and depth below, both on white.
class TPageDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {kCellW, kCellH}; }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The static_cast holds because this delegate is only set on the list whose model is a
    // TPageModel.
    const auto* model = static_cast<const TPageModel*>(index.model());
    const TPage* page = model->Page(index.row());
    if (!page) return;
    p->save();
    const QRect cell = option.rect.adjusted(4, 2, -4, -2);
    p->fillRect(cell, option.palette.color(QPalette::Window));
    if (option.state & QStyle::State_Selected) p->setPen(QPen(kSkyBlue, 3));
    else p->setPen(QColor(0xC0, 0xC0, 0xC0));
    p->drawRect(cell.adjusted(1, 1, -2, -2));
    QFont small(QStringLiteral("Tahoma"));
    small.setPointSize(7);
    p->setFont(small);
    const QRect top(cell.left() + 4, cell.top() + 4, cell.width() - 8, kCaption);
    // The picture box is centred across the cell. With a 196-wide row, the cell is 188 wide and
    // the box starts 9 px in.
    const QRect picture(cell.left() + (cell.width() - kPictureW) / 2, top.bottom() + 3, kPictureW, kPictureH);
    const QRect bottom(top.left(), picture.bottom() + 3, top.width(), kCaption);
    p->fillRect(top, Qt::white);
    p->setPen(Qt::gray);
    p->drawText(top, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
    if (!page->thumb.isNull()) {
      const QSize s = page->thumb.size();
      // The thumb is centred inside the box. A 170×64 thumb, for example, is drawn 32 px below the
      // box's top.
      p->drawImage(QPoint(picture.left() + (picture.width() - s.width()) / 2, picture.top() + (picture.height() - s.height()) / 2),
                   page->thumb);
    }
    p->fillRect(bottom, Qt::white);
    if (page->done && page->width > 0) p->drawText(bottom, Qt::AlignCenter, InfoText(*page));
    p->restore();
  }
};

// Tells the model how far down the column has been seen, whenever it is drawn.
class TPageList : public QListView {
 public:
  using QListView::QListView;

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (auto* m = dynamic_cast<TPageModel*>(model())) {
      // This point, half a cell in and just above the viewport's bottom edge, lands on the last
      // row in sight. When nothing is there because the list is shorter than the view, every row
      // is asked for. With no rows, Want(5) is below the starting 6 and changes nothing.
      const QModelIndex last = indexAt(viewport()->rect().bottomLeft() + QPoint(kCellW / 2, -1));
      m->Want(last.isValid() ? last.row() : m->rowCount() - 1);
    }
    QListView::paintEvent(e);
  }
};

}  // namespace

// A tool window that stays above the others.
TfmMultiPage::TfmMultiPage(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("TfmMultiPage"));
  setWindowTitle(QStringLiteral("Pictoralynx"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(this);
  pages_ = new TPageList(tabs_);
  pages_->setObjectName(QStringLiteral("MultiImageView1"));
  model_ = new TPageModel(this);
  pages_->setModel(model_);
  pages_->setItemDelegate(new TPageDelegate(pages_));
  pages_->setSelectionMode(QAbstractItemView::SingleSelection);
  pages_->setUniformItemSizes(true);
  pages_->setSpacing(5);
  pages_->setFrameShape(QFrame::NoFrame);
  QPalette pal = pages_->palette();
  pal.setColor(QPalette::Base, kGridBackground);
  pages_->setPalette(pal);
  tabs_->addTab(pages_, QString());
  tabs_->widget(0)->setObjectName(QStringLiteral("TabSheet1"));
  layout->addWidget(tabs_);
  // Both a click and activation, such as Enter, report the row as the chosen page.
  connect(pages_, &QListView::clicked, this, [this](const QModelIndex& i) { emit pageChosen(i.row()); });
  connect(pages_, &QListView::activated, this, [this](const QModelIndex& i) { emit pageChosen(i.row()); });
  resize(236, 507);
  // Centres the window on the primary screen's available area, when there is a screen.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

TfmMultiPage::~TfmMultiPage() = default;

void TfmMultiPage::LoadPages(const QString& path) {
  // The tab caption is set before the empty check. An empty path yields an empty file name, and
  // ClearPages clears the caption again.
  tabs_->setTabText(0, QFileInfo(path).fileName());
  if (path.isEmpty()) {
    ClearPages();
    return;
  }
  model_->Load(path);
}

void TfmMultiPage::ClearPages() {
  model_->Clear();
  tabs_->setTabText(0, QString());
}

QString TfmMultiPage::FileName() const { return model_->Path(); }
int TfmMultiPage::PageCount() const { return model_->rowCount(); }
int TfmMultiPage::LoadedCount() const { return model_->Loaded(); }
// An index outside the rows gives an invalid model index, so data returns nothing and the caption
// is empty.
QString TfmMultiPage::PageCaption(int index) const { return model_->data(model_->index(index), Qt::DisplayRole).toString(); }

QString TfmMultiPage::InfoCaption(int index) const {
  const TPage* p = model_->Page(index);
  return p && p->done && p->width > 0 ? InfoText(*p) : QString();
}

QImage TfmMultiPage::Thumbnail(int index) const {
  const TPage* p = model_->Page(index);
  return p ? p->thumb : QImage();
}

void TfmMultiPage::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  emit closed();
}

}  // namespace px::viewer
