/*
 * Hands out zeroed memory either as a private anonymous mapping trimmed to a 2 MiB boundary or
 * from calloc, and frees each block by the matching route, chosen by the recorded mapped length.
 */
#include "codecs/io/large_block.h"

#include <cstdlib>
#include <limits>

#include <sys/mman.h>

namespace px {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif
}  // namespace

TPxZeroedBlock AllocateZeroedBlock(size_t bytes, size_t mapFrom) {
  // This bound keeps both the round-up and the extra alignment page from overflowing size_t.
  if (!kHeapOnly && bytes >= mapFrom && bytes <= std::numeric_limits<size_t>::max() - 2 * kHugePage) {
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // One spare huge page is mapped so that an aligned run of length bytes fits inside; for 3 MiB,
    // length is 4 MiB and 6 MiB are mapped, then the unused head and tail are unmapped.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      const auto base = reinterpret_cast<uintptr_t>(raw);
      const uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
      const uintptr_t end = base + length + kHugePage;
      if (aligned > base) munmap(raw, aligned - base);
      if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
      madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
      return {reinterpret_cast<uint8_t*>(aligned), length};
    }
  }
  return {static_cast<uint8_t*>(std::calloc(bytes, 1)), 0};
}

void FreeZeroedBlock(uint8_t* data, size_t mapped) {
  if (mapped) munmap(data, mapped);
  else std::free(data);
}

}  // namespace px
