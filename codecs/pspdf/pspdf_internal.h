#pragma once
// Pieces shared by the PostScript and PDF writers.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"

namespace px::pspdf {

// Converts to px24RGB unless the bitmap is px1g or px24RGB, and sets BitsPerSample and
// SamplesPerPixel. False (with Aborting set) when the conversion fails.
bool PrepareBitmap(TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// All rows of a px1g bitmap, ceil(width / 8) bytes each, top to bottom.
std::span<const uint8_t> BilevelRows(const TPxBitmap& bitmap);

// Fax coding of all rows as they are (1 bits coded as black runs): T.6 when `group4`,
// else T.4 in its two-dimensional (tagged) form with K 1. Empty with Aborting set when
// the image is wider than the coder allows.
std::vector<uint8_t> CcittCode(const TPxBitmap& bitmap, bool group4, TPxProgress& progress);

// The whole image as a JPEG file written with the JPEG_ fields. Colour spaces the page
// operators cannot show (CMYK, YCCK) are coded as YCbCr instead. `components` gets the
// number of colour components of the data (1 or 3). Empty when the writer failed.
std::vector<uint8_t> JpegCode(TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress, int& components);

// One row of a px24RGB bitmap as red, green, blue.
void RowToRgb(const TPxBitmap& bitmap, int y, uint8_t* rgb);

// Local time as "D:YYYYMMDDHHMMSS"-style digits or as the PostScript comment form.
std::string LocalTimeDigits();
std::string LocalTimeText();

}  // namespace px::pspdf
