#pragma once
// A scripted run for benchmarks ($PICTORALYNX_BENCH), with timings written to
// $PICTORALYNX_TIMING_LOG: the first image, stepping to the prefetched next image and
// stepping faster than the look-ahead, choosing and changing a folder of 50,000 files,
// listing a large folder, thumbnails. The main window's id goes to the log too, so that
// bench/ui_ping can measure the interface thread's stalls from outside.

#include <QString>

namespace px::app {

class TProgram;

// Starts the scenario named by $PICTORALYNX_BENCH, if any; the program quits at its end.
void StartBenchScenario(TProgram& program);

}  // namespace px::app
