/*
 * Inline conversions between 8-bit blue-green-red pixels and HSL or HSV. They share one hue-sector
 * routine, HueToRgb, and one hue extraction, HueOf, and come in float and double variants.
 */
#pragma once
// Module-internal colour-model conversions (hue in degrees, the rest 0..1).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace px::editing::detail {

// Rounds by adding 0.5 before the clamp and truncation. For example, 0.5 gives 127.5 + 0.5 = 128.
inline uint8_t Unit255(double v) { return static_cast<uint8_t>(std::clamp(v * 255.0 + 0.5, 0.0, 255.0)); }

// Float twin of Unit255: it saturates at 0 or 255 before the int cast, so out-of-range values
// never wrap.
inline uint8_t Unit255f(float v) {
  const float s = v * 255.f + 0.5f;
  return static_cast<uint8_t>(s <= 0.f ? 0 : (s >= 255.f ? 255 : static_cast<int>(s)));
}

// Into [0, 360); hue shifts are within a turn or two, so no division is needed.
template <class T>
T WrapHue(T h) {
  while (h >= T(360)) h -= T(360);
  while (h < T(0)) h += T(360);
  return h;
}

// Red, green and blue (0..1) of a hue with chroma c and offset m.
template <class T>
void HueToRgb(T h, T c, T m, T& r, T& g, T& b) {
  // hp lies in [0, 6); the min keeps sector at 5 should the division round up to 6.
  const T hp = WrapHue(h) / T(60);
  const int sector = std::min(5, static_cast<int>(hp));
  const T f = hp - static_cast<T>(sector);
  // x rises with f in even sectors and falls in odd ones. For example, h=90 and c=1 give hp=1.5,
  // sector 1, f=0.5 and x=0.5, so r=0.5, g=1, b=0.
  const T x = c * ((sector & 1) ? T(1) - f : f);
  r = g = b = 0;
  switch (sector) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  r += m, g += m, b += m;
}

inline void HslToBgrF(float h, float s, float l, uint8_t* out) {
  s = std::clamp(s, 0.f, 1.f);
  l = std::clamp(l, 0.f, 1.f);
  // Chroma peaks at l=0.5. For example, l=0.25 with s=1 gives c=0.5 and offset 0.25-0.25=0.
  const float c = (1.f - std::fabs(2.f * l - 1.f)) * s;
  float r, g, b;
  HueToRgb(h, c, l - c / 2, r, g, b);
  out[0] = Unit255f(b);
  out[1] = Unit255f(g);
  out[2] = Unit255f(r);
}

// In double: the colorize table is computed once, and agrees with other tools' rounding.
inline std::array<uint8_t, 3> HslToBgr(double h, double s, double l) {
  const double c = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
  double r, g, b;
  HueToRgb(h, c, l - c / 2, r, g, b);
  return {Unit255(b), Unit255(g), Unit255(r)};
}

inline float HueOf(float r, float g, float b, float mx, float d) {
  // Grey pixels have no spread and get hue 0 instead of a division by zero.
  if (d <= 0) return 0;
  float h;
  // Exact float equality works here because mx is one of r, g or b itself.
  if (mx == r) h = (g - b) / d;
  else if (mx == g) h = (b - r) / d + 2.f;
  else h = (r - g) / d + 4.f;
  return WrapHue(h * 60.f);
}

inline void RgbToHsv(int r8, int g8, int b8, float& h, float& s, float& v) {
  const float r = r8 / 255.f, g = g8 / 255.f, b = b8 / 255.f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  h = HueOf(r, g, b, mx, d);
  // Black, where mx is 0, gets saturation 0.
  s = mx > 0 ? d / mx : 0;
  v = mx;
}

inline void HsvToBgr(float h, float s, float v, uint8_t* out) {
  const float c = v * s;
  float r, g, b;
  HueToRgb(h, c, v - c, r, g, b);
  out[0] = Unit255f(b);
  out[1] = Unit255f(g);
  out[2] = Unit255f(r);
}

inline void RgbToHsl(int r8, int g8, int b8, float& h, float& s, float& l) {
  const float r = r8 / 255.f, g = g8 / 255.f, b = b8 / 255.f;
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  h = HueOf(r, g, b, mx, d);
  l = (mx + mn) / 2;
  // When l is 0 or 1 the denominator is 0, but mx then equals mn, so d is 0 and the first branch
  // answers.
  s = d <= 0 ? 0 : d / (1.f - std::fabs(2.f * l - 1.f));
}

}  // namespace px::editing::detail
