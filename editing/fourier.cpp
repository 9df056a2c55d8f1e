/*
 * Produces a centred log-magnitude spectrum image and filters images in the frequency domain,
 * using kissfft's real and complex transforms. TSpectrumPlane holds one channel's half spectrum:
 * its real row transform keeps pw/2+1 bins per row, and a complex transform then runs down each
 * bin column. Forward reads samples through a callback, mirroring them out to the padded size, and
 * Inverse writes back only the unpadded area through a second callback. FrequencyFilter reuses one
 * plane for all three channels and builds a gain table once from Response. The progress span each
 * call receives is split between its two passes.
 */
#include "editing/fourier.h"

#include <kiss_fft.h>
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <new>
#include <vector>

#include "codecs/io/pixel_convert.h"
#include "editing/detail/parallel.h"
#include "editing/selection_mask.h"

namespace px::editing {

namespace {

// Deleters that let unique_ptr release kissfft plans on every return path, including a thrown
// bad_alloc.
struct TFftrFree {
  void operator()(kiss_fftr_cfg c) const { kiss_fftr_free(c); }
};
struct TFftFree {
  void operator()(kiss_fft_cfg c) const { kiss_fft_free(c); }
};
using TFftr = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, TFftrFree>;
using TFft = std::unique_ptr<std::remove_pointer_t<kiss_fft_cfg>, TFftFree>;

// Mirrors an index into [0, n).
int Mirror(int i, int n) {
  // Indices past the end reflect back and include the edge sample: with n 5, i 5 gives 4, i 6
  // gives 3, and i 9 gives 0. Anything below zero after the reflection is pinned to 0.
  if (i < n) return i;
  const int m = 2 * n - 1 - i;
  return m < 0 ? 0 : m;
}

// A channel's 2-D transform: rows by the real transform, then columns.
class TSpectrumPlane {
 public:
  // kiss_fftr_next_fast_size_real returns an even size, as kiss_fftr needs. A real transform of
  // pw_ samples has pw_/2+1 independent bins, so data_ holds bins_ columns by ph_ rows.
  TSpectrumPlane(int width, int height)
      : w_(width), h_(height), pw_(kiss_fftr_next_fast_size_real(width)), ph_(kiss_fft_next_fast_size(height)),
        bins_(pw_ / 2 + 1), data_(static_cast<size_t>(bins_) * ph_) {}

  int PaddedWidth() const { return pw_; }
  int PaddedHeight() const { return ph_; }
  int Bins() const { return bins_; }
  // Row-major storage: row v is the real-transform output for padded row v, and u is the bin index
  // along it.
  kiss_fft_cpx& At(int u, int v) { return data_[static_cast<size_t>(v) * bins_ + u]; }

  // sample(x, y) gives the channel's value inside the image.
  template <class Sample>
  bool Forward(const TEditContext& ctx, int from, int to, Sample sample) {
    // The row pass gets the first half of the from..to share and the column pass gets the rest; a
    // false from either makes the whole call return false.
    const int mid = (from + to) / 2;
    bool ok = detail::ParallelRows(0, ph_, ctx, [&](int y0, int y1) {
      // Each worker chunk allocates its own plan, so no plan is shared between threads.
      TFftr cfg(kiss_fftr_alloc(pw_, 0, nullptr, nullptr));
      std::vector<float> row(static_cast<size_t>(pw_));
      for (int v = y0; v < y1; ++v) {
        // Every padded row is filled, including rows past h_, so each call overwrites all of data_
        // and the plane can be reused without clearing.
        const int y = Mirror(v, h_);
        for (int x = 0; x < pw_; ++x) row[static_cast<size_t>(x)] = sample(Mirror(x, w_), y);
        kiss_fftr(cfg.get(), row.data(), &At(0, v));
      }
    }, from, mid);
    return ok && Columns(false, ctx, mid, to);
  }

  // Undoes Forward: the columns are inverted first, then each row goes through the real inverse.
  // The inverse is unnormalised, so each value is scaled by 1/(pw_*ph_). store(x, y, value) is
  // called only for x < w_ and y < h_, which crops the padding away.
  template <class Store>
  bool Inverse(const TEditContext& ctx, int from, int to, Store store) {
    const int mid = (from + to) / 2;
    if (!Columns(true, ctx, from, mid)) return false;
    // With pw_ 8 and ph_ 4, each output is divided by 32 to undo the two unnormalised transforms.
    const float scale = 1.f / (static_cast<float>(pw_) * static_cast<float>(ph_));
    return detail::ParallelRows(0, h_, ctx, [&](int y0, int y1) {
      TFftr cfg(kiss_fftr_alloc(pw_, 1, nullptr, nullptr));
      std::vector<float> row(static_cast<size_t>(pw_));
      for (int y = y0; y < y1; ++y) {
        kiss_fftri(cfg.get(), &At(0, y), row.data());
        for (int x = 0; x < w_; ++x) store(x, y, row[static_cast<size_t>(x)] * scale);
      }
    }, mid, to);
  }

 private:
  // Runs a complex transform down each of the bins_ columns, in parallel over columns. The inverse
  // flag selects kissfft's inverse direction.
  bool Columns(bool inverse, const TEditContext& ctx, int from, int to) {
    return detail::ParallelRows(0, bins_, ctx, [&](int u0, int u1) {
      TFft cfg(kiss_fft_alloc(ph_, inverse ? 1 : 0, nullptr, nullptr));
      std::vector<kiss_fft_cpx> in(static_cast<size_t>(ph_)), out(static_cast<size_t>(ph_));
      for (int u = u0; u < u1; ++u) {
        // A column is strided in data_, so it is copied into a contiguous buffer, transformed out
        // of place, and copied back.
        for (int v = 0; v < ph_; ++v) in[static_cast<size_t>(v)] = At(u, v);
        kiss_fft(cfg.get(), in.data(), out.data());
        for (int v = 0; v < ph_; ++v) At(u, v) = out[static_cast<size_t>(v)];
      }
    }, from, to);
  }

  // w_ and h_ are the image size, and pw_ and ph_ the padded transform size.
  int w_, h_, pw_, ph_, bins_;
  std::vector<kiss_fft_cpx> data_;
};

// Gain for a normalised radial frequency r, in which 1 is the highest frequency along one axis.
// High pass is the complement of low pass, and band pass is a low pass at cutoff2 times a high
// pass at cutoff.
double Response(const TFrequencyFilter& f, double r) {
  auto low = [&](double c) {
    // Order 0 is a hard cut that keeps r up to and including c.
    if (f.order <= 0) return r <= c ? 1.0 : 0.0;
    // A cut-off of 0 keeps only the zero-frequency term.
    if (c <= 0) return r == 0 ? 1.0 : 0.0;
    // This is the Butterworth curve, which gives 0.5 at r = c. With order 2 and r = 2c it gives
    // 1/(1+16), about 0.059.
    return 1.0 / (1.0 + std::pow(r / c, 2.0 * f.order));
  };
  switch (f.kind) {
    case TFrequencyFilterKind::LowPass: return low(f.cutoff);
    case TFrequencyFilterKind::HighPass: return 1.0 - low(f.cutoff);
    case TFrequencyFilterKind::BandPass: return low(f.cutoff2) * (1.0 - low(f.cutoff));
    case TFrequencyFilterKind::BandStop: return 1.0 - low(f.cutoff2) * (1.0 - low(f.cutoff));
  }
  // Reached only for a kind value outside the four listed, which passes everything.
  return 1.0;
}

}  // namespace

// Takes the luminance, transforms it, then writes the magnitude of each bin into a pw x ph grey
// image with zero frequency moved to the middle. Values are log1p-compressed and scaled so the
// largest becomes 255.
TEditStatus FourierSpectrum(const TPxBitmap& image, TPxBitmap& spectrum, const TEditContext& ctx) {
  if (image.IsEmpty()) return TEditStatus::BadArgument;
  TPxBitmap rgb;
  const TPxBitmap* src = &image;
  // Any other format is converted into a local copy; a failed conversion is reported as NoMemory.
  if (image.PixelFormat() != px24RGB) {
    if (!ConvertPixelFormat(image, rgb, px24RGB)) return TEditStatus::NoMemory;
    src = &rgb;
  }
  try {
    TSpectrumPlane plane(src->Width(), src->Height());
    if (!plane.Forward(ctx, 0, 80, [&](int x, int y) {
          const uint8_t* p = src->Scanline(y) + static_cast<size_t>(x) * 3;
          // These are the standard luminance weights, with byte 2 weighted as red and byte 0 as
          // blue.
          return 0.299f * p[2] + 0.587f * p[1] + 0.114f * p[0];
        }))
      return TEditStatus::Cancelled;
    const int pw = plane.PaddedWidth(), ph = plane.PaddedHeight();
    TPxBitmap out;
    if (!out.Allocate(pw, ph, px24RGB)) return TEditStatus::NoMemory;
    std::vector<float> mag(static_cast<size_t>(pw) * ph);
    float peak = 0;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        // Shifts by half the size so that column pw/2 shows u 0. With pw 8, x 4 reads u 0 and x 0
        // reads u 4.
        int u = (x + pw - pw / 2) % pw, v = (y + ph - ph / 2) % ph;
        // The other half of a real signal's spectrum is the mirrored conjugate.
        if (u >= plane.Bins()) u = pw - u, v = (ph - v) % ph;
        const kiss_fft_cpx c = plane.At(u, v);
        // log1p keeps zero magnitudes at 0 and compresses the large zero-frequency peak so that
        // weaker bins stay visible.
        const float m = std::log1p(std::sqrt(c.r * c.r + c.i * c.i));
        mag[static_cast<size_t>(y) * pw + x] = m;
        peak = std::max(peak, m);
      }
    for (int y = 0; y < ph; ++y) {
      uint8_t* d = out.Scanline(y);
      for (int x = 0; x < pw; ++x, d += 3)
        d[0] = d[1] = d[2] = peak > 0 ? detail::Clamp255f(mag[static_cast<size_t>(y) * pw + x] / peak * 255.f) : 0;
    }
    // spectrum is replaced only after every step has succeeded.
    spectrum = std::move(out);
  } catch (const std::bad_alloc&) {
    return TEditStatus::NoMemory;
  }
  if (ctx.progress) ctx.progress(100);
  return TEditStatus::Done;
}

// Filters each RGB channel separately into a copy, then merges the copy back through the context.
TEditStatus FrequencyFilter(TPxBitmap& image, const TFrequencyFilter& filter, const TEditContext& ctx) {
  // The negated comparisons also reject a NaN cut-off. cutoff2 must not be below cutoff, which
  // callers ensure for single-cut kinds by setting it equal.
  if (!(filter.cutoff >= 0) || !(filter.cutoff2 >= filter.cutoff) || filter.order < 0 || filter.order > 20)
    return TEditStatus::BadArgument;
  if (image.IsEmpty()) return TEditStatus::Done;
  if (ctx.mask && (ctx.mask->Width() != image.Width() || ctx.mask->Height() != image.Height()))
    return TEditStatus::BadArgument;
  // The transforms read 3 bytes per pixel, so the image is brought to px24RGB first.
  if (!detail::EnsureRgb24(image)) return TEditStatus::NoMemory;
  TPxBitmap result;
  try {
    result = image;
    // A copy that comes back empty is reported as running out of memory.
    if (result.IsEmpty()) return TEditStatus::NoMemory;
    TSpectrumPlane plane(image.Width(), image.Height());
    const int pw = plane.PaddedWidth(), ph = plane.PaddedHeight();
    // The gain depends only on the bin, so one table serves all three channels.
    std::vector<float> gain(static_cast<size_t>(plane.Bins()) * ph);
    for (int v = 0; v < ph; ++v)
      for (int u = 0; u < plane.Bins(); ++u) {
        // fu reaches 1 at the Nyquist bin u = pw/2. Rows above ph/2 are negative frequencies, so v
        // is taken as v - ph. max(1, ph/2) avoids a division by zero when ph is 1. At the corners
        // r reaches about 1.414, so cut-offs above 1 still matter.
        const double fu = u / (pw / 2.0), fv = (v <= ph / 2 ? v : v - ph) / std::max(1.0, ph / 2.0);
        gain[static_cast<size_t>(v) * plane.Bins() + u] = static_cast<float>(Response(filter, std::sqrt(fu * fu + fv * fv)));
      }
    for (int c = 0; c < 3; ++c) {
      // The channels take progress spans 0..33, 33..66 and 66..99, each split at +16 between the
      // forward and inverse passes, and the final call reports 100.
      const int from = c * 33, to = from + 33;
      // Channel c is always read from image and written to result, so earlier channels never feed
      // later ones.
      if (!plane.Forward(ctx, from, from + 16, [&](int x, int y) { return static_cast<float>(image.Scanline(y)[x * 3 + c]); }))
        return TEditStatus::Cancelled;
      for (int v = 0; v < ph; ++v)
        for (int u = 0; u < plane.Bins(); ++u) {
          const float g = gain[static_cast<size_t>(v) * plane.Bins() + u];
          kiss_fft_cpx& z = plane.At(u, v);
          z.r *= g;
          z.i *= g;
        }
      if (!plane.Inverse(ctx, from + 16, to, [&](int x, int y, float value) {
            result.Scanline(y)[x * 3 + c] = detail::Clamp255f(value);
          }))
        return TEditStatus::Cancelled;
    }
  } catch (const std::bad_alloc&) {
    return TEditStatus::NoMemory;
  }
  // result was computed for the whole image; detail::MergeSelected combines it with image under
  // ctx, whose mask size was checked above.
  detail::MergeSelected(image, result, ctx);
  if (ctx.progress) ctx.progress(100);
  return TEditStatus::Done;
}

}  // namespace px::editing
