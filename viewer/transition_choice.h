#pragma once
// Which transition an image change runs: the slideshow's own effect and duration while
// it runs, the ordinary ones otherwise; "random" draws a style for each change.

#include <random>

#include "shell/settings.h"

namespace px::viewer {

inline constexpr int kRandomTransition = 31;

struct TTransitionChoice {
  int style = 0;  // 0: none; 1..30 as stored in the settings
  int durationMs = 0;
};

// Random draws from 1 to 29 (the last style, the second centre zoom, never comes by
// chance); a stored number outside 0..31 counts as none.
TTransitionChoice ChooseTransition(const shell::TSettings& settings, bool slideShowRunning, std::mt19937& rng);

}  // namespace px::viewer
