// Gray processing of DICOM samples. Every step depends only on a sample's stored value,
// so it is worked out once per value that occurs and applied through a table.

#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/dicom/dicom.h"

namespace px {

// Builds a table with one entry per possible stored value, fills only the values that occur in the
// first rows rows, then rewrites those rows through it. Formats other than px8g and px16g, or rows
// of 0 or less, leave the bitmap unchanged.
void ApplyDicomGray(TPxBitmap& bitmap, const TPxDicomGray& gray, int rows) {
  const bool wide = bitmap.PixelFormat() == px16g;
  if ((!wide && bitmap.PixelFormat() != px8g) || rows <= 0) return;
  rows = std::min(rows, bitmap.Height());
  const int w = bitmap.Width();
  const double M = wide ? 65535.0 : 255.0;
  const size_t values = wide ? 65536 : 256;

  auto sample = [&](int y, int x) -> uint32_t {
    return wide ? reinterpret_cast<const uint16_t*>(bitmap.Scanline(y))[x] : bitmap.Scanline(y)[x];
  };
  std::vector<uint8_t> present(values, 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x) present[sample(y, x)] = 1;

  const int bits = std::clamp(gray.bitsStored, 1, wide ? 16 : 8);
  // A window applies only when both centre and width are set and the centre is not 0.
  const bool window = gray.center != -1 && gray.width != -1 && gray.center != 0;
  const double c = gray.center - 0.5, span = gray.width - 1;
  // The window edges are truncated. Example: centre 40, width 400 gives c 39.5, span 399, lo -160,
  // hi 239. Values between the edges map linearly onto 0..M.
  const double lo = std::trunc(c - span / 2), hi = std::trunc(c + span / 2);
  auto rescaled = [&](uint32_t raw) {
    int64_t v = raw;
    if (gray.isSigned) {
      // Signed samples keep only bitsStored bits and are sign-extended from the top one. Example:
      // with 12 bits, raw 0xFFF becomes -1.
      const uint32_t masked = raw & ((1u << bits) - 1);
      v = (masked & (1u << (bits - 1))) ? static_cast<int64_t>(masked) - (int64_t{1} << bits) : masked;
    }
    double g = static_cast<double>(v) * gray.slope + gray.intercept;
    if (window) {
      if (g <= lo) g = 0;
      else if (g < hi) g = ((g - c) / span + 0.5) * M;
      else g = M;
    }
    return g;
  };

  // One offset for the whole image lifts the lowest value to 0, so equal samples stay
  // equal wherever they are.
  double lowest = 0;
  // lowest starts at 0, so the offset only ever lifts negative values; non-negative images keep
  // offset 0.
  for (size_t v = 0; v < values; ++v)
    if (present[v]) lowest = std::min(lowest, rescaled(static_cast<uint32_t>(v)));
  const double offset = -lowest;

  std::vector<uint32_t> table(values, 0);
  uint32_t d = UINT32_MAX, e = 0;
  for (size_t v = 0; v < values; ++v) {
    if (!present[v]) continue;
    const double s = std::trunc(rescaled(static_cast<uint32_t>(v)) + offset);
    const uint32_t stored = std::isfinite(s) ? static_cast<uint32_t>(std::clamp(s, 0.0, M)) : 0;
    table[v] = stored;
    d = std::min(d, stored);
    e = std::max(e, stored);
  }
  const uint32_t invert = gray.monochrome1 ? static_cast<uint32_t>(M) : 0;
  for (size_t v = 0; v < values; ++v) {
    if (!present[v]) continue;
    uint32_t s = table[v];
    // Stretches the used range d..e over 0..M. Example: 8-bit values stored from 10 to 60 put 35
    // at trunc(25/50*255) = 127. When every value is equal, it is left as it is.
    if (d != e) s = static_cast<uint32_t>(std::trunc((static_cast<double>(s) - d) / (static_cast<double>(e) - d) * M));
    // M is all ones and s never exceeds it, so XOR with M inverts within the range for
    // MONOCHROME1.
    table[v] = s ^ invert;
  }
  for (int y = 0; y < rows; ++y) {
    if (wide) {
      uint16_t* row = reinterpret_cast<uint16_t*>(bitmap.Scanline(y));
      for (int x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(table[row[x]]);
    } else {
      uint8_t* row = bitmap.Scanline(y);
      for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(table[row[x]]);
    }
  }
}

}  // namespace px
