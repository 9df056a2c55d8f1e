#pragma once
// AVIF: AV1 still images and image sequences through libavif.

#include <memory>

#include "codecs/io/bitmap.h"
#include "codecs/io/frame_decoder.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads image ImageIndex of the file, turned and mirrored as its container says.
// 8-bit pictures load as px24RGB; deeper ones as px24RGB too, or as pxRGB48 when
// IsNativePixelFormat is set; alpha becomes the alpha plane. Fills ImageCount,
// FrameDelayTime (ms), BitsPerSample, the EXIF fields, the ICC profile and XMP.
void ReadAvifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TPxProgress& progress);
int CountAvifImages(TPxStream& stream);
// The open file for the viewer's animation and the multi-page window: libavif stays
// open between frames of a sequence.
std::unique_ptr<TPxFrameDecoder> MakeAvifDecoder(TPxStream& stream);

// Writes with AVIF_Quality (0..100; 100 keeps 4:4:4 colour) and AVIF_Speed (0 slow .. 10
// fast); pxRGB48 pictures are written with 10 bits, everything else with 8.
void WriteAvifStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// Worker threads for one decode or encode (default: the number of processors).
void SetAvifThreads(int threads);
int AvifThreads();

void RegisterAvifCodec();

}  // namespace px
