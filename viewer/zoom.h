#pragma once
// Zoom arithmetic of the viewer: the step list, rounding and the texts built from zoom
// and image figures. No Qt here, so it is testable on its own.

#include <array>
#include <string>

namespace px::viewer {

inline constexpr std::array<int, 23> kZoomSteps = {1,   2,   3,   5,    7,    10,   15,   20,   30,   50,   70,  100,
                                                   150, 200, 300, 500, 700, 1000, 2000, 3000, 5000, 7000, 10000};

// Zoom modes ("ZoomMode").
enum TZoomMode : int { zmNormal = 0, zmAutoZoom = 1, zmAutoShrink = 2, zmFitWidth = 3, zmFitHeight = 4, zmLock = 5 };

// Rounded to a whole number, halves to even (99.5 -> 100, 100.5 -> 100).
long long RoundZoom(double percent);

// The next step up or down from `percent`; the zoom itself when outside the step range.
double ZoomInFrom(double percent);
double ZoomOutFrom(double percent);

// "37%", or "37%*" in zoom lock.
std::string ZoomPaneText(double percent, int zoomMode);

// "640x480x24b"
std::string DimensionText(int width, int height, int bitsPerPixel);

// "Pictoralynx - name  640x480x24b  type"
std::string FileInfoCaption(const std::string& fileName, const std::string& dimensions, const std::string& fileType);

}  // namespace px::viewer
