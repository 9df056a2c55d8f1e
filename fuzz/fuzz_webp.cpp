#include "codecs/webp/webp.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterWebpCodec);
  px::FuzzRead(px::ioWEBP, data, size);
  return 0;
}
