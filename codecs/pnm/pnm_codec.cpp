/*
 * Registers the PNM reader and writer with the format registry under ioPXM; both lambdas pass
 * their arguments straight to ReadPnmStream and WritePnmStream.
 */
#include "codecs/io/format_registry.h"
#include "codecs/pnm/pnm.h"

namespace px {

void RegisterPnmCodec() {
  TPxCodec codec;
  codec.fileType = ioPXM;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadPnmStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WritePnmStream(s, b, p, pr); };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
