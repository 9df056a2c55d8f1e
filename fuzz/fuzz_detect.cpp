/*
 * Runs format detection on each input, traps if detection moves the stream position, and loads the
 * input as the detected format when one is found.
 */
#include "codecs/register_codecs.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterBuiltinCodecs);
  px::TPxMemoryStream stream = px::TPxMemoryStream::View({data, size});
  const int id = px::DetectStreamFormat(stream);
  if (stream.Position() != 0) __builtin_trap();
  px::TPxBitmap bitmap;
  px::TImageIO io(&bitmap);
  if (id != 0) io.LoadStreamAs(stream, id);
  return 0;
}
