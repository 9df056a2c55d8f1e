/*
 * Fuzzes the HEIF reader through the shared reader harness.
 */
#include "codecs/heif/heif.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterHeifCodec);
  px::FuzzRead(px::ioHEIF, data, size);
  return 0;
}
