/*
 * Installs two codecs in the format registry, one per row pairing a file-type id with a JPEG 2000
 * kind. Both read through ReadJ2000Stream, which goes by content; writing passes the row's kind to
 * WriteJ2000Stream.
 */
#include "codecs/io/format_registry.h"
#include "codecs/jpeg2000/jpeg2000.h"

namespace px {

void RegisterJpeg2000Codec() {
  const std::pair<int, TPxJ2000Kind> rows[] = {{ioJP2, TPxJ2000Kind::File}, {ioJ2K, TPxJ2000Kind::CodeStream}};
  for (const auto& row : rows) {
    const TPxJ2000Kind kind = row.second;
    TPxCodec codec;
    codec.fileType = row.first;
    // Either row reads both kinds: the content decides.
    codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
      ReadJ2000Stream(s, b, p, paramsOnly, pr);
    };
    // kind is captured by value, so each installed writer keeps its own row's kind after the loop
    // ends.
    codec.write = [kind](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) {
      WriteJ2000Stream(s, b, p, kind, pr);
    };
    FormatRegistry().InstallCodec(codec);
  }
}

}  // namespace px
