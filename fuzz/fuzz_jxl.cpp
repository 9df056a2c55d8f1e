/*
 * Fuzzes the JPEG XL reader through the shared reader harness.
 */
#include "codecs/jxl/jxl.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterJxlCodec);
  px::FuzzRead(px::ioJXL, data, size);
  return 0;
}
