/*
 * Implements the colour, filter, morphology and distortion operations declared in effects.h. Each
 * operation either builds a 256-entry lookup table and hands it to detail::ApplyTables, or gives
 * detail::RunRows a row callback. The callback gets a source image, a row y and a column span [x0,
 * x1), and writes that span's output pixels into out, three bytes each, in blue, green, red order.
 * Neighbourhood filters read only from src, clamping coordinates at the edges, so pixels already
 * written never feed other pixels. Thread-local scratch vectors let row callbacks reuse their
 * buffers instead of allocating on every row.
 */
#include "editing/effects.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "editing/detail/color_math.h"
#include "editing/detail/parallel.h"
#include "editing/selection_mask.h"

namespace px::editing {

using detail::Clamp255;
using detail::Clamp255f;
using detail::ClampIndex;
using detail::RunRows;

namespace {

// Only used to turn degree arguments into radians in BumpMap and Wave.
constexpr double kPi = 3.14159265358979323846;

// Assumes 3 bytes per pixel (blue, green, red) and does no bounds check, so callers pass
// coordinates that are already in range or clamped.
const uint8_t* PixelAt(const TPxBitmap& src, int x, int y) { return src.Scanline(y) + static_cast<size_t>(x) * 3; }

// Pointwise helper: fn(b, g, r, out) for each pixel.
template <class Fn>
TEditStatus ForEachPixel(TPxBitmap& image, const TEditContext& ctx, Fn fn) {
  // fn gets the source bytes in b, g, r order and must write all three bytes at out. This helper
  // passes true as RunRows' third argument, while every neighbourhood filter below passes false.
  return RunRows(image, ctx, true, [&fn](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    const uint8_t* s = PixelAt(src, x0, y);
    for (int i = 0, n = x1 - x0; i < n; ++i, s += 3, out += 3) fn(s[0], s[1], s[2], out);
  });
}

// Used by operations that treat the three channels alike, such as Negative, Levels and Gamma.
TEditStatus SameTable(TPxBitmap& image, const TEditContext& ctx, const std::array<uint8_t, 256>& t) {
  return detail::ApplyTables(image, ctx, t.data(), t.data(), t.data());
}

// Integer division of |sum| by a divisor as a multiply and shift, checked exact for
// every sum the kernel can produce; plain division when no such pair exists.
struct TDivider {
  // The constructor raises 0 or negative divisors to 1, so they mean no division, as the header
  // promises.
  int divisor = 1;
  // mul and shift replace s / divisor with (s * mul) >> shift. For Blur (divisor 9, maxSum 2295)
  // the search ends at shift 23, mul 932068, and 2295 maps to 255.
  uint32_t mul = 1;
  int shift = 0;
  // The constructor always overwrites this. Only a multiplier that has been checked against every
  // possible sum leaves it true.
  bool exact = true;
  TDivider(int d, int64_t maxSum) : divisor(d < 1 ? 1 : d) {
    exact = false;
    // Checked by trying every sum, so only for kernels of moderate weights.
    if (divisor == 1 || maxSum > (1 << 20)) return;
    // The largest shift whose products stay within 31 bits is the most precise.
    for (shift = 31; shift > 0; --shift) {
      // m is 2^shift / divisor rounded up. A larger shift gives a more precise multiplier but a
      // larger product.
      const uint64_t m = ((uint64_t{1} << shift) + divisor - 1) / divisor;
      // Keeping maxSum * m below 2^31 means the uint32 product cannot wrap, and the result still
      // fits an int after the shift.
      if (static_cast<uint64_t>(maxSum) * m < (uint64_t{1} << 31)) {
        mul = static_cast<uint32_t>(m);
        break;
      }
    }
    // If no shift passes, shift ends at 0 and the divider falls back to plain division.
    exact = shift > 0;
    // Brute-force check of every sum from 0 to maxSum. The early return caps this at about a
    // million steps.
    for (int64_t s = 0; s <= maxSum && exact; ++s) exact = ((s * mul) >> shift) == static_cast<uint64_t>(s / divisor);
  }
  // s must be non-negative, which every caller guarantees by passing an absolute sum. That sum
  // cannot exceed maxSum, so the verified range covers every call.
  int operator()(int s) const {
    if (divisor == 1) return s;
    if (exact) return static_cast<int>((static_cast<uint32_t>(s) * mul) >> shift);
    return s / divisor;
  }
};

// The 3x3 kernels in one pass over the row's interior, which the compiler vectorises.
void Convolve3Row(const TPxBitmap& src, int y, int x0, int x1, uint8_t* out, const TConvolutionKernel& k,
                  const TDivider& div) {
  const int w = src.Width(), h = src.Height();
  // The rows above and below are clamped, so the first and last rows use themselves in place of
  // the missing neighbour.
  const uint8_t* r0 = src.Scanline(ClampIndex(y - 1, h));
  const uint8_t* r1 = src.Scanline(y);
  const uint8_t* r2 = src.Scanline(ClampIndex(y + 1, h));
  const int* kw = k.weights.data();
  const int k0 = kw[0], k1 = kw[1], k2 = kw[2], k3 = kw[3], k4 = kw[4], k5 = kw[5], k6 = kw[6], k7 = kw[7], k8 = kw[8];
  const int bias = k.bias;
  auto finish = [&](int s) {
    const int v = div(s < 0 ? -s : s) + bias;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  };
  // Handles columns whose left or right neighbour lies outside the image by clamping the column
  // index. Only the first and last image columns come here.
  auto edge = [&](int x) {
    const size_t a = static_cast<size_t>(ClampIndex(x - 1, w)) * 3, b = static_cast<size_t>(x) * 3,
                 c = static_cast<size_t>(ClampIndex(x + 1, w)) * 3;
    for (int ch = 0; ch < 3; ++ch)
      out[static_cast<size_t>(x - x0) * 3 + ch] =
          finish(k0 * r0[a + ch] + k1 * r0[b + ch] + k2 * r0[c + ch] + k3 * r1[a + ch] + k4 * r1[b + ch] +
                 k5 * r1[c + ch] + k6 * r2[a + ch] + k7 * r2[b + ch] + k8 * r2[c + ch]);
  };
  // xa is the first column with a left neighbour and xb is one past the last with a right
  // neighbour, both kept inside the span. With w = 10 and span 0..10, columns 0 and 9 go through
  // edge and 1..8 through the flat loop. With span 4..6 there are no edge calls.
  const int xa = std::clamp(1, x0, x1), xb = std::clamp(w - 1, xa, x1);
  for (int x = x0; x < xa; ++x) edge(x);
  // The interior loops step through bytes rather than pixels, so each channel finds its horizontal
  // neighbours at i - 3 and i + 3.
  const size_t i0 = static_cast<size_t>(xa) * 3, i1 = static_cast<size_t>(xb) * 3;
  // out is shifted back by x0 pixels so it can share the source byte index i. Only indices from x0
  // * 3 onwards are ever written.
  uint8_t* o = out - static_cast<size_t>(x0) * 3;
  // The three copies pick the division method once per row rather than once per byte.
  if (div.divisor == 1) {
    for (size_t i = i0; i < i1; ++i) {
      int s = k0 * r0[i - 3] + k1 * r0[i] + k2 * r0[i + 3] + k3 * r1[i - 3] + k4 * r1[i] + k5 * r1[i + 3] +
              k6 * r2[i - 3] + k7 * r2[i] + k8 * r2[i + 3];
      s = (s < 0 ? -s : s) + bias;
      o[i] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    }
  } else if (div.exact) {
    const uint32_t mul = div.mul;
    const int shift = div.shift;
    for (size_t i = i0; i < i1; ++i) {
      int s = k0 * r0[i - 3] + k1 * r0[i] + k2 * r0[i + 3] + k3 * r1[i - 3] + k4 * r1[i] + k5 * r1[i + 3] +
              k6 * r2[i - 3] + k7 * r2[i] + k8 * r2[i + 3];
      // The absolute sum is at most maxSum, so this product stays below 2^31, as TDivider checked.
      s = static_cast<int>((static_cast<uint32_t>(s < 0 ? -s : s) * mul) >> shift) + bias;
      o[i] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    }
  } else {
    for (size_t i = i0; i < i1; ++i) {
      const int s = k0 * r0[i - 3] + k1 * r0[i] + k2 * r0[i + 3] + k3 * r1[i - 3] + k4 * r1[i] + k5 * r1[i + 3] +
                    k6 * r2[i - 3] + k7 * r2[i] + k8 * r2[i + 3];
      o[i] = finish(s);
    }
  }
  // Trailing border columns, if the span reaches the image's right edge.
  for (int x = xb; x < x1; ++x) edge(x);
}

// Any other odd size accumulates the span one weight at a time: every nonzero weight adds its
// shifted source row to acc.
void ConvolveRow(const TPxBitmap& src, int y, int x0, int x1, uint8_t* out, const TConvolutionKernel& k,
                 const TDivider& div) {
  if (k.size == 3) return Convolve3Row(src, y, x0, x1, out, k, div);
  const int w = src.Width(), h = src.Height(), r = k.size / 2;
  const size_t n = static_cast<size_t>(x1 - x0) * 3;
  // The scratch buffer is reused per thread, and assign zeroes it for each call.
  thread_local std::vector<int32_t> acc;
  acc.assign(n, 0);
  // Columns whose whole neighbourhood lies inside the image.
  const int xa = std::clamp(r, x0, x1), xb = std::clamp(w - r, xa, x1);
  for (int ky = 0; ky < k.size; ++ky) {
    const uint8_t* row = src.Scanline(ClampIndex(y + ky - r, h));
    for (int kx = 0; kx < k.size; ++kx) {
      const int32_t wgt = k.weights[static_cast<size_t>(ky * k.size + kx)];
      if (wgt == 0) continue;
      const int off = (kx - r) * 3;
      int32_t* a = acc.data() + static_cast<size_t>(xa - x0) * 3;
      const uint8_t* s = row + static_cast<size_t>(xa) * 3 + off;
      // Interior columns read a contiguous run of bytes offset by (kx - r) pixels, with no
      // clamping.
      for (size_t i = 0, m = static_cast<size_t>(xb - xa) * 3; i < m; ++i) a[i] += wgt * s[i];
      // Visits only the border columns: on reaching xa it jumps to xb, and it stops at x1. The
      // neighbour column is clamped into the image.
      for (int x = x0; x < x1; ++x) {
        if (x == xa) x = xb;
        if (x >= x1) break;
        const uint8_t* p = row + static_cast<size_t>(ClampIndex(x + kx - r, w)) * 3;
        int32_t* d = acc.data() + static_cast<size_t>(x - x0) * 3;
        d[0] += wgt * p[0];
        d[1] += wgt * p[1];
        d[2] += wgt * p[2];
      }
    }
  }
  // Finishes the same way as the 3x3 path: absolute value, division, bias, then limiting to
  // 0..255.
  for (size_t i = 0; i < n; ++i) {
    const int s = acc[i] < 0 ? -acc[i] : acc[i];
    const int v = div(s) + k.bias;
    out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

}  // namespace

TEditStatus Negative(TPxBitmap& image, const TEditContext& ctx) {
  std::array<uint8_t, 256> t;
  // For example, 0 becomes 255 and 200 becomes 55.
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
  return SameTable(image, ctx, t);
}

TEditStatus ConvertToGray(TPxBitmap& image, const TEditContext& ctx) {
  return ForEachPixel(image, ctx, [](int b, int g, int r, uint8_t* out) {
    // The weights sum to 1000 and the +500 rounds to nearest, so white stays 255. Pure red (255,
    // 0, 0) gives (76245 + 500) / 1000 = 76.
    out[0] = out[1] = out[2] = static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
  });
}

TEditStatus AutoEqualize(TPxBitmap& image, const TEditContext& ctx) {
  // An empty image returns before any conversion or mask check.
  if (image.IsEmpty()) return TEditStatus::Done;
  // Converts first so the histogram can read 3-byte pixels.
  if (!detail::EnsureRgb24(image)) return TEditStatus::NoMemory;
  // A mask must have exactly the image's size, because its rows are indexed with the same x and y.
  if (ctx.mask && (ctx.mask->Width() != image.Width() || ctx.mask->Height() != image.Height()))
    return TEditStatus::BadArgument;
  // One histogram counts the blue, green and red samples together, which is why one table serves
  // all three channels.
  std::array<uint64_t, 256> hist{};
  // Guards only the merge of each band's local histogram into hist, once per band rather than once
  // per pixel.
  std::mutex lock;
  // Only the mask's bounding rectangle is scanned. Pixels inside it whose mask byte is zero are
  // skipped.
  const TEditRect r = ctx.mask ? ctx.mask->Bounds() : TEditRect{0, 0, image.Width(), image.Height()};
  const bool counted = detail::ParallelRows(
      r.y, r.Bottom(), ctx,
      [&](int first, int last) {
        std::array<uint64_t, 256> local{};
        for (int y = first; y < last; ++y) {
          const uint8_t* s = PixelAt(image, r.x, y);
          const uint8_t* m = ctx.mask ? ctx.mask->Row(y) : nullptr;
          for (int x = r.x; x < r.Right(); ++x, s += 3) {
            if (m && !m[x]) continue;
            ++local[s[0]];
            ++local[s[1]];
            ++local[s[2]];
          }
        }
        std::lock_guard<std::mutex> g(lock);
        for (size_t i = 0; i < 256; ++i) hist[i] += local[i];
      },
      0, 30);
  // Cancelling while counting returns before any table is applied.
  if (!counted) return TEditStatus::Cancelled;
  uint64_t total = 0, cdfMin = 0;
  for (auto c : hist) total += c;
  // cdfMin is the count of the lowest level that occurs, so that level maps to 0.
  for (auto c : hist)
    if (c) {
      cdfMin = c;
      break;
    }
  std::array<uint8_t, 256> t;
  uint64_t cdf = 0;
  // t[i] is round((cdf - cdfMin) * 255 / (total - cdfMin)). With 50 samples at level 10 and 50 at
  // level 200, level 10 maps to 0 and level 200 to (50 * 255 + 25) / 50 = 255. An empty selection
  // gives total 0 == cdfMin and an identity table.
  for (size_t i = 0; i < 256; ++i) {
    cdf += hist[i];
    // A single level (a uniform area) has nothing to spread and stays as it is.
    t[i] = total == cdfMin ? static_cast<uint8_t>(i)
                           : static_cast<uint8_t>(cdf <= cdfMin ? 0 : ((cdf - cdfMin) * 255 + (total - cdfMin) / 2) / (total - cdfMin));
  }
  return detail::ApplyTables(image, ctx, t.data(), t.data(), t.data());
}

TConvolutionKernel FixedKernel(TFixedFilter filter) {
  switch (filter) {
    // Each divisor except LowPass1's equals its weight sum, so flat areas keep their value.
    // LowPass1 divides nine ones by 10, so flat 200 becomes 180. Edges sums to 0 on flat areas.
    // Emboss sums to 1.
    case TFixedFilter::Blur: return {3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0};
    case TFixedFilter::Edges: return {3, {1, 1, 1, 1, -8, 1, 1, 1, 1}, 1, 0};
    case TFixedFilter::Emboss: return {3, {-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1, 0};
    case TFixedFilter::HighPass1: return {3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, 0};
    case TFixedFilter::HighPass2: return {3, {-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1, 0};
    case TFixedFilter::HighPass3: return {3, {1, -2, 1, -2, 5, -2, 1, -2, 1}, 1, 0};
    case TFixedFilter::LowPass1: return {3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 10, 0};
    case TFixedFilter::LowPass2: return {3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0};
  }
  // An unknown filter gets a size 3 kernel with no weights, which ApplyKernel rejects as
  // BadArgument.
  return {};
}

TEditStatus ApplyFilter(TPxBitmap& image, TFixedFilter filter, const TEditContext& ctx) {
  return ApplyKernel(image, FixedKernel(filter), ctx);
}

TEditStatus ApplyKernel(TPxBitmap& image, const TConvolutionKernel& kernel, const TEditContext& ctx) {
  // Accepts odd sizes from 1 to 15 with exactly size * size weights.
  if (kernel.size < 1 || kernel.size % 2 == 0 || kernel.size > 15 ||
      kernel.weights.size() != static_cast<size_t>(kernel.size * kernel.size))
    return TEditStatus::BadArgument;
  int64_t maxSum = 0;
  // maxSum bounds the absolute weighted sum of any neighbourhood (Blur: 9 * 255 = 2295). Rejecting
  // values at or above 2^31 keeps the int accumulators from overflowing.
  for (int w : kernel.weights) maxSum += std::abs(static_cast<int64_t>(w)) * 255;
  if (maxSum >= (int64_t{1} << 31)) return TEditStatus::BadArgument;
  const TDivider div(kernel.divisor, maxSum);
  return RunRows(image, ctx, false, [&](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    ConvolveRow(src, y, x0, x1, out, kernel, div);
  });
}

TEditStatus Colorize(TPxBitmap& image, double hue, double saturation, double luminosity, const TEditContext& ctx) {
  if (!std::isfinite(hue) || !std::isfinite(luminosity)) return TEditStatus::BadArgument;
  // fmod keeps the sign, so the hue ends up in (-360, 360).
  hue = std::fmod(hue, 360.0);
  // The result depends on the luminance only: one colour per level.
  std::array<std::array<uint8_t, 3>, 256> colour;
  for (int lum = 0; lum < 256; ++lum) {
    // The level's share of 256, times luminosity, capped at 1 and floored at 0 below. For Sepia,
    // level 200 gives 200 / 256 * 1.1, about 0.86.
    const double l = std::min(1.0, lum / 256.0 * luminosity);
    colour[static_cast<size_t>(lum)] = detail::HslToBgr(hue, std::clamp(saturation / 100.0, 0.0, 1.0), std::max(0.0, l));
  }
  return ForEachPixel(image, ctx, [&colour](int b, int g, int r, uint8_t* out) {
    // The weights sum to 100, so the index never exceeds 255: white gives exactly 255.
    const auto& c = colour[static_cast<size_t>((21 * r + 71 * g + 8 * b) / 100)];
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
  });
}

TEditStatus Sepia(TPxBitmap& image, const TEditContext& ctx) { return Colorize(image, 40, 50, 1.1, ctx); }

TEditStatus RemoveRedEyes(TPxBitmap& image, const TEditContext& ctx) {
  return ForEachPixel(image, ctx, [](int b, int g, int r, uint8_t* out) {
    const int rest = (g + b) / 2;
    out[0] = static_cast<uint8_t>(b);
    out[1] = static_cast<uint8_t>(g);
    // Red changes only when it exceeds 50 and is more than 1.5 times the mean of the others. For
    // (r, g, b) = (200, 60, 40) the mean is 50, 400 > 150, and red becomes 50.
    out[2] = static_cast<uint8_t>(r > 50 && 2 * r > 3 * rest ? rest : r);
  });
}

TEditStatus ContrastBrightness(TPxBitmap& image, int contrast, int brightness, const TEditContext& ctx) {
  const double c = std::clamp(contrast, -100, 100) / 100.0;
  // Positive contrast multiplies by 1 / (1 - c), capped at 100 by the 0.01 floor. Negative
  // contrast multiplies by 1 + c, so -100 flattens every level to mid-grey plus the shift.
  // Contrast 50 gives a factor of 2, taking level 200 to 272.5 before clamping.
  const double f = c >= 0 ? 1.0 / std::max(0.01, 1.0 - c) : 1.0 + c;
  // Brightness 100 shifts every level by 255.
  const double shift = std::clamp(brightness, -100, 100) * 2.55;
  std::array<uint8_t, 256> t;
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = Clamp255f(static_cast<float>((i - 127.5) * f + 127.5 + shift));
  return SameTable(image, ctx, t);
}

TEditStatus AdjustHsv(TPxBitmap& image, int hue, int saturation, int value, const TEditContext& ctx) {
  const float dh = static_cast<float>(hue % 360), ks = 1.f + std::clamp(saturation, -100, 100) / 100.f,
              kv = 1.f + std::clamp(value, -100, 100) / 100.f;
  return ForEachPixel(image, ctx, [=](int b, int g, int r, uint8_t* out) {
    float h, s, v;
    detail::RgbToHsv(r, g, b, h, s, v);
    detail::HsvToBgr(h + dh, std::min(1.f, s * ks), std::min(1.f, v * kv), out);
  });
}

TEditStatus AdjustHsl(TPxBitmap& image, int hue, int saturation, int lightness, const TEditContext& ctx) {
  const float dh = static_cast<float>(hue % 360), ds = std::clamp(saturation, -100, 100) / 100.f,
              dl = std::clamp(lightness, -100, 100) / 100.f;
  return ForEachPixel(image, ctx, [=](int b, int g, int r, uint8_t* out) {
    float h, s, l;
    detail::RgbToHsl(r, g, b, h, s, l);
    // Positive changes move the fraction ds of the way towards 1, negative ones scale towards 0.
    // For example, s = 0.4 with ds = 0.5 becomes 0.7.
    s = ds >= 0 ? s + (1.f - s) * ds : s * (1.f + ds);
    l = dl >= 0 ? l + (1.f - l) * dl : l * (1.f + dl);
    detail::HslToBgrF(h + dh, s, l, out);
  });
}

TEditStatus AdjustRgb(TPxBitmap& image, int red, int green, int blue, const TEditContext& ctx) {
  std::array<uint8_t, 256> tr, tg, tb;
  for (int i = 0; i < 256; ++i) {
    tr[static_cast<size_t>(i)] = Clamp255(i + red);
    tg[static_cast<size_t>(i)] = Clamp255(i + green);
    tb[static_cast<size_t>(i)] = Clamp255(i + blue);
  }
  // The tables go in blue, green, red order to match the pixel bytes.
  return detail::ApplyTables(image, ctx, tb.data(), tg.data(), tr.data());
}

TEditStatus Levels(TPxBitmap& image, const TLevels& lv, const TEditContext& ctx) {
  // !(gamma > 0) also rejects NaN. outBlack above outWhite is accepted and gives a descending
  // ramp.
  if (!(lv.gamma > 0) || lv.inBlack < 0 || lv.inWhite > 255 || lv.inBlack > lv.inWhite || lv.outBlack < 0 ||
      lv.outWhite > 255)
    return TEditStatus::BadArgument;
  std::array<uint8_t, 256> t;
  for (int i = 0; i < 256; ++i) {
    double v;
    // Equal input points make a hard threshold: levels at or above inWhite go to outWhite, all
    // others to outBlack.
    if (lv.inWhite == lv.inBlack) v = i >= lv.inWhite ? 1.0 : 0.0;
    else v = std::clamp((i - lv.inBlack) / static_cast<double>(lv.inWhite - lv.inBlack), 0.0, 1.0);
    // gamma above 1 makes the exponent below 1, lifting the midtones. With inBlack 50, inWhite 150
    // and gamma 1, level 100 maps halfway between the output points.
    v = std::pow(v, 1.0 / lv.gamma);
    t[static_cast<size_t>(i)] = Clamp255f(static_cast<float>(lv.outBlack + v * (lv.outWhite - lv.outBlack)));
  }
  return SameTable(image, ctx, t);
}

TEditStatus Gamma(TPxBitmap& image, double gamma, const TEditContext& ctx) {
  // Rejects zero, negative, NaN and infinite gamma. With gamma 2, level 64 becomes about 127.7
  // before clamping.
  if (!(gamma > 0) || !std::isfinite(gamma)) return TEditStatus::BadArgument;
  std::array<uint8_t, 256> t;
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = Clamp255f(static_cast<float>(255.0 * std::pow(i / 255.0, 1.0 / gamma)));
  return SameTable(image, ctx, t);
}

// ---- Gaussian blur and unsharp mask ----

namespace {

// Integer weights summing to 4096 for a gaussian of this deviation.
std::vector<int32_t> GaussianWeights(double sigma) {
  // The kernel reaches 3 sigma, rounded up and at least 1: sigma 1 gives 7 taps, sigma 100 gives
  // 601.
  const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> w(static_cast<size_t>(2 * r + 1));
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += w[static_cast<size_t>(i + r)] = std::exp(-0.5 * i * i / (sigma * sigma));
  std::vector<int32_t> q(w.size());
  int total = 0;
  for (size_t i = 0; i < w.size(); ++i) total += q[i] = static_cast<int32_t>(std::lround(w[i] / sum * 4096));
  // The rounding remainder goes to the centre weight so the sum is exactly 4096 (2^12). BlurRow's
  // shifts depend on this.
  q[static_cast<size_t>(r)] += 4096 - total;
  return q;
}

// Blurs pixels [x0, x1) of row y: the vertical pass into a row of 8.8 fixed point over the
// columns the horizontal pass needs, then the horizontal pass.
void BlurRow(const TPxBitmap& src, int y, int x0, int x1, const std::vector<int32_t>& w, uint8_t* out) {
  const int width = src.Width(), height = src.Height(), r = static_cast<int>(w.size() / 2);
  // Columns c0..c1 cover every neighbour the horizontal pass can reach. Clamped indexes never fall
  // outside them, since c0 and c1 are clipped to the image.
  const int c0 = std::max(0, x0 - r), c1 = std::min(width, x1 + r);
  const size_t n = static_cast<size_t>(c1 - c0) * 3;
  thread_local std::vector<int32_t> acc;
  thread_local std::vector<uint16_t> mid;
  acc.assign(n, 0);
  mid.resize(n);
  for (int k = -r; k <= r; ++k) {
    const uint8_t* s = src.Scanline(ClampIndex(y + k, height)) + static_cast<size_t>(c0) * 3;
    const int32_t wk = w[static_cast<size_t>(k + r)];
    // The vertical pass works on whole contiguous rows of bytes within [c0, c1).
    for (size_t i = 0; i < n; ++i) acc[i] += wk * s[i];
  }
  // acc is at most 255 * 4096. Shifting by 4 keeps 8 fractional bits, at most 65280, which fits
  // uint16.
  for (size_t i = 0; i < n; ++i) mid[i] = static_cast<uint16_t>((acc[i] + 8) >> 4);
  for (int x = x0; x < x1; ++x) {
    int32_t a[3] = {0, 0, 0};
    for (int k = -r; k <= r; ++k) {
      const uint16_t* p = mid.data() + static_cast<size_t>(ClampIndex(x + k, width) - c0) * 3;
      const int32_t wk = w[static_cast<size_t>(k + r)];
      a[0] += wk * p[0];
      a[1] += wk * p[1];
      a[2] += wk * p[2];
    }
    uint8_t* o = out + static_cast<size_t>(x - x0) * 3;
    // After the second pass the scale is 2^8 * 2^12 = 2^20. 1 << 19 rounds to nearest, and
    // std::min catches rounding above 255.
    for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::min(255, (a[c] + (1 << 19)) >> 20));
  }
}

}  // namespace

TEditStatus GaussianBlur(TPxBitmap& image, double radius, const TEditContext& ctx) {
  // radius is the deviation, so the 100 limit caps the kernel at 601 taps.
  if (!(radius > 0) || radius > 100) return TEditStatus::BadArgument;
  const auto w = GaussianWeights(radius);
  return RunRows(image, ctx, false, [&](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    BlurRow(src, y, x0, x1, w, out);
  });
}

TEditStatus UnsharpMask(TPxBitmap& image, double amount, double radius, int threshold, const TEditContext& ctx) {
  if (!(radius > 0) || radius > 100 || !(amount >= 0) || amount > 1000) return TEditStatus::BadArgument;
  const auto w = GaussianWeights(radius);
  // k is the gain in 1/256 units: amount 100 gives 256 (a gain of 1), amount 50 gives 128.
  const int k = static_cast<int>(std::lround(amount / 100.0 * 256));
  return RunRows(image, ctx, false, [&](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    // out first receives the blurred span, then each byte is replaced by the sharpened value.
    BlurRow(src, y, x0, x1, w, out);
    const uint8_t* s = PixelAt(src, x0, y);
    for (size_t i = 0, n = static_cast<size_t>(x1 - x0) * 3; i < n; ++i) {
      const int d = s[i] - out[i];
      // Rounds d * k / 256 to nearest on either side of zero. With source 150, blur 130 and amount
      // 100, d = 20 and the output is 170. Threshold 0 changes every byte with a nonzero
      // difference.
      out[i] = std::abs(d) < threshold ? s[i] : Clamp255(s[i] + ((d * k + (d >= 0 ? 128 : -128)) / 256));
    }
  });
}

// ---- Morphology ----

namespace {

template <bool kMax>
void MinMaxRow(const TPxBitmap& src, int y, int x0, int x1, int r, uint8_t* out) {
  const int width = src.Width(), height = src.Height();
  const int c0 = std::max(0, x0 - r), c1 = std::min(width, x1 + r);
  const size_t n = static_cast<size_t>(c1 - c0) * 3;
  thread_local std::vector<uint8_t> col;
  col.resize(n);
  // Starts from the top row of the window and folds in the remaining 2r rows.
  std::memcpy(col.data(), src.Scanline(ClampIndex(y - r, height)) + static_cast<size_t>(c0) * 3, n);
  for (int k = -r + 1; k <= r; ++k) {
    const uint8_t* s = src.Scanline(ClampIndex(y + k, height)) + static_cast<size_t>(c0) * 3;
    for (size_t i = 0; i < n; ++i) col[i] = kMax ? std::max(col[i], s[i]) : std::min(col[i], s[i]);
  }
  for (int x = x0; x < x1; ++x) {
    // The horizontal window is clipped to the image rather than repeated. For a min or max this
    // gives the same result, since a repeated edge pixel cannot change the extreme.
    const int a = std::max(0, x - r) - c0, b = std::min(width - 1, x + r) - c0;
    uint8_t v[3] = {col[static_cast<size_t>(a) * 3], col[static_cast<size_t>(a) * 3 + 1], col[static_cast<size_t>(a) * 3 + 2]};
    for (int i = a + 1; i <= b; ++i)
      for (int c = 0; c < 3; ++c) {
        const uint8_t s = col[static_cast<size_t>(i) * 3 + c];
        v[c] = kMax ? std::max(v[c], s) : std::min(v[c], s);
      }
    std::memcpy(out + static_cast<size_t>(x - x0) * 3, v, 3);
  }
}

TEditStatus MinMaxPass(TPxBitmap& image, bool max, int radius, const TEditContext& ctx, int from, int to) {
  return RunRows(
      image, ctx, false,
      [&](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
        if (max) MinMaxRow<true>(src, y, x0, x1, radius, out);
        else MinMaxRow<false>(src, y, x0, x1, radius, out);
      },
      from, to);
}

}  // namespace

TEditStatus Morphology(TPxBitmap& image, TMorphology op, int radius, const TEditContext& ctx) {
  if (radius < 1 || radius > 100) return TEditStatus::BadArgument;
  // Erode and dilate are a single pass straight on the image, with the caller's mask.
  if (op == TMorphology::Erode || op == TMorphology::Dilate)
    return MinMaxPass(image, op == TMorphology::Dilate, radius, ctx, 0, 100);
  if (image.IsEmpty()) return TEditStatus::Done;
  if (ctx.mask && (ctx.mask->Width() != image.Width() || ctx.mask->Height() != image.Height()))
    return TEditStatus::BadArgument;
  if (!detail::EnsureRgb24(image)) return TEditStatus::NoMemory;
  // Both passes see the whole image (the second needs the first's result around the
  // selection); the selection limits only what is kept.
  TPxBitmap work;
  // A failed copy returns NoMemory before any pixel is written.
  try {
    work = image;
  } catch (const std::bad_alloc&) {
    return TEditStatus::NoMemory;
  }
  // Without the mask both passes cover every pixel, so the second sees the first pass's result
  // around the selection.
  TEditContext whole = ctx;
  whole.mask = nullptr;
  // Close runs the maximum (dilate) first and Open the minimum (erode). The second pass does the
  // opposite.
  const bool first = op == TMorphology::Close;
  TEditStatus s = MinMaxPass(work, first, radius, whole, 0, 50);
  // The second pass runs only after a completed first pass. Any other status returns before the
  // merge, leaving the image's pixels untouched.
  if (s == TEditStatus::Done) s = MinMaxPass(work, !first, radius, whole, 50, 100);
  if (s != TEditStatus::Done) return s;
  // The selection decides which pixels of work replace those of image.
  detail::MergeSelected(image, work, ctx);
  return TEditStatus::Done;
}

// ---- Distortions ----

namespace {

// Bilinear sample at (sx, sy) in pixel-centre coordinates, edges repeated.
inline void Sample(const TPxBitmap& src, float sx, float sy, uint8_t* out) {
  const int w = src.Width(), h = src.Height();
  const float fx0 = std::floor(sx), fy0 = std::floor(sy);
  const float fx = sx - fx0, fy = sy - fy0;
  // Both corners are clamped while fx and fy come from the unclamped floor, so samples beyond the
  // edge repeat edge pixels.
  const int xa = ClampIndex(static_cast<int>(fx0), w), xb = ClampIndex(static_cast<int>(fx0) + 1, w);
  const int ya = ClampIndex(static_cast<int>(fy0), h), yb = ClampIndex(static_cast<int>(fy0) + 1, h);
  const uint8_t *p00 = PixelAt(src, xa, ya), *p10 = PixelAt(src, xb, ya), *p01 = PixelAt(src, xa, yb),
                *p11 = PixelAt(src, xb, yb);
  for (int c = 0; c < 3; ++c) {
    const float top = p00[c] + (p10[c] - p00[c]) * fx;
    const float bottom = p01[c] + (p11[c] - p01[c]) * fx;
    out[c] = Clamp255f(top + (bottom - top) * fy);
  }
}

}  // namespace

TEditStatus BumpMap(TPxBitmap& image, double azimuth, double elevation, double depth, const TEditContext& ctx) {
  if (!std::isfinite(azimuth) || !std::isfinite(depth) || !(elevation >= 1 && elevation <= 90))
    return TEditStatus::BadArgument;
  const double az = azimuth * kPi / 180, el = elevation * kPi / 180;
  // Image y grows downwards; the light's y component is flipped to match.
  const float lx = static_cast<float>(std::cos(az) * std::cos(el)), ly = static_cast<float>(-std::sin(az) * std::cos(el)),
              lz = static_cast<float>(std::sin(el));
  // Each Sobel sum reaches at most 4 * 255 = 1020 in magnitude, so the normal's slope is at most
  // depth / 2.
  const float scale = static_cast<float>(depth / (8.0 * 255.0));
  return RunRows(image, ctx, false, [=](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    const int w = src.Width(), h = src.Height();
    // Luminance at clamped coordinates. p[2] is red because pixels are stored blue first.
    auto lum = [&](int x, int yy) {
      const uint8_t* p = PixelAt(src, ClampIndex(x, w), ClampIndex(yy, h));
      return 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
    };
    for (int x = x0; x < x1; ++x) {
      // Sobel gradients of the luminance relief.
      const float gx = (lum(x + 1, y - 1) + 2 * lum(x + 1, y) + lum(x + 1, y + 1)) -
                       (lum(x - 1, y - 1) + 2 * lum(x - 1, y) + lum(x - 1, y + 1));
      const float gy = (lum(x - 1, y + 1) + 2 * lum(x, y + 1) + lum(x + 1, y + 1)) -
                       (lum(x - 1, y - 1) + 2 * lum(x, y - 1) + lum(x + 1, y - 1));
      const float nx = -gx * scale, ny = -gy * scale;
      // The normalised dot product of normal and light, divided by lz. A flat spot has normal (0,
      // 0, 1), giving shade 1 and keeping its colour. Faces turned away from the light are floored
      // at 0 (black).
      const float shade = std::max(0.f, (nx * lx + ny * ly + lz) / std::sqrt(nx * nx + ny * ny + 1.f)) / lz;
      const uint8_t* p = PixelAt(src, x, y);
      uint8_t* o = out + static_cast<size_t>(x - x0) * 3;
      // Shades above 1 brighten, and Clamp255f limits the result.
      for (int c = 0; c < 3; ++c) o[c] = Clamp255f(p[c] * shade);
    }
  });
}

TEditStatus Lens(TPxBitmap& image, double cx, double cy, double radius, double refraction, const TEditContext& ctx) {
  // refraction >= 1 keeps bend in [0, 1). Negative and NaN radii are rejected.
  if (!(radius > 0) || !(refraction >= 1) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(refraction))
    return TEditStatus::BadArgument;
  const float fcx = static_cast<float>(cx), fcy = static_cast<float>(cy), rad = static_cast<float>(radius),
              bend = static_cast<float>(1.0 - 1.0 / refraction);
  return RunRows(image, ctx, false, [=](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    for (int x = x0; x < x1; ++x) {
      uint8_t* o = out + static_cast<size_t>(x - x0) * 3;
      // Distance from the lens centre, measured to the pixel's centre.
      const float dx = x + 0.5f - fcx, dy = y + 0.5f - fcy;
      // t2 is the squared distance as a fraction of the squared radius. At 1 or above the pixel is
      // outside the lens.
      const float t2 = (dx * dx + dy * dy) / (rad * rad);
      if (t2 >= 1.f) {
        std::memcpy(o, PixelAt(src, x, y), 3);
        continue;
      }
      // Through a sphere cap: the centre shows the source shrunk towards the middle by
      // the refraction, the rim meets the surroundings without a seam.
      const float f = 1.f - bend * std::sqrt(1.f - t2);
      // Subtracting 0.5 turns the centre-based position back into the integer pixel coordinates
      // Sample uses.
      Sample(src, fcx + dx * f - 0.5f, fcy + dy * f - 0.5f, o);
    }
  });
}

TEditStatus Wave(TPxBitmap& image, double amplitude, double wavelength, double phase, bool horizontal, bool vertical,
                 const TEditContext& ctx) {
  if (!std::isfinite(amplitude) || !(wavelength >= 1) || !std::isfinite(phase)) return TEditStatus::BadArgument;
  // k turns a pixel position into radians per wavelength, and ph turns the phase from degrees to
  // radians.
  const float a = static_cast<float>(amplitude), k = static_cast<float>(2 * kPi / wavelength),
              ph = static_cast<float>(phase * kPi / 180);
  return RunRows(image, ctx, false, [=](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    // The sideways offset depends only on the row, so it is computed once per row.
    const float dx = horizontal ? a * std::sin(k * (y + 0.5f) + ph) : 0.f;
    for (int x = x0; x < x1; ++x) {
      const float dy = vertical ? a * std::sin(k * (x + 0.5f) + ph) : 0.f;
      // Integer x and y land exactly on a source pixel, so zero offsets copy the image unchanged.
      Sample(src, x - dx, y - dy, out + static_cast<size_t>(x - x0) * 3);
    }
  });
}

}  // namespace px::editing
