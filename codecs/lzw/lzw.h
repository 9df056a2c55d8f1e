#pragma once
// LZW coding shared by GIF and TIFF. Both use the same dictionary scheme and differ only
// in three parameters (TPxLzwFlavor): literal width, bit order of the packed codes and
// when the code width grows. The four LZW hooks of the format registry are thin wrappers
// over LzwDecode/LzwEncode with the flavours below.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace px {

struct TPxLzwFlavor {
  int minCodeSize = 8;   // literal bits; clear code = 1 << minCodeSize, end code = clear + 1
  bool msbFirst = false; // codes packed from the most significant bit of each byte
  int earlyChange = 0;   // 1: the code width grows one code before the table needs it
};

// GIF: LSB-first codes, width grows when the next free code reaches 2^width.
inline constexpr TPxLzwFlavor GifLzwFlavor(int minCodeSize) { return {minCodeSize, false, 0}; }
// TIFF: MSB-first, 8-bit literals, one code early.
inline constexpr TPxLzwFlavor kTiffLzwFlavor{8, true, 1};
// The first TIFF LZW writers packed codes LSB-first and grew the width like GIF.
inline constexpr TPxLzwFlavor kOldTiffLzwFlavor{8, false, 0};

enum class TPxLzwStop {
  EndCode,     // the end-of-information code
  EndOfInput,  // the codes ran out (no end code)
  BadCode,     // a code beyond the table, or an invalid minimum code size
  OutputFull,  // `out` was filled before the data ended
};

struct TPxLzwResult {
  size_t written = 0;
  TPxLzwStop stop = TPxLzwStop::EndCode;
};

// Decodes into `out`, never past its end. Codes after a clear start a new table; a code
// beyond the next free code stops decoding. Minimum code sizes outside 1..11 are refused
// (GIF writers use up to 8, but some files declare more for few colours).
TPxLzwResult LzwDecode(std::span<const uint8_t> codes, const TPxLzwFlavor& flavor, std::span<uint8_t> out);

// Encodes `data` (each byte below 2^minCodeSize; higher bits are masked off), appending
// to `out`: a clear code first, the end code last, the final byte zero-padded.
void LzwEncode(std::span<const uint8_t> data, const TPxLzwFlavor& flavor, std::vector<uint8_t>& out);

// True for LZW strips written by the old LSB-first coders: their leading clear code
// (256 in 9 bits) shows as a zero byte followed by an odd one.
bool IsOldStyleTiffLzw(std::span<const uint8_t> codes);

// The hook implementations (signatures of codecs/io/lzw_hooks.h).
size_t GifLzwDecode(std::span<const uint8_t> codes, int minCodeSize, std::span<uint8_t> out);
void GifLzwEncode(std::span<const uint8_t> indices, int minCodeSize, std::vector<uint8_t>& out);
size_t TiffLzwDecode(std::span<const uint8_t> codes, std::span<uint8_t> out);
void TiffLzwEncode(std::span<const uint8_t> data, std::vector<uint8_t>& out);

// Fills the four slots of DefaultLzwHooks().
void InstallLzwHooks();

}  // namespace px
