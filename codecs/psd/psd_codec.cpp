#include "codecs/io/format_registry.h"
#include "codecs/psd/psd.h"

namespace px {

void RegisterPsdCodec() {
  TPxCodec codec;
  codec.fileType = ioPSD;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadPsdStream(s, b, p, paramsOnly, pr, &PsdLoadedLayers());
  };
  // Without layered views the document gets one layer made from the image.
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) {
    WritePsdStream(s, b, p, {}, pr);
  };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
