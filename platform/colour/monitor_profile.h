#pragma once
// The colour profile of the monitor a window is on: what the colour daemon has assigned
// to it (over the system bus), else what the X display publishes in its _ICC_PROFILE
// property, else sRGB.

#include <string>

#include "codecs/colour/colour_profile.h"

namespace px::platform {

struct TMonitorQuery {
  // The monitor's output name ("DP-1", "HDMI-1"), matched against the daemon's devices;
  // empty, or no device of that name: the first display device with a profile.
  std::string outputName;
  // Which monitor's X property: 0 reads _ICC_PROFILE, n reads _ICC_PROFILE_n.
  int screenIndex = 0;
  // The daemon's bus; empty: the system bus.
  std::string busAddress;
  // The X display; empty: $DISPLAY. "-" skips the X property.
  std::string display;
};

struct TMonitorProfile {
  colour::TColourProfile profile;  // always valid: sRGB when nothing else was found
  std::string origin;              // for the user: "colour daemon: <file>", "X display", "sRGB"
};

// Waits for the daemon's answers (two seconds at the most each); not for the interface
// thread. A profile that cannot be read, is not an RGB profile or cannot take colours
// from the connection space is passed over.
TMonitorProfile FindMonitorProfile(const TMonitorQuery& query = {});

}  // namespace px::platform
