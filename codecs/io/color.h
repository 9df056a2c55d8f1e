#pragma once
// Colour-space conversions shared by the codecs.

#include <cstdint>

namespace px {

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Ink values (0 = no ink) to blue, green, red: R = (255 - C)(255 - K) / 255.
inline void CmykInkToBgr(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t* bgr) {
  bgr[2] = static_cast<uint8_t>((255 - c) * (255 - k) / 255);
  bgr[1] = static_cast<uint8_t>((255 - m) * (255 - k) / 255);
  bgr[0] = static_cast<uint8_t>((255 - y) * (255 - k) / 255);
}

// Blue, green, red to ink values (0 = no ink), with full black generation.
inline void BgrToCmykInk(const uint8_t* bgr, uint8_t* cmyk) {
  const int r = bgr[2], g = bgr[1], b = bgr[0];
  const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
  const int k = 255 - mx;
  if (mx == 0) {
    cmyk[0] = cmyk[1] = cmyk[2] = 0;
  } else {
    cmyk[0] = static_cast<uint8_t>((mx - r) * 255 / mx);
    cmyk[1] = static_cast<uint8_t>((mx - g) * 255 / mx);
    cmyk[2] = static_cast<uint8_t>((mx - b) * 255 / mx);
  }
  cmyk[3] = static_cast<uint8_t>(k);
}

// R = Y + 1.402 (Cr - 128), G = Y - 0.34414 (Cb - 128) - 0.71414 (Cr - 128),
// B = Y + 1.772 (Cb - 128); truncated and clamped.
void YCbCrToBgr(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr);

// CIE L*a*b* (L as 0..255 for 0..100, a and b signed) to blue, green, red through
// XYZ (D65) and the sRGB curve.
void LabToBgr(uint8_t l, int8_t a, int8_t b, uint8_t* bgr);

// Luminance used for gray conversions: (R*77 + G*150 + B*29) >> 8.
inline uint8_t GrayOf(const uint8_t* bgr) { return static_cast<uint8_t>((bgr[2] * 77 + bgr[1] * 150 + bgr[0] * 29) >> 8); }

}  // namespace px
