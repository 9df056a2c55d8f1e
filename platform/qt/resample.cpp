/*
 * Scales part of a BGR888 or premultiplied ARGB32 image into a 32-bit output, either from the
 * nearest source pixel or through a separable filter. Contributions precomputes, for each output
 * column or row, a source window and normalised triangle or Mitchell weights. RenderFiltered
 * applies the column weights to each source row once and caches the result, then blends cached
 * rows with the row weights for every output line. Both renderers map output pixel centres to the
 * source the same way.
 */
#include "platform/qt/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace px::platform {

namespace {

// Any format other than BGR888 is read as four bytes per pixel.
int BytesPerPixel(const QImage& img) { return img.format() == QImage::Format_BGR888 ? 3 : 4; }

QImage::Format OutputFormat(const QImage& src) {
  return BytesPerPixel(src) == 4 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

double Triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

// Mitchell-Netravali with B = C = 1/3.
double Mitchell(double x) {
  constexpr double B = 1.0 / 3, C = 1.0 / 3;
  x = std::fabs(x);
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2) return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

// Per output position: the first source index and its weights (summing to 1).
struct TContributions {
  std::vector<int> first, count;
  std::vector<float> weights;  // `maxTaps` per output position
  int maxTaps = 0;
};

TContributions Contributions(int outCount, int srcSize, double scale, double start, TZoomFilter filter) {
  // The triangle reaches 1 source pixel to each side, Mitchell reaches 2.
  const double support = filter == TZoomFilter::Mitchell ? 2.0 : 1.0;
  // When reducing, each kernel unit spans 1/scale source pixels, so every source pixel
  // contributes; at scale 0.5 a triangle reaches 2 pixels to each side.
  const double stretch = std::max(1.0, 1.0 / scale);  // widen the kernel when reducing
  const double radius = support * stretch;
  TContributions c;
  // Leaves room for the full window plus one pixel at each end for rounding: a radius of 2 gives 6
  // taps.
  c.maxTaps = static_cast<int>(std::ceil(radius * 2)) + 2;
  c.first.resize(outCount);
  c.count.resize(outCount);
  c.weights.assign(static_cast<size_t>(outCount) * c.maxTaps, 0.f);
  std::vector<double> w(c.maxTaps);
  for (int o = 0; o < outCount; ++o) {
    // At scale 0.5 with start 0, output 0 centres on source 1.0; lo is floor(-1) = -1, clamped to
    // 0, and pixels 0, 1 and 2 weigh 0.75, 0.75 and 0.25, normalised to about 0.43, 0.43 and 0.14.
    const double center = start + (o + 0.5) / scale;
    int lo = static_cast<int>(std::floor(center - radius));
    int hi = lo + c.maxTaps - 1;
    // Clamping drops taps outside the image; dividing by the sum below restores a total of 1.
    lo = std::max(lo, 0);
    hi = std::min(hi, srcSize - 1);
    double sum = 0;
    int n = 0;
    for (int i = lo; i <= hi && n < c.maxTaps; ++i, ++n) {
      const double x = (i + 0.5 - center) / stretch;
      w[n] = filter == TZoomFilter::Mitchell ? Mitchell(x) : Triangle(x);
      sum += w[n];
    }
    // When there are no taps (the centre lies far outside the source) or the weights cancel out,
    // the one pixel nearest the centre is used instead.
    if (n == 0 || std::fabs(sum) < 1e-9) {  // degenerate: the nearest pixel
      lo = std::clamp(static_cast<int>(center), 0, srcSize - 1);
      n = 1;
      w[0] = sum = 1;
    }
    c.first[o] = lo;
    c.count[o] = n;
    float* dst = &c.weights[static_cast<size_t>(o) * c.maxTaps];
    for (int k = 0; k < n; ++k) dst[k] = static_cast<float>(w[k] / sum);
  }
  return c;
}

// Rounds to nearest and saturates, since Mitchell's negative lobes can overshoot 0 and 255.
inline uint8_t Clamp8(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.f, 255.f)); }

}  // namespace

QImage RenderNearest(const QImage& src, const TRenderGeometry& g) {
  if (src.isNull() || g.outW <= 0 || g.outH <= 0 || g.scale <= 0) return {};
  QImage out(g.outW, g.outH, OutputFormat(src));
  if (out.isNull()) return out;
  const int bpp = BytesPerPixel(src);
  std::vector<int> offsets(g.outW);
  // Source columns are the same for every row, so their byte offsets are worked out once; at scale
  // 2 and srcX0 0, output x 3 samples floor(3.5 / 2) = 1.
  for (int x = 0; x < g.outW; ++x)
    offsets[x] = std::clamp(static_cast<int>(std::floor(g.srcX0 + (x + 0.5) / g.scale)), 0, src.width() - 1) * bpp;
  for (int y = 0; y < g.outH; ++y) {
    const int sy = std::clamp(static_cast<int>(std::floor(g.srcY0 + (y + 0.5) / g.scale)), 0, src.height() - 1);
    const uchar* row = src.constScanLine(sy);
    auto* d = reinterpret_cast<uint32_t*>(out.scanLine(y));
    if (bpp == 3) {
      for (int x = 0; x < g.outW; ++x) {
        const uchar* p = row + offsets[x];
        // The three bytes are packed with the third as red and the first as blue, under opaque
        // alpha.
        d[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
      }
    } else {
      // Four-byte pixels are copied whole, as they already have the output's layout.
      for (int x = 0; x < g.outW; ++x) d[x] = *reinterpret_cast<const uint32_t*>(row + offsets[x]);
    }
  }
  return out;
}

QImage RenderFiltered(const QImage& src, const TRenderGeometry& g, TZoomFilter filter, const std::atomic<bool>* cancel) {
  if (filter == TZoomFilter::None) return RenderNearest(src, g);
  if (src.isNull() || g.outW <= 0 || g.outH <= 0 || g.scale <= 0) return {};
  QImage out(g.outW, g.outH, OutputFormat(src));
  if (out.isNull()) return out;
  const int bpp = BytesPerPixel(src);
  const TContributions cx = Contributions(g.outW, src.width(), g.scale, g.srcX0, filter);
  const TContributions cy = Contributions(g.outH, src.height(), g.scale, g.srcY0, filter);

  // Horizontally filtered source rows, made on first use and dropped once no output row
  // below needs them (output rows use ascending source windows).
  const int channels = 4;
  // One slot per source row; an empty vector means the row is not filtered yet or has been
  // released.
  std::vector<std::vector<float>> rows(src.height());
  auto horizontal = [&](int sy) -> const std::vector<float>& {
    auto& r = rows[sy];
    if (!r.empty()) return r;
    r.resize(static_cast<size_t>(g.outW) * channels);
    const uchar* s = src.constScanLine(sy);
    for (int x = 0; x < g.outW; ++x) {
      const float* w = &cx.weights[static_cast<size_t>(x) * cx.maxTaps];
      const uchar* p = s + static_cast<size_t>(cx.first[x]) * bpp;
      float b = 0, gg = 0, rr = 0, a = 0;
      for (int k = 0; k < cx.count[x]; ++k, p += bpp) {
        b += w[k] * p[0];
        gg += w[k] * p[1];
        rr += w[k] * p[2];
        if (bpp == 4) a += w[k] * p[3];
      }
      float* d = &r[static_cast<size_t>(x) * channels];
      // Sources without alpha get an opaque 255, so the vertical pass treats both formats alike.
      d[0] = b, d[1] = gg, d[2] = rr, d[3] = bpp == 4 ? a : 255.f;
    }
    return r;
  };

  std::vector<float> acc(static_cast<size_t>(g.outW) * channels);
  int dropBelow = 0;
  for (int y = 0; y < g.outH; ++y) {
    // Checked once per output row, so a cancel costs at most one row's work and yields a null
    // image.
    if (cancel && cancel->load(std::memory_order_relaxed)) return {};
    // Swapping with an empty vector frees the memory itself, not just the size.
    for (; dropBelow < cy.first[y]; ++dropBelow) std::vector<float>().swap(rows[dropBelow]);
    std::fill(acc.begin(), acc.end(), 0.f);
    const float* w = &cy.weights[static_cast<size_t>(y) * cy.maxTaps];
    for (int k = 0; k < cy.count[y]; ++k) {
      const auto& r = horizontal(cy.first[y] + k);
      const float wk = w[k];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += wk * r[i];
    }
    auto* d = reinterpret_cast<uint32_t*>(out.scanLine(y));
    for (int x = 0; x < g.outW; ++x) {
      const float* p = &acc[static_cast<size_t>(x) * channels];
      uint8_t a = Clamp8(p[3]);
      uint8_t r = Clamp8(p[2]), gg = Clamp8(p[1]), b = Clamp8(p[0]);
      // Mitchell can push a colour past its alpha; capping it keeps the pixel validly
      // premultiplied.
      if (bpp == 4) r = std::min(r, a), gg = std::min(gg, a), b = std::min(b, a);  // stay premultiplied
      d[x] = (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(gg) << 8) | b;
    }
  }
  return out;
}

}  // namespace px::platform
