#pragma once
// Block markers of the GIF file layout, shared by the reader and the writer.

#include <cstdint>

namespace px {

inline constexpr int kGifHeaderSize = 13;  // signature, version, logical screen descriptor
inline constexpr uint8_t kGifExtension = 0x21;
inline constexpr uint8_t kGifImage = 0x2C;
inline constexpr uint8_t kGifTrailer = 0x3B;
inline constexpr uint8_t kGifGraphicControl = 0xF9;
inline constexpr uint8_t kGifComment = 0xFE;
inline constexpr uint8_t kGifApplication = 0xFF;

}  // namespace px
