// The program's entry: single instance, start-up, message loop.
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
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
}  // namespace

int main(int argc, char** argv) {
  px::platform::LogTiming("process-start", QString::number(px::platform::MonotonicMs(), 'f', 3));
  QApplication application(argc, argv);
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
