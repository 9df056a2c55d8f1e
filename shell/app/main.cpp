// The program's entry: single instance, start-up, message loop.
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include "browser/main_window.h"
#include "platform/qt/timing_log.h"
#include "shell/app/bench_driver.h"
#include "shell/app/program.h"

namespace {
int g_signalPipe[2] = {-1, -1};
void OnTerminate(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
// With a timing log, every event that holds the interface thread longer than 8 ms is
// logged as a "slice" (its type and receiver), so a stall seen from outside has a name.
class TTimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (!timed_ || depth_ > 0) return QApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer clock;
    clock.start();
    const int type = event->type();
    // The receiver may be gone afterwards (a deferred delete).
    const char* kind = receiver->metaObject()->className();
    const QString name = receiver->objectName();
    const bool result = QApplication::notify(receiver, event);
    --depth_;
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (ms > 8)
      px::platform::LogTiming("slice", QStringLiteral("%1 %2 %3 %4")
                                           .arg(ms, 0, 'f', 1)
                                           .arg(type)
                                           .arg(QString::fromLatin1(kind))
                                           .arg(name));
    return result;
  }

 private:
  const bool timed_ = px::platform::TimingEnabled();
  int depth_ = 0;
};
}  // namespace

int main(int argc, char** argv) {
  px::platform::LogTiming("process-start", QString::number(px::platform::MonotonicMs(), 'f', 3));
  TTimedApplication application(argc, argv);
  const QStringList arguments = QApplication::arguments().mid(1);  // only the first one counts

  px::app::TProgram program;
  switch (program.Prepare(arguments, px::platform::TInstanceChannel::DefaultSocketPath())) {
    case px::app::TProgram::TStart::HandedOff: return 0;
    case px::app::TProgram::TStart::Failed:  // no hand-off possible; run on our own
    case px::app::TProgram::TStart::Running: break;
  }
  int exitCode = 0;
  if (!program.Start(arguments, exitCode)) return exitCode;
  QObject::connect(&program, &px::app::TProgram::finished, &application, &QApplication::quit, Qt::QueuedConnection);

  // A termination request (logout, kill) closes the main window, which saves the settings.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &program, [&program] {
      char c;
      [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
      program.MainForm()->close();
    });
    struct sigaction sa{};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
  }
  px::app::StartBenchScenario(program);
  px::platform::LogTiming("ready");
  return QApplication::exec();
}
