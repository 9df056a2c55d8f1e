#pragma once
// Code tables of T.4 and T.6 shared by the fax encoder and decoder (internal).

#include <cstdint>

namespace px::ccitt {

struct Code {
  uint16_t bits;  // the code, right-aligned
  uint8_t len;
};

// Terminating codes for runs 0..63, make-up codes for 64..1728 (index run / 64 - 1) per
// colour, and the extended make-up codes for 1792..2560 shared by both colours.
extern const Code kTerm[2][64];
extern const Code kMakeup[2][27];
extern const Code kExtMakeup[13];
inline constexpr Code kEol{0x001, 12};
inline constexpr int kMaxMakeup = 2560;

// Decoding lookup by the next 13 bits of the data.
struct RunEntry {
  int16_t run;  // run length (make-up codes are >= 64), or one of the markers below
  uint8_t len;  // code length in bits
};
inline constexpr int16_t kRunInvalid = -1;
inline constexpr int16_t kRunEol = -2;
inline constexpr int kRunLookupBits = 13;
const RunEntry* RunTable(int color);  // 0 white, 1 black; 8192 entries

enum Mode : uint8_t { kModeInvalid, kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kExtension, kZeros };
struct ModeEntry {
  uint8_t mode;
  uint8_t len;
};
inline constexpr int kModeLookupBits = 7;
const ModeEntry* ModeTable();  // 128 entries
// Codes of the 2-D modes for the encoder, indexed by Mode.
extern const Code kModeCode[kExtension];

}  // namespace px::ccitt
