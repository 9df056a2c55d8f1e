#pragma once
// Windows metafiles (WMF, placeable or plain) and enhanced metafiles (EMF), rendered at
// their own size on a white page.

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

void ReadWmfStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);
void ReadEmfStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);

void RegisterMetafileCodec();

}  // namespace px
