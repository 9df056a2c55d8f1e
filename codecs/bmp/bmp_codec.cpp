/*
 * Registers the BMP codec. The read hook turns BMP_HandleTransparency into the reader's
 * ignoreAlpha option, and the write hook passes the same flag straight to the writer.
 */
#include "codecs/bmp/bmp.h"
#include "codecs/io/format_registry.h"

namespace px {

void RegisterBmpCodec() {
  TPxCodec codec;
  codec.fileType = ioBMP;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    TPxBmpReadOptions options;
    options.ignoreAlpha = !p.BMP_HandleTransparency;
    ReadBmpStream(s, b, p, pr, paramsOnly, options);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) {
    WriteBmpStream(s, b, p, p.BMP_HandleTransparency, pr);
  };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
