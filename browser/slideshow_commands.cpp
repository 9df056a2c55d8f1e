// The slideshow: starting and stopping it, its timer stepping through the folder, and
// what it asks of the desktop while it runs (no screen saver, no pointer in full screen).

#include <QAction>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "platform/qt/screen_saver.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// Hides the pointer over a full-screen slideshow once the mouse has rested a moment; a
// movement shows it again.
class TPointerHider final : public QObject {
 public:
  explicit TPointerHider(viewer::TfmViewer& viewer) : QObject(&viewer), viewer_(viewer) {
    rest_.setSingleShot(true);
    rest_.setInterval(kRestMs);
    connect(&rest_, &QTimer::timeout, this, [this] {
      if (viewer_.FullScreenActive()) viewer_.ImageView()->SetCursorHidden(true);
    });
  }
  void Start() {
    viewer_.ImageView()->viewport()->installEventFilter(this);
    rest_.start();
  }
  void Stop() {
    viewer_.ImageView()->viewport()->removeEventFilter(this);
    rest_.stop();
    viewer_.ImageView()->SetCursorHidden(false);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) {
      viewer_.ImageView()->SetCursorHidden(false);
      rest_.start();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr int kRestMs = 2000;
  viewer::TfmViewer& viewer_;
  QTimer rest_;
};

class TSlideShowCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actSlideShow", WithViewer([this](viewer::TfmViewer& v) { Toggle(v); }));
    // A coarse timer may fire a twentieth of the interval off; steps keep the beat.
    window_.SlideShowTimer().setTimerType(Qt::PreciseTimer);
    QObject::connect(&window_.SlideShowTimer(), &QTimer::timeout, &window_,
                     [this] { window_.NavigateTo(QStringLiteral("slideshow next")); });
    // Every stop (by hand, at the end of the folder, on a folder change) unchecks the
    // command; the desktop is given back there, once per start.
    QObject::connect(c.Action("actSlideShow"), &QAction::changed, &window_, [this, &c] {
      const bool running = c.IsChecked("actSlideShow");
      viewer::TfmViewer* v = window_.Viewer();
      if (running == held_ || !v) return;
      held_ = running;
      if (!hider_) hider_ = new TPointerHider(*v);
      if (running) {
        platform::InhibitScreenSaver();
        hider_->Start();
      } else {
        platform::ReleaseScreenSaver();
        hider_->Stop();
      }
    });
  }

 private:
  void Toggle(viewer::TfmViewer& v) {
    if (!window_.App().settings.VVisible) v.ToggleViewer();
    QTimer& timer = window_.SlideShowTimer();
    const bool running = !timer.isActive();
    running ? timer.start() : timer.stop();
    v.State().SlideShowRunning = running;
    window_.Commands().SetChecked("actSlideShow", running);
  }

  QPointer<TPointerHider> hider_;
  bool held_ = false;  // the screen saver is held for a running slideshow
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeSlideShowCommands(TfmMainForm& window) {
  return std::make_unique<TSlideShowCommands>(window);
}

}  // namespace px::browser
