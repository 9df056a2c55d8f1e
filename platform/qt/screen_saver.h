#pragma once
// Keeping the screen saver away while the viewer is full screen: the desktop's
// org.freedesktop.ScreenSaver inhibition when a session bus offers it, else nothing.

#include <cstdint>

namespace px::platform {

void InhibitScreenSaver();  // "switch the screen saver off"
void ReleaseScreenSaver();  // "switch it on again"; harmless when nothing is inhibited

}  // namespace px::platform
