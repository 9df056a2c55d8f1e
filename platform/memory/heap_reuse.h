#pragma once
// For processes that decode and encode one picture after another (batch conversion).

namespace px::platform {

// Keeps freed picture-sized blocks in the heap for the next picture instead of returning
// them to the system: each returned block comes back as fresh pages that the kernel has
// to fault in and zero again, a tenth of the time of a JPEG to WebP conversion. The
// memory stays with the process until it ends.
void KeepFreedMemoryForReuse();

}  // namespace px::platform
