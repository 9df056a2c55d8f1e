/*
 * Registers the JPEG codec: reads go to ReadJpegStream with default options, and writes build the
 * metadata markers before WriteJpegStream; the lossless transforms are installed alongside.
 */
#include "codecs/io/format_registry.h"
#include "codecs/jpeg/jpeg.h"

namespace px {

void RegisterJpegCodec() {
  TPxCodec codec;
  codec.fileType = ioJPEG;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadJpegStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) {
    PrepareJpegMarkers(p);
    WriteJpegStream(s, b, p, pr);
  };
  FormatRegistry().InstallCodec(codec);
  InstallJpegLosslessTransform();
}

}  // namespace px
