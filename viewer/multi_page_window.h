#pragma once
// The multi-page window: a column of thumbnails, one per page or frame of the shown file,
// decoded on one background thread through the file's open decoder, in page order and
// only as far as the column has been scrolled (plus a look-ahead).

#include <memory>

#include <QListView>
#include <QTabWidget>
#include <QThreadPool>
#include <QWidget>

namespace px::viewer {

class TPageModel;

class TfmMultiPage : public QWidget {
  Q_OBJECT
 public:
  explicit TfmMultiPage(QWidget* parent = nullptr);
  ~TfmMultiPage() override;

  // Lists every page of `path` (replacing what was listed) under the file's name.
  void LoadPages(const QString& path);
  void ClearPages();
  QString FileName() const;  // the listed file; empty when none

  // For tests and the benchmark.
  int PageCount() const;
  int LoadedCount() const;
  QString PageCaption(int index) const;  // "Page 3"
  QString InfoCaption(int index) const;  // "1700x2200x1b" once decoded, else empty
  QImage Thumbnail(int index) const;
  QListView* Pages() const { return pages_; }
  QString TabCaption() const { return tabs_->tabText(0); }

 signals:
  void pageChosen(int index);
  void pagesCounted(int count);
  void thumbnailReady(int index);
  void closed();  // by the window's own close button

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QTabWidget* tabs_ = nullptr;
  QListView* pages_ = nullptr;
  TPageModel* model_ = nullptr;
};

}  // namespace px::viewer
