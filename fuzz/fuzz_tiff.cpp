/*
 * Reads each input as TIFF through the shared harness, with the LZW hooks installed first when
 * PX_FUZZ_TIFF_WITH_LZW is defined. Inputs longer than 16 bytes whose last byte is odd are read
 * once more, with further options taken from that byte.
 */
#include "codecs/tiff/tiff.h"
#include "fuzz/fuzz_common.h"
#ifdef PX_FUZZ_TIFF_WITH_LZW
#include "codecs/lzw/lzw.h"
#endif

namespace {

void Register() {
#ifdef PX_FUZZ_TIFF_WITH_LZW
  px::InstallLzwHooks();
#endif
  px::RegisterTiffCodec();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(Register);
  px::FuzzRead(px::ioTIFF, data, size);
  // The second page and a sub-image go through the same paths with other directories.
  if (size > 16 && (data[size - 1] & 1)) {
    px::TPxMemoryStream stream = px::TPxMemoryStream::View({data, size});
    px::TPxBitmap bitmap;
    px::TImageIO io(&bitmap);
    io.Params.TIFF_ImageIndex = 1;
    // Bit 1 of the last byte picks sub-image 0 when set, else -1; bit 2 does the same for the
    // tile, and bit 3 picks native pixel format.
    io.Params.TIFF_SubIndex = (data[size - 1] >> 1) & 1 ? 0 : -1;
    io.Params.TIFF_GetTile = (data[size - 1] >> 2) & 1 ? 0 : -1;
    io.Params.TIFF_EnableAdjustOrientation = true;
    io.NativePixelFormat = (data[size - 1] >> 3) & 1;
    io.LoadStreamAs(stream, px::ioTIFF);
  }
  return 0;
}
