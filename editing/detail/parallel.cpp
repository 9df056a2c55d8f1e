/*
 * Splits row ranges into bands that threads claim from a shared atomic counter, and builds the
 * colour-operation frame on top of it. The frame converts to 24-bit, computes rows through a row
 * function, and blends them into the image by selection coverage. RunRows chooses between writing
 * a fresh image, reading a copy, or reading the image in place. MergeSelected and ApplyTables
 * reuse the same band runner and blending.
 */
#include "editing/detail/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "codecs/io/pixel_convert.h"
#include "editing/selection_mask.h"

namespace px::editing::detail {

unsigned ThreadCount(const TEditContext& ctx) {
  // A positive ctx.threads overrides the count. hardware_concurrency may report 0, hence the floor
  // of 1.
  if (ctx.threads > 0) return ctx.threads;
  return std::max(1u, std::thread::hardware_concurrency());
}

bool ParallelRows(int begin, int end, const TEditContext& ctx, const std::function<void(int, int)>& fn,
                  int progressFrom, int progressTo) {
  const int total = end - begin;
  // An empty range does no work but still reports a cancel raised beforehand.
  if (total <= 0) return !(ctx.cancel && ctx.cancel->load());
  // At most one thread per four rows. For example, 10 rows use at most 2 threads.
  const unsigned threads = std::min<unsigned>(ThreadCount(ctx), static_cast<unsigned>(std::max(1, total / 4)));
  // Small bands balance the cores; at least 1/64 of the image between progress reports.
  const int band = std::clamp(total / static_cast<int>(threads * 16), 1, 64);
  // For example, 1000 rows on 8 threads give bands of 1000/128 = 7 rows.
  std::atomic<int> next{begin};
  std::atomic<int> done{0};
  std::atomic<bool> stopped{false};
  auto work = [&](bool reporter) {
    for (;;) {
      if (ctx.cancel && ctx.cancel->load(std::memory_order_relaxed)) {
        stopped = true;
        return;
      }
      // fetch_add gives each band to exactly one thread. next may run past end, and any thread
      // that sees this stops.
      const int first = next.fetch_add(band);
      if (first >= end) return;
      const int last = std::min(end, first + band);
      fn(first, last);
      // d counts rows finished by all threads, so the reporter's figure includes the others' work.
      // For example, range 0..100 with 350 of 700 rows done gives 50.
      const int d = done.fetch_add(last - first) + (last - first);
      // Only the calling thread reports, so the progress callback always runs on the caller's
      // thread.
      if (reporter && ctx.progress)
        ctx.progress(progressFrom + static_cast<int>(static_cast<long long>(progressTo - progressFrom) * d / total));
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, false);
  // The calling thread works too, so only threads-1 helpers start; with one thread none are
  // created.
  work(true);
  for (auto& t : pool) t.join();
  // False when any thread saw the cancel flag before claiming a band.
  return !stopped;
}

bool EnsureRgb24(TPxBitmap& image) {
  if (image.PixelFormat() == px24RGB) return true;
  return ConvertPixelFormatInPlace(image, px24RGB);
}

void BlendRow(TPxBitmap& image, const TEditContext& ctx, int y, int x0, int x1, const uint8_t* computed,
              const uint8_t* original) {
  uint8_t* dst = image.Scanline(y) + static_cast<size_t>(x0) * 3;
  if (!ctx.mask) {
    // When computed already is the image row, the copy is skipped.
    if (dst != computed) std::memcpy(dst, computed, static_cast<size_t>(x1 - x0) * 3);
    return;
  }
  const uint8_t* m = ctx.mask->Row(y);
  for (int x = x0; x < x1; ++x) {
    // Mask rows are indexed by absolute x, while dst, computed and original start at x0.
    const int a = m[x];
    const size_t i = static_cast<size_t>(x - x0) * 3;
    if (a == 255) {
      dst[i] = computed[i];
      dst[i + 1] = computed[i + 1];
      dst[i + 2] = computed[i + 2];
    } else if (a == 0) {
      dst[i] = original[i];
      dst[i + 1] = original[i + 1];
      dst[i + 2] = original[i + 2];
    } else {
      // Rounded weighted mean. For example, computed 200, original 100 and a=128 give
      // (25600+12700+127)/255 = 150.
      for (int c = 0; c < 3; ++c) dst[i + c] = static_cast<uint8_t>((computed[i + c] * a + original[i + c] * (255 - a) + 127) / 255);
    }
  }
}

TEditStatus RunRows(TPxBitmap& image, const TEditContext& ctx, bool pointwise, const TRowFn& fn, int progressFrom,
                    int progressTo) {
  if (image.IsEmpty()) return TEditStatus::Done;
  // A mask must match the image size exactly.
  if (ctx.mask && (ctx.mask->Width() != image.Width() || ctx.mask->Height() != image.Height()))
    return TEditStatus::BadArgument;
  if (!EnsureRgb24(image)) return TEditStatus::NoMemory;
  TEditRect r{0, 0, image.Width(), image.Height()};
  // With a selection only its bounding rectangle is visited, and pixels outside it never reach fn.
  if (ctx.mask) r = ctx.mask->Bounds();
  if (r.Empty()) return TEditStatus::Done;
  const size_t len = static_cast<size_t>(r.width) * 3;
  if (!pointwise && !ctx.mask) {
    // Every pixel changes: rows go straight into a new image, which then replaces the old.
    TPxBitmap out;
    if (!out.Allocate(image.Width(), image.Height(), px24RGB)) return TEditStatus::NoMemory;
    const bool ok = ParallelRows(
        0, image.Height(), ctx,
        [&](int first, int last) {
          for (int y = first; y < last; ++y) fn(image, y, 0, image.Width(), out.Scanline(y));
        },
        progressFrom, progressTo);
    if (!ok) return TEditStatus::Cancelled;
    // The alpha plane moves over to out, so the replacement keeps the image's transparency.
    if (image.HasAlpha()) {
      auto alpha = std::make_unique<TPxBitmap>(std::move(*image.Alpha()));
      out.SetAlpha(std::move(alpha));
    }
    image = std::move(out);
    return TEditStatus::Done;
  }
  TPxBitmap copy;
  const TPxBitmap* src = &image;
  // A non-pointwise function may read neighbouring pixels, so it reads an unchanged copy while
  // BlendRow writes into image.
  if (!pointwise) {
    try {
      copy = image;
    } catch (const std::bad_alloc&) {
      return TEditStatus::NoMemory;
    }
    // An empty copy of a non-empty image counts as a failed allocation.
    if (copy.IsEmpty()) return TEditStatus::NoMemory;
    src = &copy;
  }
  const bool ok = ParallelRows(
      r.y, r.Bottom(), ctx,
      [&](int first, int last) {
        // The buffers are made per band call, so threads never share them.
        std::vector<uint8_t> out(len), old(ctx.mask && pointwise ? len : 0);
        for (int y = first; y < last; ++y) {
          const uint8_t* original = src->Scanline(y) + static_cast<size_t>(r.x) * 3;
          // In pointwise mode with a selection, original points into the very row BlendRow writes,
          // so its pixels are copied into old before fn runs.
          if (!old.empty()) {
            std::memcpy(old.data(), original, len);
            original = old.data();
          }
          fn(*src, y, r.x, r.Right(), out.data());
          BlendRow(image, ctx, y, r.x, r.Right(), out.data(), original);
        }
      },
      progressFrom, progressTo);
  return ok ? TEditStatus::Done : TEditStatus::Cancelled;
}

void MergeSelected(TPxBitmap& image, const TPxBitmap& result, const TEditContext& ctx) {
  TEditRect r{0, 0, image.Width(), image.Height()};
  if (ctx.mask) r = ctx.mask->Bounds();
  const size_t off = static_cast<size_t>(r.x) * 3;
  // The return value of ParallelRows is not checked here, and rows outside the selection bounds
  // are left as they were.
  ParallelRows(r.y, r.Bottom(), TEditContext{ctx.mask, nullptr, nullptr, ctx.threads}, [&](int first, int last) {
    // Both row pointers are offset by r.x to line up with BlendRow's x0, and original aliases the
    // image row being written.
    for (int y = first; y < last; ++y) BlendRow(image, ctx, y, r.x, r.Right(), result.Scanline(y) + off, image.Scanline(y) + off);
  });
}

TEditStatus ApplyTables(TPxBitmap& image, const TEditContext& ctx, const uint8_t* blue, const uint8_t* green,
                        const uint8_t* red) {
  // Pointwise, because each output byte depends only on the same source byte. For example, a red
  // value of 200 becomes red[200].
  return RunRows(image, ctx, true, [=](const TPxBitmap& src, int y, int x0, int x1, uint8_t* out) {
    const uint8_t* s = src.Scanline(y) + static_cast<size_t>(x0) * 3;
    const size_t n = static_cast<size_t>(x1 - x0);
    for (size_t i = 0; i < n; ++i) {
      out[3 * i] = blue[s[3 * i]];
      out[3 * i + 1] = green[s[3 * i + 1]];
      out[3 * i + 2] = red[s[3 * i + 2]];
    }
  });
}

}  // namespace px::editing::detail
