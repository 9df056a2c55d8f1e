/*
 * Installs the AVIF entry points in the format registry: reading, writing and counting pass
 * straight to the AVIF functions, and the frame decoder comes from MakeAvifDecoder.
 */
#include "codecs/avif/avif.h"
#include "codecs/io/format_registry.h"

namespace px {

void RegisterAvifCodec() {
  TPxCodec codec;
  codec.fileType = ioAVIF;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadAvifStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteAvifStream(s, b, p, pr); };
  codec.count = [](TPxStream& s) { return CountAvifImages(s); };
  codec.decoder = MakeAvifDecoder;
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
