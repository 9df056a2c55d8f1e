#pragma once
// What the views show: decoded pixels brought from the image's profile (sRGB when it has
// none) into the monitor's, on the decoding thread and only while colour management is on.
// Off, pictures are shown exactly as decoded. Thread-safe throughout.

#include <cstdint>
#include <string>

#include "codecs/colour/colour_profile.h"
#include "codecs/io/bitmap.h"
#include "codecs/io/metadata.h"

namespace px::platform {

void SetDisplayColourManaged(bool on);
bool DisplayColourManaged();
// Changes whenever the switch or the monitor's profile does: a picture made under another
// value is made again.
uint64_t DisplayColourGeneration();

// Looks the monitor's profile up on a thread of its own (the colour daemon may take
// seconds to answer). `outputName` is the screen's name ("DP-1"); a second call is ignored.
void StartMonitorProfileLookup(const std::string& outputName = {});
// The profile pictures are shown in; waits for the lookup (starting it when nobody did).
colour::TColourProfile DisplayMonitorProfile();
// This profile instead of the system's (tests, benchmarks); an invalid one returns to the
// system's.
void SetMonitorProfileOverride(const colour::TColourProfile& profile);

// One screen of several: its output name and its place among the screens (n reads the X
// display's _ICC_PROFILE_n). Each screen is looked up once, on a thread of its own.
struct TScreenId {
  std::string outputName;
  int index = 0;
  bool operator==(const TScreenId&) const = default;
};
void StartScreenProfileLookup(const TScreenId& screen);
// The profile of that screen; waits for its lookup (not for the interface thread).
colour::TColourProfile ScreenMonitorProfile(const TScreenId& screen);
// This profile for the screen of that output name, ahead of every other source (tests);
// an invalid one removes it.
void SetScreenProfileOverride(const std::string& outputName, const colour::TColourProfile& profile);

// True when colour management is on and the file's profile is CMYK while the reader turned
// the inks into RGB by formula: the caller reads the file again in its own pixel format.
bool NeedsOwnPixelFormat(const TPxBitmap& bitmap, const TPxICC& icc);

// While colour management is on: from the embedded profile that fits the pixels (else
// sRGB) into the monitor's profile. Grey and CMYK become px24RGB; RGB keeps its format and
// the alpha plane stays. False when nothing was changed.
bool ToDisplayColours(TPxBitmap& bitmap, const TPxICC& icc);
// The same into `monitor` (a screen's profile).
bool ToDisplayColours(TPxBitmap& bitmap, const TPxICC& icc, const colour::TColourProfile& monitor);

}  // namespace px::platform
