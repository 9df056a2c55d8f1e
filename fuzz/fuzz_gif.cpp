#include "codecs/gif/gif.h"
#include "fuzz/fuzz_common.h"

#include <cstdlib>

// Reads the input as a GIF (frame 0 and 1, parameters only, frame count, animation
// test), then writes a decoded frame back and requires it to read again at its size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterGifCodec);
  px::FuzzRead(px::ioGIF, data, size);
  px::TPxMemoryStream stream = px::TPxMemoryStream::View({data, size});
  px::IsAnimatedGif(stream);

  px::TPxBitmap bitmap;
  px::TImageIO io(&bitmap);
  io.Params.GIF_ImageIndex = 1;
  io.LoadStreamAs(stream, px::ioGIF);
  if (io.Aborting || bitmap.IsEmpty() || static_cast<int64_t>(bitmap.Width()) * bitmap.Height() > 65536) return 0;
  const int width = bitmap.Width(), height = bitmap.Height();
  px::TPxMemoryStream saved;
  io.SaveToStream(saved, px::ioGIF);
  if (io.Aborting) std::abort();
  saved.Seek(0);
  io.Params.GIF_ImageIndex = 0;
  io.LoadStreamAs(saved, px::ioGIF);
  if (io.Aborting || bitmap.Width() != width || bitmap.Height() != height) std::abort();
  return 0;
}
