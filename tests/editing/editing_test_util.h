#pragma once
// Fixtures shared by the editing tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "codecs/io/bitmap.h"

namespace px::test {

// A px24RGB image whose pixel (x, y) is fn(x, y) as {r, g, b}.
template <class Fn>
TPxBitmap MakeRgb(int w, int h, Fn fn) {
  TPxBitmap b;
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = fn(x, y);
      uint8_t* p = b.Scanline(y) + x * 3;
      p[0] = static_cast<uint8_t>(c[2]), p[1] = static_cast<uint8_t>(c[1]), p[2] = static_cast<uint8_t>(c[0]);
    }
  return b;
}

inline TPxBitmap Uniform(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  return MakeRgb(w, h, [&](int, int) { return std::array<int, 3>{r, g, b}; });
}

// Largest channel difference from an expected image given as R, G, B rows.
inline int MaxDiff(const TPxBitmap& b, std::span<const uint8_t> rgb) {
  if (static_cast<size_t>(b.Width()) * b.Height() * 3 != rgb.size() || b.PixelFormat() != px24RGB) return 1000;
  int worst = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const int got = b.Scanline(y)[x * 3 + 2 - c];
        const int want = rgb[(static_cast<size_t>(y) * b.Width() + x) * 3 + c];
        worst = std::max(worst, std::abs(got - want));
      }
  return worst;
}

inline bool SamePixels(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (!std::equal(a.Row(y).begin(), a.Row(y).end(), b.Row(y).begin())) return false;
  if (a.HasAlpha() != b.HasAlpha()) return false;
  return !a.HasAlpha() || SamePixels(*a.Alpha(), *b.Alpha());
}

}  // namespace px::test
