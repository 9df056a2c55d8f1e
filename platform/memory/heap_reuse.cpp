#include "platform/memory/heap_reuse.h"

#include <cstdlib>  // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace px::platform {

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
  // Blocks up to glibc's ceiling for the threshold (32 MiB: a 10-megapixel RGB picture)
  // come from the heap; the heap is never trimmed below what the largest batch needed.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

}  // namespace px::platform
