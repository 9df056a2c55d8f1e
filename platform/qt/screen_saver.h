#pragma once
// Keeping the screen saver away while the viewer is full screen or a slideshow runs: the
// desktop's org.freedesktop.ScreenSaver inhibition when a session bus offers it, else
// nothing. Each Inhibit is paired with one Release; the saver returns after the last.

#include <cstdint>

namespace px::platform {

void InhibitScreenSaver();  // "switch the screen saver off"
void ReleaseScreenSaver();  // "switch it on again"; harmless when nothing is inhibited
int ScreenSaverHolders();   // how many Inhibit calls are not released yet

}  // namespace px::platform
