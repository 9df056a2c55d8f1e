/*
 * Picks an image change's transition style and duration from the settings, using the slideshow's
 * values while it runs, or no transition at all.
 */
#include "viewer/transition_choice.h"

namespace px::viewer {

TTransitionChoice ChooseTransition(const shell::TSettings& settings, bool slideShowRunning, std::mt19937& rng) {
  TTransitionChoice choice;
  int effect = slideShowRunning ? settings.TransSS : settings.TransNormal;
  // Draws 0..28 and adds one, giving 1..29.
  if (effect == kRandomTransition) effect = std::uniform_int_distribution<int>(0, 28)(rng) + 1;
  if (effect <= 0 || effect > 30) return choice;
  choice.style = effect;
  choice.durationMs = slideShowRunning ? settings.DurationSlideShow : settings.DurationNormal;
  return choice;
}

}  // namespace px::viewer
