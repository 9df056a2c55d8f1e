/*
 * Fuzzes the DICOM reader through the shared reader harness.
 */
#include "codecs/dicom/dicom.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterDicomCodec);
  px::FuzzRead(px::ioDICOM, data, size);
  return 0;
}
