// The multi-page window: shown and hidden by its command, following the viewer's file
// while it is shown; choosing a page shows that page in the viewer.

#include <QFileInfo>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "viewer/multi_page_window.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// Owns the multi-page window and keeps three things in step: whether it is shown, the pages it
// lists and the command's check mark. The window is created once in Connect and reused after that.
// The viewer's signals are wired on the first Show only.
class TMultiPageCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    window_pages_ = std::make_unique<viewer::TfmMultiPage>();
    QObject::connect(window_pages_.get(), &viewer::TfmMultiPage::closed, &window_, [this] { Hide(); });
    c.OnExecute("actMultiPage", WithViewer([this](viewer::TfmViewer& v) {
      // The command toggles: a visible window is hidden, and a hidden one is shown for the current
      // viewer.
      window_pages_->isVisible() ? Hide() : Show(v);
    }));
  }

 private:
  void Hide() {
    window_pages_->hide();
    // Hide also empties the list, so a later Show never starts with pages from an earlier file.
    window_pages_->ClearPages();
    window_.Commands().SetChecked("actMultiPage", false);
  }

  void Show(viewer::TfmViewer& v) {
    if (!followed_) {
      followed_ = true;
      viewer::TfmMultiPage* pages = window_pages_.get();
      // New images reach the window only while it is visible, so a hidden window loads nothing.
      QObject::connect(&v, &viewer::TfmViewer::imageShown, pages, [pages](const QString& path) {
        if (pages->isVisible()) pages->LoadPages(path);
      });
      QObject::connect(&v, &viewer::TfmViewer::viewerCleared, pages, &viewer::TfmMultiPage::ClearPages);
      QObject::connect(pages, &viewer::TfmMultiPage::pageChosen, &v, &viewer::TfmViewer::ShowPage);
    }
    // Cleared before loading, so the pages of the file shown last time are dropped first.
    window_pages_->ClearPages();
    window_pages_->show();
    window_.Commands().SetChecked("actMultiPage", true);
    window_pages_->LoadPages(v.State().CurrentFileName);
  }

  std::unique_ptr<viewer::TfmMultiPage> window_pages_;
  // Guards the connections in Show, because connecting again would deliver each viewer signal
  // twice.
  bool followed_ = false;
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeMultiPageCommands(TfmMainForm& window) {
  return std::make_unique<TMultiPageCommands>(window);
}

}  // namespace px::browser
