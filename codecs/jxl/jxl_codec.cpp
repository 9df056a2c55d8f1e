/*
 * Registers the JPEG XL codec with the format registry. Reads and writes go to the JXL reader and
 * writer. A transcode succeeds only for JPEG sources with JXL_LosslessJPEG set and a successful
 * recompression.
 */
#include "codecs/io/format_registry.h"
#include "codecs/jxl/jxl.h"

namespace px {

void RegisterJxlCodec() {
  TPxCodec codec;
  codec.fileType = ioJXL;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadJxlStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteJxlStream(s, b, p, pr); };
  codec.transcode = [](int sourceType, TPxStream& source, TPxStream& out, TIOParamsVals& p, TPxProgress& pr) {
    return sourceType == ioJPEG && p.JXL_LosslessJPEG && TranscodeJpegToJxl(source, out, pr);
  };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
