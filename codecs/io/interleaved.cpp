/*
 * Converts interleaved 8-bit and 16-bit pixel buffers from image libraries into the bitmap's
 * three-channel layout with a separate alpha plane, and turns bitmap rows back into RGBA for
 * encoders. Both store functions allocate first, scan the alpha channel once to decide whether a
 * plane is needed, then copy row by row through the source stride. A small layout table gives the
 * channel positions, so one loop serves all four 8-bit orders.
 */
#include "codecs/io/interleaved.h"

#include <algorithm>
#include <cstring>

#include "codecs/io/errors.h"
#include "codecs/io/limits.h"
#include "codecs/io/pixel_convert.h"

namespace px {

namespace {

// Offsets of each channel within one source pixel; channels is the step from one pixel to the
// next.
struct Layout {
  int channels, r, g, b, a;  // a < 0: no alpha
};

Layout LayoutOf(TPxChannelOrder order) {
  switch (order) {
    case TPxChannelOrder::RGB: return {3, 0, 1, 2, -1};
    case TPxChannelOrder::BGR: return {3, 2, 1, 0, -1};
    case TPxChannelOrder::RGBA: return {4, 0, 1, 2, 3};
    case TPxChannelOrder::BGRA: return {4, 2, 1, 0, 3};
  }
  // Reached only for a value outside the four enumerators, which is treated as RGB.
  return {3, 0, 1, 2, -1};
}

// Divides premultiplied colour back out with rounding, capped at 255: c=64 and a=128 give
// (16320+64)/128 = 128. Fully transparent pixels become black and opaque ones pass through
// unchanged.
uint8_t Unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0 || a == 255) return a == 0 ? 0 : c;
  return static_cast<uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}

// The stride counts elements of T, not bytes; the scan stops at the first pixel whose alpha
// differs from the opaque value.
template <class T>
bool AnyTranslucent(const T* pixels, int width, int height, size_t stride, int channels, int a, T opaque) {
  for (int y = 0; y < height; ++y) {
    const T* row = pixels + stride * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x)
      if (row[x * channels + a] != opaque) return true;
  }
  return false;
}

}  // namespace

bool StoreInterleaved8(TPxBitmap& bitmap, int width, int height, const uint8_t* pixels, size_t stride,
                       TPxChannelOrder order, bool premultiplied) {
  const Layout l = LayoutOf(order);
  if (!bitmap.Allocate(width, height, px24RGB)) return false;
  // An all-opaque alpha channel is dropped, and then premultiplication needs no undoing because
  // every divisor would be 255.
  const bool alpha = l.a >= 0 && AnyTranslucent<uint8_t>(pixels, width, height, stride, l.channels, l.a, 255);
  TPxBitmap* plane = nullptr;
  if (alpha) {
    plane = &bitmap.EnsureAlpha();
    if (plane->IsEmpty()) return false;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = pixels + stride * static_cast<size_t>(y);
    uint8_t* d = bitmap.Scanline(y);
    uint8_t* da = plane ? plane->Scanline(y) : nullptr;
    // BGR rows already match the bitmap's byte order and carry no alpha, so each row is copied
    // whole.
    if (order == TPxChannelOrder::BGR) {
      std::memcpy(d, s, static_cast<size_t>(width) * 3);
      continue;
    }
    for (int x = 0; x < width; ++x, s += l.channels, d += 3) {
      const uint8_t a = l.a >= 0 ? s[l.a] : 255;
      if (premultiplied && alpha) {
        d[0] = Unpremultiply(s[l.b], a), d[1] = Unpremultiply(s[l.g], a), d[2] = Unpremultiply(s[l.r], a);
      } else {
        d[0] = s[l.b], d[1] = s[l.g], d[2] = s[l.r];
      }
      if (da) da[x] = a;
    }
  }
  return true;
}

bool StoreInterleaved16(TPxBitmap& bitmap, int width, int height, const uint16_t* pixels, size_t strideSamples,
                        bool hasAlpha) {
  const int channels = hasAlpha ? 4 : 3;
  if (!bitmap.Allocate(width, height, pxRGB48)) return false;
  const bool alpha = hasAlpha && AnyTranslucent<uint16_t>(pixels, width, height, strideSamples, 4, 3, 65535);
  TPxBitmap* plane = nullptr;
  if (alpha) {
    plane = &bitmap.EnsureAlpha();
    if (plane->IsEmpty()) return false;
  }
  for (int y = 0; y < height; ++y) {
    const uint16_t* s = pixels + strideSamples * static_cast<size_t>(y);
    auto* d = reinterpret_cast<uint16_t*>(bitmap.Scanline(y));
    uint8_t* da = plane ? plane->Scanline(y) : nullptr;
    for (int x = 0; x < width; ++x, s += channels, d += 3) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      // Scales 16-bit alpha to 8 bits with rounding: 32768 gives 8388607/65535 = 128.
      if (da) da[x] = static_cast<uint8_t>((s[3] * 255u + 32767u) / 65535u);
    }
  }
  return true;
}

void RowToRgba(const TPxBitmap& bitmap, int y, uint8_t* rgba) {
  const int w = bitmap.Width();
  std::vector<uint8_t> bgr;
  const uint8_t* src = nullptr;
  // Scanlines hold B, G, R bytes; any other pixel format is first converted into a temporary BGR
  // row.
  if (bitmap.PixelFormat() == px24RGB) {
    src = bitmap.Scanline(y);
  } else {
    bgr.resize(static_cast<size_t>(w) * 3);
    RowToBgr(bitmap, y, bgr.data());
    src = bgr.data();
  }
  const uint8_t* a = bitmap.HasAlpha() ? bitmap.Alpha()->Scanline(y) : nullptr;
  for (int x = 0; x < w; ++x, src += 3, rgba += 4) {
    rgba[0] = src[2], rgba[1] = src[1], rgba[2] = src[0];
    rgba[3] = a ? a[x] : 255;
  }
}

std::vector<uint8_t> ReadRemaining(TPxStream& stream) {
  const int64_t left = stream.Remaining();
  // A negative Remaining gives an empty buffer, and a short read shrinks the buffer to what was
  // actually read.
  std::vector<uint8_t> data(static_cast<size_t>(std::max<int64_t>(left, 0)));
  data.resize(stream.Read(data.data(), data.size()));
  return data;
}

}  // namespace px
