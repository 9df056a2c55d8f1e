// Metafile player: every input is played as a WMF and as an EMF, fully and for its size.
// Pictures are capped at a quarter megapixel and inputs at 64 KiB: larger ones only
// repeat records, and cost time the fuzzer better spends on new ones.

#include "codecs/metafile/metafile.h"
#include "fuzz/fuzz_common.h"

// fontconfig keeps a few hundred bytes per font pattern it has matched (shared with
// cairo's font cache) that the leak checker finds at exit; they do not grow per input.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup([] {
    px::RegisterMetafileCodec();
  });
  static const bool limited = [] {
    px::TPxBitmap::SetAllocationLimit(size_t{1} << 20);
    return true;
  }();
  (void)limited;
  if (size > (size_t{1} << 16)) return 0;
  px::FuzzRead(px::ioWMF, data, size);
  px::FuzzRead(px::ioEMF, data, size);
  return 0;
}
