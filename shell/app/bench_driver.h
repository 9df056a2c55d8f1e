#pragma once
// A scripted run for benchmarks ($PICTORALYNX_BENCH), with timings written to
// $PICTORALYNX_TIMING_LOG: how long the first image takes, stepping to the prefetched
// next image, listing a large folder, thumbnails, and the longest stall of the event loop.

#include <QString>

namespace px::app {

class TProgram;

// Starts the scenario named by $PICTORALYNX_BENCH, if any; the program quits at its end.
void StartBenchScenario(TProgram& program);

}  // namespace px::app
