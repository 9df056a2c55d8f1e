/*
 * Fuzzes the JPEG 2000 reader through the shared reader harness.
 */
#include "codecs/jpeg2000/jpeg2000.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterJpeg2000Codec);
  px::FuzzRead(px::ioJ2K, data, size);
  return 0;
}
