#pragma once
// WebP: still and animated images read through libwebp, written lossy or lossless.

#include <memory>

#include "codecs/io/bitmap.h"
#include "codecs/io/frame_decoder.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads frame ImageIndex (animations are composed onto their canvas) as px24RGB with an
// alpha plane when the frame is not opaque. Fills ImageCount, FrameDelayTime (ms), the
// EXIF fields, the ICC profile and XMP. Bad data ends in progress.Fail().
void ReadWebpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TPxProgress& progress);
// Frames in the file (1 for a still image, 0 when it is not WebP).
int CountWebpFrames(TPxStream& stream);
// The open file for the viewer's animation and the multi-page window: an animation's
// decoder is kept between frames, each frame composed onto the whole canvas.
std::unique_ptr<TPxFrameDecoder> MakeWebpDecoder(TPxStream& stream);

// Writes WEBP_Quality (0..100), WEBP_Lossless and WEBP_Method (0 fast .. 6 small), with
// the alpha plane, EXIF, ICC profile and XMP of the parameter set.
void WriteWebpStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

void RegisterWebpCodec();

}  // namespace px
