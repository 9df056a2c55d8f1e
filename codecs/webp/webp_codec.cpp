/*
 * Installs the WebP codec in the format registry. Reads, writes, frame counts and decoder creation
 * each go to the matching function declared in the WebP header.
 */
#include "codecs/io/format_registry.h"
#include "codecs/webp/webp.h"

namespace px {

void RegisterWebpCodec() {
  TPxCodec codec;
  codec.fileType = ioWEBP;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadWebpStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteWebpStream(s, b, p, pr); };
  codec.count = [](TPxStream& s) { return CountWebpFrames(s); };
  // The registry receives the factory itself, not a wrapping lambda.
  codec.decoder = MakeWebpDecoder;
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
