/*
 * Installs two registry rows: ICO, which reads, writes and counts images, and CUR, which only
 * reads. Each gets a frame decoder from IndexedDecoderFactory that selects images through
 * ICO_ImageIndex or CUR_ImageIndex, and the CUR decoder counts images with CountIconImages as
 * well.
 */
#include "codecs/icon/icon.h"
#include "codecs/io/format_registry.h"

namespace px {

void RegisterIconCodec() {
  TPxCodec ico;
  ico.fileType = ioICO;
  ico.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadIconStream(s, b, p, paramsOnly, pr);
  };
  ico.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteIconStream(s, b, p, pr); };
  ico.count = [](TPxStream& s) { return CountIconImages(s); };
  ico.decoder = IndexedDecoderFactory(ico.read, ico.count, &TIOParamsVals::ICO_ImageIndex);
  FormatRegistry().InstallCodec(ico);

  TPxCodec cur;
  cur.fileType = ioCUR;
  cur.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadCursorStream(s, b, p, paramsOnly, pr);
  };
  cur.decoder = IndexedDecoderFactory(cur.read, [](TPxStream& s) { return CountIconImages(s); },
                                      &TIOParamsVals::CUR_ImageIndex);
  FormatRegistry().InstallCodec(cur);
}

}  // namespace px
