// Drives the real conversion dialog offscreen for bench/conversion_dialog.sh: adds the
// files, chooses JPEG (YCbCr, quality 80) and the output folder, presses Convert, closes
// the progress dialog when the run is over. Prints the longest stall of the event loop.
//
//   conversion_dialog_bench OUTDIR FILE...
#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "codecs/register_codecs.h"
#include "conversion/dialog/convert_dialog.h"
#include "conversion/dialog/converting_dialog.h"

using namespace px;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR FILE...\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  RegisterBuiltinCodecs();
  shell::TLanguages languages;
  languages.Enumerate(shell::TLanguages::DefaultFolder());
  std::string english = "English (EN)";
  languages.SelectAtStartup(english);

  const std::filesystem::path profile = std::filesystem::path(argv[1]) / ".profile.reg";
  reg::TRegistryStore store(profile);
  store.SetValue(reg::THive::CurrentUser, "Software\\Pictoralynx\\Conversion\\JPEG", "ColorSpace",
                 reg::TRegValue::String("2"));  // YCbCr, what the other tools write

  conversion::dialog::TfmConvert dlg(languages, store);
  dlg.message = [](QMessageBox::Icon, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
  dlg.askReplace = [](const conversion::TPlannedOutput&) { return conversion::TReplaceAnswer::ReplaceAll; };
  QStringList files;
  for (int i = 2; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
  dlg.Prepare(files, QString::fromLocal8Bit(argv[1]));
  dlg.Edit1->setText(QString::fromLocal8Bit(argv[1]));
  dlg.show();

  // The event loop's longest gap between ticks of a 5 ms timer, while the run goes on.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last - 5);
    last = now;
  });
  conversion::dialog::TfmConverting* progress = dlg.Progress();
  QObject::connect(progress, &conversion::dialog::TfmConverting::runFinished, progress,
                   [progress] { QTimer::singleShot(0, progress, [progress] { progress->btCancelDone->click(); }); });
  QTimer::singleShot(0, &dlg, [&] {
    clock.start();
    tick.start();
    dlg.btConvert->click();  // returns when the progress dialog closes
    tick.stop();
    const auto& summary = progress->Summary();
    std::fprintf(stderr, "converted %zu of %zu in %.2f s; longest stall %lld ms\n", summary.converted, summary.total,
                 clock.elapsed() / 1000.0, static_cast<long long>(longest));
    QCoreApplication::exit(summary.converted == summary.total ? 0 : 1);
  });
  return app.exec();
}
