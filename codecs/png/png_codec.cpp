/*
 * Registers the PNG reader and writer as the ioPNG codec, each lambda passing its arguments
 * straight through to ReadPngStream or WritePngStream.
 */
#include "codecs/io/format_registry.h"
#include "codecs/png/png.h"

namespace px {

void RegisterPngCodec() {
  TPxCodec codec;
  codec.fileType = ioPNG;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadPngStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WritePngStream(s, b, p, pr); };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
