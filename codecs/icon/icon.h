#pragma once
// Windows icons (several images per file, read and written) and cursors (read).

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads image ICO_ImageIndex and fills ICO_SizeList / ICO_DepthList from the directory.
// A stream that holds a BMP file ("BM") is read as one. PNG-compressed images go through
// the registry's PNG reader.
void ReadIconStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);

// Reads cursor image CUR_ImageIndex with its hot spot; the alpha plane is always set.
void ReadCursorStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);

// Writes one image per leading non-empty pair of ICO_SizeList, each resampled from the
// bitmap, with the bit count of the same position of ICO_DepthList.
void WriteIconStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// Images in an icon stream (the header's count; 1 for a BMP). The position is unchanged.
int CountIconImages(TPxStream& stream);

// Installs the ICO and CUR rows.
void RegisterIconCodec();

}  // namespace px
