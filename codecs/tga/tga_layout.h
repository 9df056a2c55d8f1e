#pragma once
// Byte layout shared by the TGA reader and writer.

#include <cstddef>

namespace px {

constexpr size_t kTgaHeaderSize = 18;
constexpr size_t kTgaFooterSize = 26;
constexpr size_t kTgaExtensionSize = 495;
// The footer's signature, with its terminating zero byte (18 bytes).
constexpr char kTgaSignature[] = "TRUEVISION-XFILE.";

// Offsets inside the extension area.
constexpr size_t kExtAuthor = 2;       // 41 bytes
constexpr size_t kExtDate = 367;       // month, day, year, hour, minute, second
constexpr size_t kExtJobName = 379;    // 41 bytes
constexpr size_t kExtKeyColor = 470;   // 0, red, green, blue
constexpr size_t kExtAspect = 474;     // numerator, denominator
constexpr size_t kExtGamma = 478;      // numerator, denominator
constexpr size_t kExtAttributes = 494; // 3 = the alpha channel holds real alpha

}  // namespace px
