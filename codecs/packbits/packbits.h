#pragma once
// PackBits run-length coding: TIFF compression 32773, and the row coding of PSD, DICOM
// run-length segments and the PDF/PostScript RunLengthDecode filter.
//
// A header byte n of 0..127 is followed by n + 1 literal bytes; -1..-127 by one byte
// repeated 1 - n times; -128 is a no-op.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace px::packbits {

struct TDecodeResult {
  size_t consumed = 0;  // input bytes used
  size_t written = 0;   // output bytes produced
};

// Decodes until `out` is full or the input ends. A literal or repeat cut short by the end
// of the input keeps the bytes it has; one cut short by the end of `out` is consumed
// whole (its remaining bytes are dropped).
TDecodeResult Decode(std::span<const uint8_t> in, std::span<uint8_t> out);

// Appends the coding of `data`: runs of at least `minRun` (2..128) equal bytes become
// repeats of up to 128, everything else literal stretches of up to 128. Rows should be
// coded one call each, as TIFF and PSD expect.
void Encode(std::span<const uint8_t> data, std::vector<uint8_t>& out, int minRun = 4);

// The longest coding Encode can produce for n bytes.
constexpr size_t WorstCase(size_t n) { return n + (n + 127) / 128; }

}  // namespace px::packbits
