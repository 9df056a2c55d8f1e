/*
 * Runs the scripted benchmark named by an environment variable without ever blocking the interface
 * thread. Steps are chained through single-shot timers, one-shot handlers for the viewer's
 * imageShown signal, and 10 ms polling of model state. StartBenchScenario first logs the main
 * window id, then sets up one scenario; every scenario ends in Finish, which logs "done" and
 * closes the main window. Counters and self-calling step functions live in shared_ptrs captured by
 * the lambdas, so they outlive the function that built them. The program is captured by reference,
 * so it must outlive the run.
 */
#include "shell/app/bench_driver.h"

#include <functional>
#include <memory>
#include <thread>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>

#include "browser/main_window.h"
#include "platform/qt/timing_log.h"
#include "shell/app/program.h"
#include "viewer/viewer_window.h"

namespace px::app {

namespace {

QString Env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// The last picture's paint is logged in the next update cycle; the run ends after it.
void Finish(TProgram& program) {
  // The 300 ms gives the last picture's paint time to reach the log before "done"; the close
  // follows 50 ms later in its own timer callback.
  QTimer::singleShot(300, program.MainForm(), [&program] {
    platform::LogTiming("done");
    QTimer::singleShot(50, program.MainForm(), [&program] { program.MainForm()->close(); });
  });
}

// Runs `step` once, the next time `path` is shown.
void OnceShown(viewer::TfmViewer* viewer, const QString& path, std::function<void()> step) {
  // The handler must disconnect itself, so the connection is held in a shared_ptr that the lambda
  // captures; it is created before connect so the lambda can hold it.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(viewer, &viewer::TfmViewer::imageShown, viewer,
                                 [connection, path, step = std::move(step)](const QString& shown) {
                                   // An empty path accepts any shown image; a different path
                                   // leaves the handler connected for a later signal.
                                   if (!path.isEmpty() && shown != path) return;
                                   QObject::disconnect(*connection);
                                   step();
                                 });
}

// Calls `done` once `ready` holds, looking every 10 ms.
void When(QObject* context, std::function<bool()> ready, std::function<void()> done) {
  // When `ready` already holds, `done` runs at once, inside the caller. There is no timeout:
  // polling goes on until `ready` holds or `context` is destroyed, which cancels the pending
  // single-shot.
  if (ready()) {
    done();
    return;
  }
  // mutable lets the captured functions be moved into the next round instead of copied every 10
  // ms.
  QTimer::singleShot(10, context, [context, ready = std::move(ready), done = std::move(done)]() mutable {
    When(context, std::move(ready), std::move(done));
  });
}

// The file system changes are made off the interface thread: what is measured is only
// the program's own answer to them.
void OffThread(std::function<void()> change) { std::thread(std::move(change)).detach(); }

// The key is logged before it is sent, so the timing includes its handling; sendEvent delivers it
// synchronously, so a stack event is enough.
void SendSpace(viewer::TfmViewer* viewer) {
  platform::LogTiming("key", QStringLiteral("Space"));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(viewer->ImageView(), &press);
}

// `next` holds itself through the shared_ptr in its own closure, which keeps the chain alive
// across timer callbacks. Example with steps = 2: the first image shown gives 2→1 and a key; that
// image gives 1→0 and a key; the third gives 0→−1, and Finish runs, so two keys are sent.
void StepScenario(TProgram& program, int steps) {
  auto* viewer = program.Viewer();
  auto remaining = std::make_shared<int>(steps);
  auto next = std::make_shared<std::function<void()>>();
  *next = [&program, viewer, remaining, next] {
    if ((*remaining)-- <= 0) {
      Finish(program);
      return;
    }
    // Wait for the prefetch of the neighbour, as a user looking at the image would.
    if (!viewer->Loader().CacheReady()) {
      // The post-decrement above already used up a step, so it is restored; waiting for the
      // prefetch does not count as a step.
      ++*remaining;
      QTimer::singleShot(20, viewer, *next);
      return;
    }
    // The handler is hooked before the key is sent, so the image shown in answer to the key is
    // caught even if the signal comes during sendEvent.
    QTimer::singleShot(200, viewer, [viewer, next] {
      // singleShot(0) starts the next step after the current signal emission has returned.
      OnceShown(viewer, {}, [next] { QTimer::singleShot(0, *next); });
      SendSpace(viewer);
    });
  };
  // The chain starts from the first image shown after start-up, whatever its path.
  OnceShown(viewer, {}, [next] { QTimer::singleShot(0, *next); });
}

// Keys every 20 ms, faster than any decode: only the newest request should be decoded.
void RapidScenario(TProgram& program, int keys) {
  auto* viewer = program.Viewer();
  OnceShown(viewer, {}, [&program, viewer, keys] {
    QTimer::singleShot(500, viewer, [&program, viewer, keys] {
      auto left = std::make_shared<int>(keys);
      // The timer is parented to the viewer and deletes itself with deleteLater from its own
      // timeout. Example with keys = 3: keys go out at about 20, 40 and 60 ms; on the third,
      // `left` reaches 0 and the timer stops.
      auto* timer = new QTimer(viewer);
      timer->setTimerType(Qt::PreciseTimer);
      QObject::connect(timer, &QTimer::timeout, viewer, [&program, viewer, timer, left] {
        SendSpace(viewer);
        if (--*left > 0) return;
        timer->stop();
        timer->deleteLater();
        platform::LogTiming("last-key", viewer->State().CurrentFileName);
        // The 1.5 s wait lets the decode of the last requested image complete and be logged before
        // Finish.
        QTimer::singleShot(1500, viewer, [&program] { Finish(program); });
      });
      timer->start(20);
    });
  });
}

// A folder of 50,000 files: chosen in the tree, then one file added, removed and renamed
// by another program. Each phase runs from "phase-begin" to "phase-end" in the log.
void BigFolderScenario(TProgram& program, const QString& folder, const QString& renameFrom) {
  auto* main = program.MainForm();
  auto* viewer = program.Viewer();
  auto* model = main->FileModel();
  const QString added = folder + QStringLiteral("/zz_added.jpg");
  const QString renamed = folder + QStringLiteral("/zz_renamed.jpg");
  auto phases = std::make_shared<std::vector<std::function<void()>>>();
  // `run` captures itself like `next` in StepScenario. Each phase ends through `end`, which waits
  // 500 ms, logs "phase-end" and runs the phase at the given index; the index past the last phase
  // leads to Finish.
  auto run = std::make_shared<std::function<void(size_t)>>();
  *run = [&program, phases, run](size_t i) {
    if (i >= phases->size()) {
      Finish(program);
      return;
    }
    (*phases)[i]();
  };
  auto end = [run](const char* name, size_t nextPhase) {
    // Settle: later work set off by the change (thumbnails, prefetch) counts too.
    QTimer::singleShot(500, [run, name, nextPhase] {
      platform::LogTiming("phase-end", QString::fromLatin1(name));
      (*run)(nextPhase);
    });
  };
  // The shown flag is hooked before SelectFolder, so the first image of the new folder is counted.
  // The phase ends only when the flag is set, listing has stopped, and the model holds this
  // folder.
  phases->push_back([main, viewer, model, folder, end] {
    platform::LogTiming("phase-begin", QStringLiteral("choose"));
    auto shown = std::make_shared<bool>(false);
    OnceShown(viewer, {}, [shown] { *shown = true; });
    main->SelectFolder(folder);
    // Listed whole, and its first picture on screen.
    When(main, [model, folder, shown] { return *shown && !model->Listing() && model->Folder() == folder; },
         [end] { end("choose", 1); });
  });
  // The file is written on a detached thread; the phase ends when the model has a row for the new
  // name.
  phases->push_back([main, model, added, end] {
    platform::LogTiming("phase-begin", QStringLiteral("add"));
    OffThread([added] {
      QFile f(added);
      if (f.open(QIODevice::WriteOnly)) f.write("added");
    });
    When(main, [model] { return model->RowOfName(QStringLiteral("zz_added.jpg")) >= 0; }, [end] { end("add", 2); });
  });
  // This phase depends on the add phase having created the file; it ends when the row is gone.
  phases->push_back([main, model, added, end] {
    platform::LogTiming("phase-begin", QStringLiteral("remove"));
    OffThread([added] { QFile::remove(added); });
    When(main, [model] { return model->RowOfName(QStringLiteral("zz_added.jpg")) < 0; }, [end] { end("remove", 3); });
  });
  // renameFrom is a name inside `folder`. Only the new name appearing is waited for, not the old
  // one vanishing.
  phases->push_back([main, model, folder, renameFrom, renamed, end] {
    platform::LogTiming("phase-begin", QStringLiteral("rename"));
    OffThread([from = folder + QLatin1Char('/') + renameFrom, renamed] { QFile::rename(from, renamed); });
    When(main, [model] { return model->RowOfName(QStringLiteral("zz_renamed.jpg")) >= 0; },
         [end] { end("rename", 4); });
  });
  QTimer::singleShot(500, main, [run] { (*run)(0); });
}

}  // namespace

// With the variable unset or empty, nothing happens and the program runs normally.
void StartBenchScenario(TProgram& program) {
  const QString scenario = Env("PICTORALYNX_BENCH");
  if (scenario.isEmpty()) return;
  auto* main = program.MainForm();
  auto* viewer = program.Viewer();
  // The window exists now; bench/ui_ping pings it from here on.
  platform::LogTiming("window", QString::number(main->winId()));
  if (scenario == QLatin1String("first")) {
    OnceShown(viewer, {}, [&program] { Finish(program); });
  } else if (scenario == QLatin1String("folder")) {
    // A folder chosen in the running program: from the choice to its first image on screen.
    const QString folder = Env("PICTORALYNX_BENCH_FOLDER");
    QTimer::singleShot(500, main, [&program, main, viewer, folder] {
      OnceShown(viewer, {}, [&program] { Finish(program); });
      platform::LogTiming("folder-start", folder);
      main->SelectFolder(folder);
    });
  } else if (scenario.startsWith(QLatin1String("step"))) {
    // The count follows the prefix: "step25" gives 25 steps, while "step", "step0" or a non-number
    // gives 0 from toInt, so 10 is used. "rapid" below works the same way.
    StepScenario(program, scenario.mid(4).toInt() > 0 ? scenario.mid(4).toInt() : 10);
  } else if (scenario.startsWith(QLatin1String("rapid"))) {
    RapidScenario(program, scenario.mid(5).toInt() > 0 ? scenario.mid(5).toInt() : 10);
  } else if (scenario == QLatin1String("bigfolder")) {
    BigFolderScenario(program, Env("PICTORALYNX_BENCH_FOLDER"), Env("PICTORALYNX_BENCH_RENAME"));
  } else if (scenario == QLatin1String("list")) {
    const QString folder = Env("PICTORALYNX_BENCH_FOLDER");
    // Once the folder changes, the elapsed milliseconds (one decimal) and the list count are
    // logged.
    QTimer::singleShot(100, main, [&program, main, folder] {
      const double start = platform::TimingNow();
      QObject::connect(main->FileModel(), &platform::TFileListModel::folderChanged, main, [&program, main, start] {
        platform::LogTiming("listed", QStringLiteral("%1 %2").arg(platform::TimingNow() - start, 0, 'f', 1)
                                          .arg(main->ListCount()));
        Finish(program);
      });
      main->SelectFolder(folder);
    });
  } else if (scenario == QLatin1String("thumbs")) {
    QTimer::singleShot(100, main, [&program, main] {
      // `start` is shared because it is reset when loading begins and read in the signal handler.
      // allWantedLoaded may fire before every thumbnail is loaded; only a full count finishes the
      // run.
      auto start = std::make_shared<double>(platform::TimingNow());
      QObject::connect(main->Thumbnails()->Model(), &platform::TThumbnailModel::allWantedLoaded, main,
                       [&program, main, start] {
                         if (main->Thumbnails()->Model()->LoadedCount() < main->Thumbnails()->Model()->Count()) return;
                         platform::LogTiming("thumbnails", QStringLiteral("%1 %2")
                                                               .arg(platform::TimingNow() - *start, 0, 'f', 1)
                                                               .arg(main->Thumbnails()->Model()->LoadedCount()));
                         Finish(program);
                       });
      When(main, [main] { return !main->FileModel()->Listing(); }, [main, start] {
        main->Commands().Execute("actThumbnails");
        *start = platform::TimingNow();
        main->Thumbnails()->LoadAll();
      });
    });
  }
}

}  // namespace px::app
