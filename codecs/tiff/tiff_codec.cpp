/*
 * Registers the TIFF codec with the format registry by binding its read, write, image-count and
 * decoder entry points to the TIFF functions, then installing them as one codec.
 */
#include "codecs/io/format_registry.h"
#include "codecs/tiff/tiff.h"

namespace px {

void RegisterTiffCodec() {
  TPxCodec codec;
  codec.fileType = ioTIFF;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadTiffStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteTiffStream(s, b, p, pr); };
  codec.count = [](TPxStream& s) { return CountTiffImages(s); };
  codec.decoder = MakeTiffDecoder;
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
