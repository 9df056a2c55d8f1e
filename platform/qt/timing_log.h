#pragma once
// Timings for benchmarks: when $PICTORALYNX_TIMING_LOG names a file, events are appended
// to it as "<milliseconds since start> <event> <detail>" lines. Off otherwise (no cost).

#include <QString>

namespace px::platform {

bool TimingEnabled();
double TimingNow();  // milliseconds since the process started logging
double MonotonicMs();  // CLOCK_MONOTONIC in milliseconds, to line the log up with other processes
void LogTiming(const char* event, const QString& detail = {});

}  // namespace px::platform
