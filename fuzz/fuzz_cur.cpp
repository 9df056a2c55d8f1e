/*
 * Fuzzes the cursor reader through the shared reader harness.
 */
#include "codecs/icon/icon.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterIconCodec);
  px::FuzzRead(px::ioCUR, data, size);
  return 0;
}
