/*
 * Reads each input as PSD through the shared harness, then calls the PSD reader directly with
 * layer loading on, ignoring any standard exception it throws.
 */
#include "codecs/psd/psd.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(px::RegisterPsdCodec);
  px::FuzzRead(px::ioPSD, data, size);
  // The layer records, which the dispatcher's reader skips unless asked.
  px::TPxMemoryStream stream = px::TPxMemoryStream::View({data, size});
  px::TPxBitmap bitmap;
  px::TIOParamsVals params;
  params.PSD_LoadLayers = true;
  // Odd-length inputs take the native pixel format path, even-length ones the converted path.
  params.IsNativePixelFormat = size & 1;
  px::TPxPsdLayerList layers;
  std::atomic<bool> aborting{false};
  px::TPxProgress progress(nullptr, &aborting);
  try {
    px::ReadPsdStream(stream, bitmap, params, false, progress, &layers);
  } catch (const std::exception&) {
  }
  return 0;
}
