/*
 * Fuzzes one-dimensional Group 3 fax decoding with the shared round-trip check.
 */
#include "fuzz/fuzz_ccitt_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzCcitt(px::TPxCcittScheme::Group3, false, data, size);
  return 0;
}
