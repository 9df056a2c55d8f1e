// Drives the real conversion dialog offscreen for bench/conversion_dialog.sh: adds the
// files, chooses JPEG (YCbCr, quality 80) and the output folder, presses Convert, closes
// the progress dialog when the run is over. Prints the longest gap of its own event loop;
// with --log it also writes what bench/ui_ping needs to measure the stalls from outside
// (the window's id, the run's start and end on CLOCK_MONOTONIC, then "done").
//
// With --idle MS the dialog only shows for that long, nothing converted: the machine's own
// share of the stalls.
//
//   conversion_dialog_bench [--log FILE] [--idle MS] OUTDIR FILE...
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "codecs/register_codecs.h"
#include "conversion/dialog/convert_dialog.h"
#include "conversion/dialog/converting_dialog.h"

using namespace px;

namespace {

double MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string logPath;
  int first = 1;
  int idleMs = -1;
  if (argc > first + 1 && std::string_view(argv[first]) == "--log") {
    logPath = argv[first + 1];
    first += 2;
  }
  if (argc > first + 1 && std::string_view(argv[first]) == "--idle") {
    idleMs = std::atoi(argv[first + 1]);
    first += 2;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--log FILE] [--idle MS] OUTDIR FILE...\n", argv[0]);
    return 2;
  }
  auto log = [&](const std::string& line) {
    if (logPath.empty()) return;
    std::ofstream(logPath, std::ios::app) << "0 " << line << "\n";
  };
  RegisterBuiltinCodecs();
  shell::TLanguages languages;
  languages.Enumerate(shell::TLanguages::DefaultFolder());
  std::string english = "English (EN)";
  languages.SelectAtStartup(english);

  const std::filesystem::path profile = std::filesystem::path(argv[first]) / ".profile.reg";
  reg::TRegistryStore store(profile);
  store.SetValue(reg::THive::CurrentUser, "Software\\Pictoralynx\\Conversion\\JPEG", "ColorSpace",
                 reg::TRegValue::String("2"));  // YCbCr, what the other tools write

  conversion::dialog::TfmConvert dlg(languages, store);
  dlg.message = [](QMessageBox::Icon, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
  dlg.askReplace = [](const conversion::TPlannedOutput&) { return conversion::TReplaceAnswer::ReplaceAll; };
  QStringList files;
  for (int i = first + 1; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  dlg.Prepare(files, QString::fromLocal8Bit(argv[first]));
  dlg.Edit1->setText(QString::fromLocal8Bit(argv[first]));
  dlg.show();
  log("window " + std::to_string(dlg.winId()));

  // The event loop's longest gap between ticks of a 5 ms timer, while the run goes on.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0, longestAt = 0;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (now - last - 5 > longest) {
      longest = now - last - 5;
      longestAt = now;
    }
    last = now;
  });
  conversion::dialog::TfmConverting* progress = dlg.Progress();
  QObject::connect(progress, &conversion::dialog::TfmConverting::runFinished, progress,
                   [progress] { QTimer::singleShot(0, progress, [progress] { progress->btCancelDone->click(); }); });
  // Convert is pressed half a second after the dialog shows, as a user would: the
  // dialog's first paint is not part of the run (and the pinger finds the window).
  if (idleMs >= 0) {
    QTimer::singleShot(500, &dlg, [&] { log("run-start " + std::to_string(MonotonicMs())); });
    QTimer::singleShot(500 + idleMs, &dlg, [&] {
      log("run-end " + std::to_string(MonotonicMs()));
      log("done");
      QCoreApplication::exit(0);
    });
    return app.exec();
  }
  QTimer::singleShot(500, &dlg, [&] {
    log("run-start " + std::to_string(MonotonicMs()));
    clock.start();
    tick.start();
    dlg.btConvert->click();  // returns when the progress dialog closes
    tick.stop();
    log("run-end " + std::to_string(MonotonicMs()));
    log("done");
    const auto& summary = progress->Summary();
    std::fprintf(stderr, "converted %zu of %zu in %.2f s; longest gap of the event loop %lld ms, ending %.2f s into the run\n",
                 summary.converted, summary.total, clock.elapsed() / 1000.0, static_cast<long long>(longest),
                 longestAt / 1000.0);
    QCoreApplication::exit(summary.converted == summary.total ? 0 : 1);
  });
  return app.exec();
}
