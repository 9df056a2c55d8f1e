#pragma once
// HEIF/HEIC: the top-level images of a file, read through libheif.

#include <memory>

#include "codecs/io/bitmap.h"
#include "codecs/io/frame_decoder.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads top-level image ImageIndex (0 is the primary image, the others follow in file
// order), cropped, turned and mirrored as the file says. px24RGB, or pxRGB48 for deeper
// pictures with IsNativePixelFormat; alpha becomes the alpha plane. Fills ImageCount,
// BitsPerSample, the EXIF fields (orientation 1: the pixels are upright), ICC and XMP.
void ReadHeifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TPxProgress& progress);
// Number of top-level images.
int CountHeifImages(TPxStream& stream);
// The open file for the multi-page window: parsed once, its images read on demand.
std::unique_ptr<TPxFrameDecoder> MakeHeifDecoder(TPxStream& stream);

void RegisterHeifCodec();

}  // namespace px
