/*
 * Fuzzes the BMP reader through the shared reader harness.
 */
#include "codecs/bmp/bmp.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterBmpCodec);
  px::FuzzRead(px::ioBMP, data, size);
  return 0;
}
