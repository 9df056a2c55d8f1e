/*
 * Fuzzes the PNM reader through the shared reader harness.
 */
#include "codecs/pnm/pnm.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterPnmCodec);
  px::FuzzRead(px::ioPXM, data, size);
  return 0;
}
