#pragma once
// DICOM reader (read only): walks the data set into the DICOM tag list and decodes one
// frame of native, run-length, baseline JPEG or lossless JPEG pixel data.

#include <cstdint>
#include <string>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads the frame ImageIndex (clamped to the frames there are) from the stream position.
void ReadDicomStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TPxProgress& progress);

// Number of frames: a parameters-only walk of the data set.
int CountDicomFrames(TPxStream& stream);

// The value representation the data dictionary gives a tag: two letters, "xs" when the
// file decides (or the tag is unknown), "!!" for item and delimitation tags.
const char* DicomDictionaryVR(uint16_t group, uint16_t element);

// How stored gray samples become shown ones.
struct TPxDicomGray {
  double slope = 1, intercept = 0;  // rescale
  double center = -1, width = -1;   // window; -1 (or a centre of 0) means none
  bool isSigned = false;            // pixel representation 1
  int bitsStored = 16;              // sign bit position for signed samples
  bool monochrome1 = false;         // inverted photometric interpretation
};

// Rescale, window, offset to non-negative, stretch to the full range of the format and
// MONOCHROME1 inversion, applied to the first `rows` rows of a px8g or px16g bitmap.
void ApplyDicomGray(TPxBitmap& bitmap, const TPxDicomGray& gray, int rows);

void RegisterDicomCodec();

}  // namespace px
