/*
 * Resamples a bitmap as two separable passes, each driven by a plan that MakePlan builds once per
 * axis and that every worker reads without changing it. ResampleInto checks the arguments and
 * converts unusual formats to px24RGB. It allocates the output and an alpha plane when needed,
 * then splits the output rows across ParallelRows. Each band uses ResampleRows8, which is integer
 * arithmetic, for 8-bit pictures without useful alpha. Other bands use ResampleRowsFloat, which
 * weights colour by alpha. The target is assigned only after every row is done.
 */
#include "editing/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/io/pixel_convert.h"
#include "editing/detail/parallel.h"

namespace px::editing {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Normalised sinc, sin(pi x)/(pi x), with the limit at 0 returned directly so Lanczos3 never
// divides by zero.
double Sinc(double x) {
  if (x == 0) return 1;
  x *= kPi;
  return std::sin(x) / x;
}

// Mitchell-Netravali family; (B, C) = (0, 0.5) is Catmull-Rom.
double Cubic(double x, double b, double c) {
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0;
}

// Half-width of each kernel at scale 1, in source pixels; MakePlan multiplies it by the shrink
// factor.
double Support(TResampleFilter f) {
  switch (f) {
    case TResampleFilter::None:
    case TResampleFilter::Nearest: return 0.5;
    case TResampleFilter::Linear:
    case TResampleFilter::Bilinear: return 1;
    case TResampleFilter::Bicubic:
    case TResampleFilter::Mitchell: return 2;
    case TResampleFilter::Lanczos3: return 3;
  }
  return 1;
}

// Kernel value at distance x in unscaled source pixels; the box is half-open so a sample on a
// boundary falls on only one side.
double Kernel(TResampleFilter f, double x) {
  switch (f) {
    case TResampleFilter::None:
    case TResampleFilter::Nearest: return (x >= -0.5 && x < 0.5) ? 1 : 0;
    case TResampleFilter::Linear:
    case TResampleFilter::Bilinear: return std::max(0.0, 1 - std::fabs(x));
    case TResampleFilter::Bicubic: return Cubic(x, 0, 0.5);
    case TResampleFilter::Mitchell: return Cubic(x, 1.0 / 3, 1.0 / 3);
    case TResampleFilter::Lanczos3: return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0;
  }
  return 0;
}

// Fixed-point weights carry 14 fractional bits, so a weight of 1 is 16384 and still fits an
// int16_t, which also holds negative lobes.
constexpr int kWeightBits = 14;

// For each target index: the first source index and `taps` weights (float and fixed point
// summing to 1 and 1 << kWeightBits). Samples past the edges count as the edge sample.
struct TPlan {
  // Number of weights per target index; every target index uses the same count.
  int taps = 1;
  std::vector<int> first;
  std::vector<float> weights;
  std::vector<int16_t> fixed;
};

// Worked example, shrinking 1000 to 500 with Linear: ratio 2, support 2, taps 6. Target 0 centres
// on 0.5 and collects 0.25 from k = -1 (folded onto sample 0), then 0.75, 0.75, 0.25. After
// dividing by the sum 2, the first weights are 0.5, 0.375 and 0.125.
TPlan MakePlan(int in, int out, TResampleFilter filter) {
  TPlan p;
  p.first.resize(static_cast<size_t>(out));
  const double ratio = static_cast<double>(in) / out;
  if (filter == TResampleFilter::None) {
    p.weights.assign(static_cast<size_t>(out), 1.f);
    p.fixed.assign(static_cast<size_t>(out), int16_t{1 << kWeightBits});
    // Point sampling at the target centre: with in 10 and out 4 the ratio is 2.5, so target 0
    // reads source 1 and target 3 reads source 8.
    for (int i = 0; i < out; ++i) p.first[static_cast<size_t>(i)] = std::min(in - 1, static_cast<int>((i + 0.5) * ratio));
    return p;
  }
  // Shrinking widens the filter by the ratio, so that every source pixel contributes.
  const double fs = std::max(1.0, ratio);
  const double support = Support(filter) * fs;
  // The window covers the scaled kernel span plus rounding slack, but never more samples than the
  // source has.
  p.taps = std::min(in, static_cast<int>(std::ceil(2 * support)) + 2);
  p.weights.assign(static_cast<size_t>(out) * p.taps, 0.f);
  p.fixed.assign(static_cast<size_t>(out) * p.taps, 0);
  std::vector<double> w(static_cast<size_t>(p.taps));
  for (int i = 0; i < out; ++i) {
    // Target pixel centres mapped to source coordinates, where source pixel k is centred on k.
    const double centre = (i + 0.5) * ratio - 0.5;
    const int lo = static_cast<int>(std::floor(centre - support)), hi = static_cast<int>(std::ceil(centre + support));
    // The window start is clamped so all `taps` samples lie inside the source, even near the
    // edges.
    const int first = std::clamp(std::max(lo, 0), 0, in - p.taps);
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int k = lo; k <= hi; ++k) {
      const double v = Kernel(filter, (k - centre) / fs);
      if (v == 0) continue;
      // Samples past an edge fold onto the edge sample first, then onto a slot within the window.
      const int idx = std::clamp(std::clamp(k, 0, in - 1) - first, 0, p.taps - 1);
      w[static_cast<size_t>(idx)] += v;
      sum += v;
    }
    if (sum == 0) {  // a box narrower than the sample spacing: take the nearest sample
      w[static_cast<size_t>(std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1) - first)] = 1;
      sum = 1;
    }
    p.first[static_cast<size_t>(i)] = first;
    float* fw = p.weights.data() + static_cast<size_t>(i) * p.taps;
    int16_t* iw = p.fixed.data() + static_cast<size_t>(i) * p.taps;
    int total = 0, biggest = 0;
    for (int k = 0; k < p.taps; ++k) {
      fw[k] = static_cast<float>(w[static_cast<size_t>(k)] / sum);
      // Each float weight is divided by the kernel sum, so a flat area keeps its value whatever
      // the kernel's lobes add up to.
      iw[k] = static_cast<int16_t>(std::lround(w[static_cast<size_t>(k)] / sum * (1 << kWeightBits)));
      total += iw[k];
      if (std::abs(iw[k]) > std::abs(iw[biggest])) biggest = k;
    }
    // The rounding error goes to the largest weight, so the fixed-point weights sum to exactly
    // 16384 and a flat colour stays exact.
    iw[biggest] = static_cast<int16_t>(iw[biggest] + ((1 << kWeightBits) - total));
  }
  return p;
}

// 8-bit samples without alpha, fixed point: the vertical pass over whole source rows
// (the compiler vectorises it), then the horizontal pass from that row.
void ResampleRows8(const TPxBitmap& src, TPxBitmap& dst, int channels, const TPlan& h, const TPlan& v, int y0,
                   int y1) {
  // Buffers hold one whole source row of interleaved samples and are reused for every row in this
  // band.
  const size_t inLen = static_cast<size_t>(src.Width()) * channels;
  std::vector<int32_t> acc(inLen);
  std::vector<int16_t> mid(inLen);
  const int ow = dst.Width();
  for (int y = y0; y < y1; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int16_t* vw = v.fixed.data() + static_cast<size_t>(y) * v.taps;
    const int vf = v.first[static_cast<size_t>(y)];
    for (int k = 0; k < v.taps; ++k) {
      const int32_t wk = vw[k];
      if (wk == 0) continue;
      const uint8_t* s = src.Scanline(vf + k);
      // The 14-bit weights scale acc by 16384; the shift by 8 then keeps 6 fractional bits in mid.
      // Example: value 200 gives acc 3276800 and mid 12800.
      for (size_t i = 0; i < inLen; ++i) acc[i] += wk * s[i];
    }
    // 6 fractional bits survive into the horizontal pass.
    for (size_t i = 0; i < inLen; ++i) mid[i] = static_cast<int16_t>((acc[i] + (1 << 7)) >> 8);
    uint8_t* d = dst.Scanline(y);
    for (int x = 0; x < ow; ++x) {
      const int16_t* hw = h.fixed.data() + static_cast<size_t>(x) * h.taps;
      const int16_t* m = mid.data() + static_cast<size_t>(h.first[static_cast<size_t>(x)]) * channels;
      if (channels == 3) {
        int32_t a0 = 0, a1 = 0, a2 = 0;
        for (int k = 0; k < h.taps; ++k, m += 3) {
          a0 += hw[k] * m[0];
          a1 += hw[k] * m[1];
          a2 += hw[k] * m[2];
        }
        // 14 weight bits times 6 intermediate bits make 20, so this rounds and shifts back: 12800
        // * 16384 >> 20 is 200 again. The clamp catches cubic and Lanczos overshoot.
        d[0] = detail::Clamp255((a0 + (1 << 19)) >> 20);
        d[1] = detail::Clamp255((a1 + (1 << 19)) >> 20);
        d[2] = detail::Clamp255((a2 + (1 << 19)) >> 20);
        d += 3;
      } else {
        int32_t a = 0;
        for (int k = 0; k < h.taps; ++k) a += hw[k] * m[k];
        *d++ = detail::Clamp255((a + (1 << 19)) >> 20);
      }
    }
  }
}

// Any sample size, optional alpha: float, colour weighted by alpha.
template <class T>
void ResampleRowsFloat(const TPxBitmap& src, TPxBitmap& dst, int channels, const TPlan& h, const TPlan& v, int y0,
                       int y1) {
  // Colour is premultiplied by alpha in both passes and divided by it at the end. For example,
  // weights 0.5 on opaque red and 0.5 on transparent blue give red 127.5 and alpha 127.5, so the
  // scale is 2 and the result is red 255, not a purple fringe.
  const TPxBitmap* sa = src.Alpha();
  TPxBitmap* da = dst.Alpha();
  const int iw = src.Width(), ow = dst.Width();
  const int cc = channels + (sa ? 1 : 0);  // alpha rides along as the last channel
  const float maxv = sizeof(T) == 1 ? 255.f : 65535.f;
  std::vector<float> acc(static_cast<size_t>(iw) * cc);
  for (int y = y0; y < y1; ++y) {
    std::fill(acc.begin(), acc.end(), 0.f);
    const float* vw = v.weights.data() + static_cast<size_t>(y) * v.taps;
    const int vf = v.first[static_cast<size_t>(y)];
    for (int k = 0; k < v.taps; ++k) {
      const float wk = vw[k];
      if (wk == 0) continue;
      const T* s = reinterpret_cast<const T*>(src.Scanline(vf + k));
      const uint8_t* a = sa ? sa->Scanline(vf + k) : nullptr;
      for (int x = 0; x < iw; ++x) {
        float* o = acc.data() + static_cast<size_t>(x) * cc;
        const float al = a ? a[x] / 255.f : 1.f;
        for (int c = 0; c < channels; ++c) o[c] += wk * al * s[x * channels + c];
        if (a) o[channels] += wk * a[x];
      }
    }
    T* d = reinterpret_cast<T*>(dst.Scanline(y));
    uint8_t* dAlpha = da ? da->Scanline(y) : nullptr;
    for (int x = 0; x < ow; ++x) {
      const float* hw = h.weights.data() + static_cast<size_t>(x) * h.taps;
      const float* m = acc.data() + static_cast<size_t>(h.first[static_cast<size_t>(x)]) * cc;
      // Room for at most three colour channels plus alpha.
      float sum[5] = {0, 0, 0, 0, 0};
      for (int k = 0; k < h.taps; ++k)
        for (int c = 0; c < cc; ++c) sum[c] += hw[k] * m[k * cc + c];
      float scale = 1.f;
      if (dAlpha) {
        const float alpha = std::clamp(sum[channels], 0.f, 255.f);
        dAlpha[x] = static_cast<uint8_t>(alpha + 0.5f);
        // A fully transparent result gets colour 0 rather than a division by zero.
        scale = alpha > 0 ? 255.f / alpha : 0.f;
      }
      for (int c = 0; c < channels; ++c)
        d[x * channels + c] = static_cast<T>(std::clamp(sum[c] * scale + 0.5f, 0.f, maxv));
    }
  }
}

}  // namespace

TEditStatus ResampleInto(const TPxBitmap& source, TPxBitmap& target, int width, int height, TResampleFilter filter,
                         const TEditContext& ctx) {
  // The target is not touched when any of these checks fails.
  if (source.IsEmpty()) return TEditStatus::BadArgument;
  // The 65535 limit is on the scale factor, compared in double so large sizes cannot overflow an
  // int product.
  if (width < 1 || height < 1 || static_cast<int>(filter) < 0 || static_cast<int>(filter) >= kResampleFilterCount ||
      static_cast<double>(width) > 65535.0 * source.Width() || static_cast<double>(height) > 65535.0 * source.Height())
    return TEditStatus::BadArgument;
  const TPxBitmap* src = &source;
  TPxBitmap converted;
  int channels = 0;
  // Grey and RGB at 8 or 16 bits are resampled as stored; every other format is converted once
  // into `converted`.
  switch (source.PixelFormat()) {
    case px8g: case px16g: channels = 1; break;
    case px24RGB: case pxRGB48: channels = 3; break;
    default:
      if (!ConvertPixelFormat(source, converted, px24RGB)) return TEditStatus::NoMemory;
      src = &converted;
      channels = 3;
  }
  TPxBitmap out;
  if (!out.Allocate(width, height, src->PixelFormat())) return TEditStatus::NoMemory;
  // Per-pixel alpha is resampled only when it actually varies; a fully opaque plane lets the fast
  // integer path run.
  const bool alpha = src->HasAlpha() && !src->AlphaIsFullyOpaque();
  if (alpha) {
    auto plane = std::make_unique<TPxBitmap>();
    if (!plane->Allocate(width, height, px8g)) return TEditStatus::NoMemory;
    out.SetAlpha(std::move(plane));
  } else if (src->HasAlpha()) {
    // An alpha plane that is fully opaque is not resampled; the output still gets one through
    // EnsureAlpha.
    out.EnsureAlpha();
  }
  const TPlan h = MakePlan(src->Width(), width, filter), v = MakePlan(src->Height(), height, filter);
  // 16-bit formats always take the float path, since ResampleRows8 reads bytes.
  const bool wide = src->PixelFormat() == px16g || src->PixelFormat() == pxRGB48;
  const bool ok = detail::ParallelRows(0, height, ctx, [&](int y0, int y1) {
    if (wide) ResampleRowsFloat<uint16_t>(*src, out, channels, h, v, y0, y1);
    else if (alpha) ResampleRowsFloat<uint8_t>(*src, out, channels, h, v, y0, y1);
    else ResampleRows8(*src, out, channels, h, v, y0, y1);
  });
  // A false result from ParallelRows is reported as Cancelled, and the partly filled output is
  // discarded.
  if (!ok) return TEditStatus::Cancelled;
  target = std::move(out);
  return TEditStatus::Done;
}

TEditStatus Resample(TPxBitmap& image, int width, int height, TResampleFilter filter, const TEditContext& ctx) {
  // Passing the image as both source and target is valid, because the result is built in a
  // separate bitmap and moved in last.
  return ResampleInto(image, image, width, height, filter, ctx);
}

void FitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight) {
  outWidth = width;
  outHeight = height;
  if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return;
  if (width <= maxWidth && height <= maxHeight) return;
  // Compares the aspect ratios by cross-multiplying in 64-bit. Example: 4000x3000 into 2000x2000
  // gives 8e6 >= 6e6, so the width limits it and the result is 2000x1500.
  if (static_cast<long long>(width) * maxHeight >= static_cast<long long>(height) * maxWidth) {
    outWidth = maxWidth;
    outHeight = std::max(1, static_cast<int>(std::lround(static_cast<double>(height) * maxWidth / width)));
  } else {
    outHeight = maxHeight;
    outWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(width) * maxHeight / height)));
  }
}

}  // namespace px::editing
