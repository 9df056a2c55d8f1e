// Camera RAW: the host's own parsers (TIFF header search, CIFF heap, camera recogniser)
// and, through the plug-in host, the RAW library built beside the harness, in full,
// parameters-only and thumbnail reads.

#include "codecs/jpeg/jpeg.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/plugins/raw_metadata.h"
#include "codecs/tiff/tiff.h"
#include "fuzz/fuzz_common.h"

namespace {

int g_raw = 0;

void Register() {
  px::RegisterJpegCodec();
  px::RegisterTiffCodec();
  // build-*/fuzz/fuzz_raw finds build-*/out/bin/dcrawlib.so.
  g_raw = px::RegisterRawPlugin(px::ExecutableDirectory().parent_path() / "out");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  px::FuzzSetup(Register);
  px::TPxMemoryStream stream = px::TPxMemoryStream::View({data, size});
  px::TIOParamsVals params;
  px::ReadRawMetadata(stream, params);
  stream.Seek(0);
  px::IsCameraRawStream(stream);
  px::DetectStreamFormat(stream);
  if (g_raw == 0) return 0;
  px::FuzzRead(g_raw, data, size);
  // The thumbnail shortcut, with the options the last byte picks.
  px::TPxBitmap bitmap;
  px::TImageIO io(&bitmap);
  io.Params.GetThumbnail = true;
  if (size > 0) {
    io.Params.RAW_HalfSize = data[size - 1] & 1;
    io.Params.EnableAdjustOrientation = data[size - 1] & 2;
    io.NativePixelFormat = data[size - 1] & 4;
  }
  stream.Seek(0);
  io.LoadStreamAs(stream, g_raw);
  return 0;
}
