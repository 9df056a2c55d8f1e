/*
 * Computes the viewer's zoom figures: rounds a percent half to even, finds the next step up or
 * down the fixed step list, and builds the pane, dimension and caption texts from those numbers.
 */
#include "viewer/zoom.h"

#include <cfenv>
#include <cmath>

namespace px::viewer {

long long RoundZoom(double percent) {
  // NaN or infinity gives 0.
  if (!std::isfinite(percent)) return 0;
  // nearbyint rounds ties to even in the default rounding mode.
  return static_cast<long long>(std::nearbyint(percent));
}

double ZoomInFrom(double percent) {
  const long long z = RoundZoom(percent);
  // Outside 1 to 9999 the zoom stays unchanged. For example, 37.4 rounds to 37, and the first
  // larger step is 50.
  if (z < 1 || z >= 10000) return percent;
  for (int step : kZoomSteps)
    if (step > z) return step;
  return percent;
}

double ZoomOutFrom(double percent) {
  const long long z = RoundZoom(percent);
  // Below 2 there is no smaller step, and above 10000 the zoom is left as it is.
  if (z < 2 || z > 10000) return percent;
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
    if (*it < z) return *it;
  return percent;
}

std::string ZoomPaneText(double percent, int zoomMode) {
  return std::to_string(RoundZoom(percent)) + (zoomMode == zmLock ? "%*" : "%");
}

std::string DimensionText(int width, int height, int bitsPerPixel) {
  return std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bitsPerPixel) + "b";
}

std::string FileInfoCaption(const std::string& fileName, const std::string& dimensions, const std::string& fileType) {
  return "Pictoralynx - " + fileName + "  " + dimensions + "  " + fileType;
}

}  // namespace px::viewer
