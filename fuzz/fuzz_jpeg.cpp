#include "codecs/jpeg/jpeg.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterJpegCodec);
  px::FuzzRead(px::ioJPEG, data, size);
  // The embedded-thumbnail and scaled paths parse the EXIF block and decode at 1/8.
  px::TPxMemoryStream stream = px::TPxMemoryStream::View({data, size});
  px::TPxBitmap bitmap;
  px::TImageIO io(&bitmap);
  io.Params.JPEG_GetExifThumbnail = true;
  io.Params.JPEG_EnableAdjustOrientation = true;
  io.Params.JPEG_Scale = 4;
  io.LoadStreamAs(stream, px::ioJPEG);
  return 0;
}
