#pragma once
// JPEG reader and writer over libjpeg, behind the I/O component.

#include <cstdint>

#include "codecs/io/bitmap.h"
#include "codecs/io/metadata.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"
#include "codecs/jpeg/jpeg_core.h"

namespace px {

struct TPxJpegReadOptions {
  TPxStream* tables = nullptr;  // tables-only JPEG stream read before the image
  int rowLimit = -1;            // rows to deliver; -1 the whole image
  bool readIcc = true;          // keep an embedded ICC profile as params.InputICC
  bool invertCmyk = false;      // CMYK samples are ink amounts (not the inverted Adobe form)
  bool parseMetadata = true;    // IPTC, EXIF (and orientation), XMP from the markers
  bool rawYCbCr = false;        // deliver Y, Cb, Cr without conversion
};

// Reads a JPEG image that starts at the stream position or up to 149 bytes after it.
// Fills the JPEG_ fields, the marker list and the metadata; decodes at the scale that
// JPEG_Scale asks for (0: the smallest that still covers Width x Height). Failures set
// Aborting through `progress`, keeping the rows decoded so far. Returns the rows decoded.
int ReadJpegStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress, const TPxJpegReadOptions& options = {});

// Writes the bitmap with every JPEG_ option and the marker list (APPn and COM markers,
// sorted). libjpeg errors throw EIEJpegException; a failed write sets Aborting.
void WriteJpegStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// Turns the parameter set's metadata into markers before a save: the Photoshop
// resolution resource, the IPTC records, the EXIF block and the XMP packet.
void PrepareJpegMarkers(TIOParamsVals& params);

// An APP2 segment holding one chunk of an ICC profile.
bool IsIccProfileChunk(const TPxMarker& m);
// Orders markers by code, ICC chunks by sequence, and the EXIF block first among APP1s.
void SortJpegMarkers(TPxMarkerList& markers);

// The decoding divisor JPEG_Scale asks for (1, 2, 4 or 8), given the image size and, for
// the automatic scale 0, the requested size.
int JpegScaleDivisor(int scale, int imageWidth, int imageHeight, int wantWidth, int wantHeight);

// Installs the lossless transforms behind codecs/io/lossless_jpeg.h (on libturbojpeg).
void InstallJpegLosslessTransform();

void RegisterJpegCodec();

}  // namespace px
