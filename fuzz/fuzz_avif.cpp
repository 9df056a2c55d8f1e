/*
 * Fuzzes the AVIF reader through the shared reader harness.
 */
#include "codecs/avif/avif.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterAvifCodec);
  px::FuzzRead(px::ioAVIF, data, size);
  return 0;
}
