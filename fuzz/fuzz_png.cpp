#include "codecs/png/png.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterPngCodec);
  px::FuzzRead(px::ioPNG, data, size);
  // Native delivery takes other libpng paths (no transformations, px8p/px16g).
  px::TPxMemoryStream stream = px::TPxMemoryStream::View({data, size});
  px::TPxBitmap bitmap;
  px::TImageIO io(&bitmap);
  io.NativePixelFormat = true;
  io.LoadStreamAs(stream, px::ioPNG);
  return 0;
}
