/*
 * Converts YCbCr and CIE Lab samples to blue, green, red bytes in floating point, clamping each
 * channel to 0..255.
 */
#include "codecs/io/color.h"

#include <cmath>

namespace px {

void YCbCrToBgr(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr) {
  const double Y = y, Cb = cb - 128.0, Cr = cr - 128.0;
  bgr[2] = ClampByte(static_cast<int>(Y + 1.402 * Cr));
  bgr[1] = ClampByte(static_cast<int>(Y - 0.34414 * Cb - 0.71414 * Cr));
  bgr[0] = ClampByte(static_cast<int>(Y + 1.772 * Cb));
}

void LabToBgr(uint8_t l8, int8_t a8, int8_t b8, uint8_t* bgr) {
  // White as l8 255 with a and b 0 gives L 100 and fy 1, so X, Y and Z equal the white point, each
  // linear channel comes out near 1.0 and each byte 255.
  const double L = l8 * 100.0 / 255.0, a = a8, b = b8;
  auto finv = [](double t) { return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0); };
  const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  const double X = 0.95047 * finv(fx), Y = 1.0 * finv(fy), Z = 1.08883 * finv(fz);
  const double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                         0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  uint8_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    const double x = lin[i];
    const double v = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    rgb[i] = ClampByte(static_cast<int>(std::lround(v * 255.0)));
  }
  bgr[0] = rgb[2];
  bgr[1] = rgb[1];
  bgr[2] = rgb[0];
}

}  // namespace px
