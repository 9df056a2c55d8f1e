#include "shell/app/bench_driver.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include "browser/main_window.h"
#include "platform/qt/timing_log.h"
#include "shell/app/program.h"
#include "viewer/viewer_window.h"

namespace px::app {

namespace {

// Measures how late a 5 ms timer fires: the longest time the event loop was blocked.
class TStallWatch : public QObject {
 public:
  TStallWatch() {
    clock_.start();
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.nsecsElapsed();
      if (last_ > 0) {
        const qint64 late = now - last_ - 5'000'000;
        worst_ = std::max(worst_, late);
        if (late > 50'000'000) platform::LogTiming("stall", QString::number(late / 1e6, 'f', 1));
      }
      last_ = now;
    });
    timer_.start(5);
  }
  double WorstMs() const { return static_cast<double>(worst_) / 1e6; }
  void Pause() { timer_.stop(); }
  void Resume() {
    last_ = 0;
    timer_.start(5);
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, worst_ = 0;
};

void Finish(TProgram& program, TStallWatch* watch) {
  platform::LogTiming("stall-max", QString::number(watch->WorstMs(), 'f', 1));
  platform::LogTiming("done");
  QTimer::singleShot(0, program.MainForm(), [&program] { program.MainForm()->close(); });
}

void StepScenario(TProgram& program, TStallWatch* watch, int steps) {
  auto* viewer = program.Viewer();
  auto remaining = std::make_shared<int>(steps);
  auto pressed = std::make_shared<double>(0);
  auto next = std::make_shared<std::function<void()>>();
  *next = [&program, viewer, watch, remaining, pressed, next] {
    if ((*remaining)-- <= 0) {
      Finish(program, watch);
      return;
    }
    // Wait for the prefetch of the neighbour, as a user looking at the image would.
    if (!viewer->Loader().CacheReady()) {
      ++*remaining;
      QTimer::singleShot(20, viewer, *next);
      return;
    }
    QTimer::singleShot(200, viewer, [viewer, pressed] {
      *pressed = platform::TimingNow();
      platform::LogTiming("key", QStringLiteral("Space"));
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
      QApplication::sendEvent(viewer->ImageView(), &press);
    });
  };
  QObject::connect(viewer, &viewer::TfmViewer::imageShown, viewer, [next, pressed](const QString& path) {
    if (*pressed > 0)
      platform::LogTiming("step", QStringLiteral("%1 %2").arg(platform::TimingNow() - *pressed, 0, 'f', 1).arg(path));
    *pressed = 0;
    QTimer::singleShot(0, *next);
  });
}

}  // namespace

void StartBenchScenario(TProgram& program) {
  const QString scenario = QString::fromLocal8Bit(qgetenv("PICTORALYNX_BENCH"));
  if (scenario.isEmpty()) return;
  // The watch starts once the windows have been painted for the first time: what it
  // measures is the loop while images and thumbnails load, not the start-up itself.
  auto* watch = new TStallWatch;
  watch->setParent(program.MainForm());
  watch->Pause();
  QTimer::singleShot(0, watch, [watch] {
    QTimer::singleShot(0, watch, [watch] {
      platform::LogTiming("first-paint");
      watch->Resume();
    });
  });
  auto* main = program.MainForm();
  auto* viewer = program.Viewer();
  if (scenario == QLatin1String("first")) {
    QObject::connect(viewer, &viewer::TfmViewer::imageShown, main, [&program, watch] { Finish(program, watch); });
  } else if (scenario == QLatin1String("folder")) {
    // A folder chosen in the running program: from the choice to its first image on screen.
    const QString folder = QString::fromLocal8Bit(qgetenv("PICTORALYNX_BENCH_FOLDER"));
    QTimer::singleShot(500, main, [&program, main, viewer, watch, folder] {
      const double start = platform::TimingNow();
      QObject::connect(viewer, &viewer::TfmViewer::imageShown, main, [&program, watch, start](const QString& path) {
        platform::LogTiming("folder-shown", QStringLiteral("%1 %2").arg(platform::TimingNow() - start, 0, 'f', 1).arg(path));
        Finish(program, watch);
      });
      main->SelectFolder(folder);
    });
  } else if (scenario.startsWith(QLatin1String("step"))) {
    const int steps = scenario.mid(4).toInt() > 0 ? scenario.mid(4).toInt() : 10;
    StepScenario(program, watch, steps);
  } else if (scenario == QLatin1String("list")) {
    const QString folder = QString::fromLocal8Bit(qgetenv("PICTORALYNX_BENCH_FOLDER"));
    QTimer::singleShot(100, main, [&program, main, watch, folder] {
      const double start = platform::TimingNow();
      main->SelectFolder(folder);
      QApplication::processEvents();
      platform::LogTiming("listed", QStringLiteral("%1 %2").arg(platform::TimingNow() - start, 0, 'f', 1)
                                        .arg(main->ListCount()));
      Finish(program, watch);
    });
  } else if (scenario == QLatin1String("thumbs")) {
    QTimer::singleShot(100, main, [&program, main, watch] {
      auto start = std::make_shared<double>(platform::TimingNow());
      QObject::connect(main->Thumbnails()->Model(), &platform::TThumbnailModel::allWantedLoaded, main,
                       [&program, main, watch, start] {
                         if (main->Thumbnails()->Model()->LoadedCount() < main->Thumbnails()->Model()->Count()) return;
                         platform::LogTiming("thumbnails", QStringLiteral("%1 %2")
                                                               .arg(platform::TimingNow() - *start, 0, 'f', 1)
                                                               .arg(main->Thumbnails()->Model()->LoadedCount()));
                         Finish(program, watch);
                       });
      main->Commands().Execute("actThumbnails");
      *start = platform::TimingNow();
      main->Thumbnails()->LoadAll();
    });
  }
}

}  // namespace px::app
