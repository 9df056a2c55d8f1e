#pragma once
// AVI video frames, decoded by the helper program pictoralynx-avi (bin/ beside the
// executable) in a process of its own. `ImageIndex` picks the frame; the frame count
// and the delay between frames fill MediaFile_FrameCount and MediaFile_FrameDelayTime.

#include <filesystem>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

void ReadAviStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);
// Frames in the video; 0 when it cannot be read.
int CountAviFrames(TPxStream& stream);

// Where the helper program is; by default bin/pictoralynx-avi beside the executable, or
// pictoralynx-avi in the private library folder of an installed program.
void SetAviHelper(const std::filesystem::path& program);

void RegisterAviCodec();

}  // namespace px
