/*
 * Fuzzes the SVG reader through the shared reader harness.
 */
#include "codecs/svg/svg.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterSvgCodec);
  px::FuzzRead(px::ioSVG, data, size);
  return 0;
}
