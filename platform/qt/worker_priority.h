#pragma once
// Background decoding (thumbnails, prefetch, filtered zoom pictures) runs a few nice
// levels below the interface thread, so the windows stay responsive on a busy machine.

namespace px::platform {

// Lowers the calling thread's priority once; later calls do nothing.
void LowerThisThreadPriority();

}  // namespace px::platform
