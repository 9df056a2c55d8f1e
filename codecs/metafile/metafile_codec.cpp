// Reading metafiles: size the picture, then play the records onto a cairo canvas.

#include <algorithm>
#include <cmath>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/limits.h"
#include "codecs/metafile/cairo_canvas.h"
#include "codecs/metafile/metafile.h"
#include "codecs/metafile/players.h"

namespace px {

namespace {

// ReadMetafile compares this with the bytes left in the stream before reading them all into one
// vector.
constexpr int64_t kMaxFileBytes = int64_t{256} << 20;
// A vector picture may cover far more pixels than its file has bytes, but not without
// end: a few hundred bytes must not claim gigabytes.
constexpr uint64_t kPixelBytesPerFileByte = uint64_t{1} << 14;
constexpr int kMaxSide = 32767;  // cairo's largest image

// Rounds the scaled size to whole pixels, at least 1 per side. It clamps at 1e9 before rounding so
// the int conversion cannot overflow. A size passes only when both sides are within kMaxSide and
// four bytes per pixel stay under both the bitmap limit and the ratio to file size. Example:
// 1000×500 at scale 0.5 gives 500×250, which is 500000 bytes.
bool Fits(double w, double h, double scale, int64_t fileBytes, int& outW, int& outH) {
  outW = std::max(1, static_cast<int>(std::lround(std::min(w * scale, 1e9))));
  outH = std::max(1, static_cast<int>(std::lround(std::min(h * scale, 1e9))));
  if (outW > kMaxSide || outH > kMaxSide) return false;
  const uint64_t bytes = uint64_t(outW) * uint64_t(outH) * 4;
  return bytes <= TPxBitmap::AllocationLimit() && PlausibleAllocation(bytes, fileBytes, kPixelBytesPerFileByte);
}

// The picture at its own size, or, when that passes the decode limits, at the largest
// scale that does not: a vector picture loses nothing but detail by being smaller.
bool FitPicture(double w, double h, int64_t fileBytes, int& outW, int& outH, double& scale) {
  // The negated comparisons also reject NaN, which would otherwise slip past `w <= 0`.
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return false;
  scale = 1;
  if (Fits(w, h, 1, fileBytes, outW, outH)) return true;
  // Binary search on the scale in (0, 1): lo only ever holds a scale that fits, or 0. Sixty
  // halvings narrow the gap below double precision.
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    if (Fits(w, h, mid, fileBytes, outW, outH)) lo = mid;
    else hi = mid;
  }
  scale = lo;
  // The last test in the loop may have been a failing mid, so this call recomputes outW and outH
  // for lo.
  return Fits(w, h, lo, fileBytes, outW, outH);
}

void ReadMetafile(bool wmf, TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                  TPxProgress& progress) {
  TPxReader in(stream);
  const int64_t size = in.remaining();
  if (size > kMaxFileBytes) return progress.Fail("the metafile is larger than 256 MB");
  const std::vector<uint8_t> data = in.bytes(static_cast<uint64_t>(size));
  mf::TLayout layout;
  std::string error;
  // The layout pass sizes the picture and counts its objects before any drawing. Its error text is
  // passed on unchanged.
  if (!(wmf ? mf::LayoutWmf(data, layout, error) : mf::LayoutEmf(data, layout, error))) return progress.Fail(error);
  int w = 0, h = 0;
  double scale = 1;
  if (!FitPicture(layout.width, layout.height, size, w, h, scale))
    return progress.Fail("the metafile's picture has no usable size");

  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = h;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  // The resolution follows the fit. Scale 0.5 gives 48 dpi, and it never drops below 2.
  params.DpiX = params.DpiY = std::max(2, static_cast<int>(std::lround(96 * scale)));
  // Header-only reads stop here, before any pixel memory is allocated.
  if (paramsOnly) return;

  if (!bitmap.Allocate(w, h, px24RGB)) return progress.Fail("the metafile's picture is too large");
  mf::TCairoCanvas canvas(w, h);
  if (!canvas.Ok()) return progress.Fail("not enough memory to draw the metafile");
  // A window-framed WMF gets the identity, because the player maps its window onto the picture
  // itself. Otherwise layout.base is followed by scaling the layout size onto the w×h pixels: a
  // width of 1000 drawn into 500 pixels halves x.
  const mf::TMatrix base =
      layout.windowFrame ? mf::TMatrix()
                         : mf::TMatrix::Multiply(layout.base, mf::TMatrix::Scale(w / layout.width, h / layout.height));
  mf::TGdiPlayer player(canvas, base, layout.windowFrame, layout.refPixelsPerMm);
  player.SetTableSize(layout.objects);
  // The work budget is 2^30 pixels, or 1024 times the picture area when that is larger. For
  // example, 2000×1000 gives about 2.05e9.
  player.SetBudget(std::max(double(uint64_t{1} << 30), 1024.0 * w * h));
  const mf::TPlayResult result = wmf ? mf::PlayWmf(data, layout, player, &progress)
                                     : mf::PlayEmf(data, layout, player, &progress);
  // Copied before the result is checked, so a partly drawn picture still reaches the bitmap when
  // playing fails or is aborted.
  canvas.CopyTo(bitmap);
  // An abort returns with neither a failure message nor the final report.
  if (result.aborted) return;
  if (!canvas.Ok()) return progress.Fail("the metafile could not be drawn");
  if (result.truncated) return progress.Fail("the metafile ends in the middle of a record");
  if (result.tooManyRecords) return progress.Fail("the metafile holds too many records");
  if (result.overBudget) return progress.Fail("the metafile draws more than can be drawn in reasonable time");
  progress.Report(100);
}

}  // namespace

void ReadWmfStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  ReadMetafile(true, stream, bitmap, params, paramsOnly, progress);
}

void ReadEmfStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  ReadMetafile(false, stream, bitmap, params, paramsOnly, progress);
}

// Each codec has only its read function set.
void RegisterMetafileCodec() {
  TPxCodec wmf;
  wmf.fileType = ioWMF;
  wmf.read = ReadWmfStream;
  FormatRegistry().InstallCodec(wmf);
  TPxCodec emf;
  emf.fileType = ioEMF;
  emf.read = ReadEmfStream;
  FormatRegistry().InstallCodec(emf);
}

}  // namespace px
