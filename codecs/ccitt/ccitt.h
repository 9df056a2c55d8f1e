#pragma once
// Bilevel fax coding (ITU-T T.4 and T.6) as TIFF, PostScript and PDF use it: modified
// Huffman rows (TIFF compression 2), Group 3 one- and two-dimensional coding, Group 4.
//
// Rows are packed bits, most significant bit first, ceil(width / 8) bytes. By default a
// 1 bit is a pixel of a black run (the fax convention, BlackIs1); with `whiteIs1` the
// rows use the bitmap's px1g convention instead (1 = white), which saves an inverted copy.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace px {

enum class TPxCcittScheme {
  ModifiedHuffman,  // 1-D rows without EOL, each starting at a byte boundary
  Group3,           // T.4: EOL before each row; 1-D, or tagged 1-D/2-D rows with `twoD`
  Group4,           // T.6: 2-D rows against the previous row, the first against a white row
};

struct TPxCcittOptions {
  TPxCcittScheme scheme = TPxCcittScheme::Group4;
  int width = 0;             // pixels per row, 1 .. 1 << 20
  bool twoD = false;         // Group 3: a tag bit after each EOL says 1-D (1) or 2-D (0)
  int k = 4;                 // Group 3 2-D encoding: every k-th row is coded 1-D (k >= 1)
  bool lsbFirst = false;     // FillOrder 2: bits fill each byte from its least significant bit
  bool eol = true;           // Group 3 encoding: an EOL before each row (decoding accepts both)
  bool alignEol = false;     // Group 3 encoding: zero fill so each EOL ends on a byte boundary
  bool alignRows = false;    // every row starts on a byte boundary (always so for ModifiedHuffman)
  bool endOfBlock = false;   // encoding: RTC (Group 3) or EOFB (Group 4) after the last row
  bool whiteIs1 = false;     // rows use 1 for white pixels
};

// Decodes rows one at a time from coded data. The data must outlive the decoder.
class TPxCcittDecoder {
 public:
  TPxCcittDecoder(const TPxCcittOptions& options, std::span<const uint8_t> data);
  ~TPxCcittDecoder();
  TPxCcittDecoder(const TPxCcittDecoder&) = delete;
  TPxCcittDecoder& operator=(const TPxCcittDecoder&) = delete;

  // Writes the next row (all RowBytes(width) bytes; bits past the width are 0). Returns
  // false when no further row can be decoded: the data ended, an end-of-block code was
  // met, or (Group 4 and modified Huffman) a code was invalid. The row then holds what
  // was decoded of it. Group 3 rows with a bad code are kept as far as they were decoded
  // and decoding resumes at the next EOL; they count in DamagedRows().
  bool DecodeRow(uint8_t* row);

  int DamagedRows() const { return damaged_; }
  // Why the last DecodeRow returned false; empty for a clean end of data.
  const std::string& Error() const { return error_; }

 private:
  struct State;
  State* s_;
  int damaged_ = 0;
  std::string error_;
};

// Encodes rows one at a time; Finish() ends the data (end-of-block code, zero fill to a
// whole byte, fill order applied) and hands the bytes over.
class TPxCcittEncoder {
 public:
  explicit TPxCcittEncoder(const TPxCcittOptions& options);
  ~TPxCcittEncoder();
  TPxCcittEncoder(const TPxCcittEncoder&) = delete;
  TPxCcittEncoder& operator=(const TPxCcittEncoder&) = delete;

  void EncodeRow(const uint8_t* row);
  std::vector<uint8_t> Finish();

 private:
  struct State;
  State* s_;
};

inline size_t CcittRowBytes(int width) { return (static_cast<size_t>(width) + 7) / 8; }

// Whole-image helpers: `rows` rows of `stride` bytes each.
std::vector<uint8_t> CcittEncode(const TPxCcittOptions& options, const uint8_t* pixels, size_t stride, int rows);
// Returns the number of rows decoded; `error` (optional) gets the reason it stopped early.
int CcittDecode(const TPxCcittOptions& options, std::span<const uint8_t> data, uint8_t* pixels, size_t stride,
                int rows, std::string* error = nullptr);

// Reverses the bit order of every byte (FillOrder 2 data to MSB-first and back).
void ReverseBitsInPlace(std::span<uint8_t> bytes);
uint8_t ReverseBits(uint8_t b);

}  // namespace px
