#include "codecs/wbmp/wbmp.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterWbmpCodec);
  px::FuzzRead(px::ioWBMP, data, size);
  return 0;
}
