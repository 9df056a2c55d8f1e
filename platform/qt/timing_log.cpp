/*
 * Appends timestamped event lines to the file named by $PICTORALYNX_TIMING_LOG. One lazily built
 * log holds that file, a clock started on first use and a mutex for concurrent writers.
 */
#include "platform/qt/timing_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include <QElapsedTimer>
#include <QFile>

namespace px::platform {

namespace {
struct TLog {
  std::FILE* file = nullptr;
  QElapsedTimer clock;
  std::mutex mutex;
  TLog() {
    clock.start();
    const QByteArray path = qgetenv("PICTORALYNX_TIMING_LOG");
    if (!path.isEmpty()) file = std::fopen(path.constData(), "a");
  }
};
TLog& Log() {
  static TLog log;
  return log;
}
}  // namespace

bool TimingEnabled() { return Log().file != nullptr; }
double MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Measured from the first call into Log(), when the clock is started.
double TimingNow() { return static_cast<double>(Log().clock.nsecsElapsed()) / 1e6; }

void LogTiming(const char* event, const QString& detail) {
  TLog& log = Log();
  if (!log.file) return;
  std::lock_guard lock(log.mutex);
  // Flushing after each line keeps the file complete if the process ends abruptly.
  std::fprintf(log.file, "%.3f %s %s\n", TimingNow(), event, detail.toUtf8().constData());
  std::fflush(log.file);
}

}  // namespace px::platform
