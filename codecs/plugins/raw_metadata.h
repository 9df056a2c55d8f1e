#pragma once
// Metadata and embedded previews of camera RAW files, read by the plug-in host itself for
// libraries that ask for it: the EXIF fields, the smallest embedded preview as the EXIF
// thumbnail, the resolution and the IPTC records.

#include <cstdint>

#include "codecs/io/params.h"
#include "codecs/io/stream.h"

namespace px {

// Bytes searched for a TIFF header at the start of a RAW file.
constexpr int64_t kRawTiffSearchBytes = 128 * 1024;

// Offset of the first TIFF header ("II"/"MM", then 42, 0x4F52 or 0x5352 in that byte
// order, then a first-directory offset below the stream size) within the first
// kRawTiffSearchBytes bytes; -1 when there is none.
int64_t FindRawTiffHeader(TPxStream& stream);

// Walks a CIFF heap (the container of older camera RAW files): maker, model, description,
// software, image size, two maker-note arrays (into EXIF_Tags) and the smallest embedded
// JPEG (into EXIF_Bitmap). Damaged heaps yield what could be read.
void ReadCiffMetadata(TPxStream& stream, TIOParamsVals& params);

// Everything above in the order the read routine needs it: the EXIF fields, thumbnail and
// resolution of the first TIFF structure (else the CIFF heap), and the IPTC records of the
// stream read as a TIFF file. Never throws for bad data; the stream position is undefined
// afterwards.
void ReadRawMetadata(TPxStream& stream, TIOParamsVals& params);

}  // namespace px
