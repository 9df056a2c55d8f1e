/*
 * Fuzzes the TGA reader through the shared reader harness.
 */
#include "codecs/tga/tga.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterTgaCodec);
  px::FuzzRead(px::ioTGA, data, size);
  return 0;
}
