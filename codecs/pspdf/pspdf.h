#pragma once
// One-page PostScript Level 2 and PDF 1.4 writers (write only).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Both writers turn the bitmap into px24RGB in place unless it is px1g or px24RGB
// already, set BitsPerSample and SamplesPerPixel from it and write a whole document from
// the stream's position. Page size, coding and texts come from the PS_ / PDF_ fields.
void WritePsStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);
void WritePdfStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// Installs the PostScript (17) and PDF (18) writers.
void RegisterPsPdfCodec();

namespace pspdf {

// The image scaled to fit the paper with its aspect ratio kept, rounded half to even,
// at least 1 x 1.
struct TFit {
  int width = 1, height = 1;
};
TFit FitToPaper(int imageWidth, int imageHeight, int paperWidth, int paperHeight);

// Appends the RunLengthDecode coding of `data` followed by the end byte 128: runs of 2
// to 128 equal bytes as (257 - n, byte); literal stretches of up to 128 bytes, each ending
// where the next two bytes are equal (the first of them included), as (n - 1, bytes).
void RunLengthEncode(std::span<const uint8_t> data, std::vector<uint8_t>& out);
// The same into `out`, which must have room for RunLengthWorstCase(data.size()) bytes;
// returns the bytes written.
size_t RunLengthEncode(std::span<const uint8_t> data, uint8_t* out);
// Literals end where a pair of equal bytes begins and keep its first byte, so a pattern
// like "A B B C C D D" gives two-byte literals: at most half again as much, plus the end.
constexpr size_t RunLengthWorstCase(size_t n) { return n + n / 2 + 2; }

// PDF text forms.
std::string PdfNumber(double value);            // 15 significant digits, no exponent
std::string PdfLiteralString(std::string_view text);  // "(...)" with escapes
std::string PdfTextString(std::string_view text);     // literal for ASCII, UTF-16BE hex otherwise
std::string PdfName(std::string_view name);           // "/Name" with #xx escapes

// The PostScript title comment's text: as it is when plain printable ASCII, otherwise a
// PostScript string so no byte can end the comment line.
std::string PsTitleText(std::string_view title);

}  // namespace pspdf
}  // namespace px
