#pragma once
// Zeroed memory for large blocks of pixels or decoded rows. From `mapFrom` bytes on, a
// block is a mapping of its own, aligned to huge pages and advised to use them: filling a
// 12-megapixel picture page by page otherwise costs ~9,000 page faults, more than decoding
// it. Smaller blocks (and every block under AddressSanitizer, which watches only the heap)
// come from the heap.

#include <cstddef>
#include <cstdint>

namespace px {

struct TPxZeroedBlock {
  uint8_t* data = nullptr;  // null when the memory could not be had
  size_t mapped = 0;        // length of the mapping; 0 for heap memory
};

TPxZeroedBlock AllocateZeroedBlock(size_t bytes, size_t mapFrom);
void FreeZeroedBlock(uint8_t* data, size_t mapped);

}  // namespace px
