/*
 * Scales an icon image to a requested size. One-bit sources are sampled nearest neighbour into a
 * new px1g bitmap. Every other source goes through Bilinear into px24RGB, reading px24RGB rows
 * directly and other formats through RowToBgr rows cached per source row. An alpha plane, when
 * present, is resampled the same way as a single channel and attached to the result.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "codecs/icon/icon_resample.h"
#include "codecs/io/pixel_convert.h"

namespace px {

namespace {

// Source positions and weights of one axis, pixel centres aligned.
struct Tap {
  int i0, i1;
  int w1;  // weight of i1 in 1/256
};

std::vector<Tap> Taps(int from, int to) {
  std::vector<Tap> taps(static_cast<size_t>(to));
  for (int d = 0; d < to; ++d) {
    // Maps destination pixel centres onto source coordinates, clamped so edge pixels never read
    // outside the source. For example, from 4 to 2: d=0 gives 0.5 (i0=0, i1=1, w1=128) and d=1
    // gives 2.5 (i0=2, i1=3). From 2 to 4, d=0 gives -0.25, which is clamped to 0.
    const double s = std::clamp((d + 0.5) * from / to - 0.5, 0.0, static_cast<double>(from - 1));
    const int i0 = static_cast<int>(s);
    // i1 is held at the last column, so the final tap blends a pixel with itself. The weights of
    // i0 and i1 always sum to 256.
    taps[static_cast<size_t>(d)] = {i0, std::min(i0 + 1, from - 1), static_cast<int>(std::lround((s - i0) * 256))};
  }
  return taps;
}

// Bilinear over `channels` interleaved bytes per pixel; rows come from `row(y)`.
template <class RowFn>
void Bilinear(RowFn row, int srcW, int srcH, int channels, TPxBitmap& out) {
  const auto xs = Taps(srcW, out.Width()), ys = Taps(srcH, out.Height());
  for (int y = 0; y < out.Height(); ++y) {
    const Tap& ty = ys[static_cast<size_t>(y)];
    const uint8_t* a = row(ty.i0);
    const uint8_t* b = row(ty.i1);
    uint8_t* o = out.Scanline(y);
    for (int x = 0; x < out.Width(); ++x) {
      const Tap& tx = xs[static_cast<size_t>(x)];
      for (int c = 0; c < channels; ++c) {
        const int top = a[tx.i0 * channels + c] * (256 - tx.w1) + a[tx.i1 * channels + c] * tx.w1;
        const int bottom = b[tx.i0 * channels + c] * (256 - tx.w1) + b[tx.i1 * channels + c] * tx.w1;
        // Both passes carry a scale of 256, so the sum is scaled by 65536. Adding 32768 rounds to
        // nearest before the shift by 16. The largest sum, 255·256·256, fits in an int.
        o[x * channels + c] = static_cast<uint8_t>((top * (256 - ty.w1) + bottom * ty.w1 + 32768) >> 16);
      }
    }
  }
}

}  // namespace

TPxBitmap ResampleIconImage(const TPxBitmap& source, int width, int height) {
  TPxBitmap out;
  const int sw = source.Width(), sh = source.Height();
  if (source.PixelFormat() == px1g) {
    if (!out.Allocate(width, height, px1g)) throw std::bad_alloc();
    for (int y = 0; y < height; ++y) {
      // A 64-bit product prevents overflow before the division; halving 32 rows to 16 maps y=3 to
      // source row 6.
      const int sy = static_cast<int>(static_cast<int64_t>(y) * sh / height);
      for (int x = 0; x < width; ++x)
        if (source.GetBit(static_cast<int>(static_cast<int64_t>(x) * sw / width), sy)) out.SetBit(x, y, true);
    }
  } else {
    if (!out.Allocate(width, height, px24RGB)) throw std::bad_alloc();
    if (source.PixelFormat() == px24RGB) {
      Bilinear([&](int y) { return source.Scanline(y); }, sw, sh, 3, out);
    } else {
      // Other formats are read through one converted row at a time, kept per source row.
      std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(sh));
      Bilinear(
          [&](int y) {
            auto& r = rows[static_cast<size_t>(y)];
            // An empty row means not yet converted, so each source row is converted once even
            // though neighbouring output rows read it twice.
            if (r.empty()) {
              r.resize(static_cast<size_t>(sw) * 3);
              RowToBgr(source, y, r.data());
            }
            return static_cast<const uint8_t*>(r.data());
          },
          sw, sh, 3, out);
    }
  }
  if (source.HasAlpha()) {
    auto alpha = std::make_unique<TPxBitmap>();
    if (!alpha->Allocate(width, height, px8g)) throw std::bad_alloc();
    // SetAlpha accepts only a plane of the bitmap's own size, so sw and sh describe it as well.
    const TPxBitmap& a = *source.Alpha();
    Bilinear([&](int y) { return a.Scanline(y); }, sw, sh, 1, *alpha);
    out.SetAlpha(std::move(alpha));
  }
  return out;
}

}  // namespace px
