/*
 * Fuzzes the PCX reader through the shared reader harness.
 */
#include "codecs/pcx/pcx.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterPcxCodec);
  px::FuzzRead(px::ioPCX, data, size);
  return 0;
}
