// SVG reader: the document is parsed from memory without a base location, so nothing it
// references (files, other documents) is ever opened, and rendered with cairo.

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "codecs/io/format_registry.h"
#include "codecs/io/interleaved.h"
#include "codecs/io/limits.h"
#include "codecs/svg/svg.h"

namespace px {

namespace {

constexpr size_t kMaxDocument = size_t{64} << 20;  // inflated text of a compressed SVG
constexpr double kDefaultSide = 512;                 // documents that give no size at all

struct GObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

std::string TakeError(GError*& e, const char* fallback) {
  std::string text = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  e = nullptr;
  return text;
}

// The document's size in pixels at 96 dpi, or from its viewBox, or the default.
void IntrinsicSize(RsvgHandle* h, double& w, double& hgt) {
  if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) && w > 0 && hgt > 0) return;
  gboolean hasW = FALSE, hasH = FALSE, hasBox = FALSE;
  RsvgLength lw, lh;
  RsvgRectangle box;
  rsvg_handle_get_intrinsic_dimensions(h, &hasW, &lw, &hasH, &lh, &hasBox, &box);
  if (hasBox && box.width > 0 && box.height > 0) {
    w = box.width, hgt = box.height;
  } else {
    w = hgt = kDefaultSide;
  }
}

}  // namespace

bool GunzipCapped(std::span<const uint8_t> gz, size_t limit, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (gz.size() < 18) {
    error = "damaged compressed SVG";
    return false;
  }
  // The trailer's size (modulo 4 GiB) is what the data claims: refuse more than the limit
  // at once, and never inflate past the claim.
  const size_t claimed = static_cast<size_t>(gz[gz.size() - 4]) | static_cast<size_t>(gz[gz.size() - 3]) << 8 |
                         static_cast<size_t>(gz[gz.size() - 2]) << 16 | static_cast<size_t>(gz[gz.size() - 1]) << 24;
  if (claimed > limit) {
    error = "the compressed SVG is too large";
    return false;
  }
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    error = "cannot inflate";
    return false;
  }
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(gz.size(), UINT32_MAX));
  int rc = Z_OK;
  uint8_t probe = 0;
  while (rc == Z_OK) {
    // Grows as the data really inflates; one byte past the claim shows a lying trailer.
    const size_t done = static_cast<size_t>(z.total_out);
    const bool atClaim = done >= claimed;
    if (!atClaim) out.resize(std::min(claimed, std::max<size_t>(done * 2, 64 << 10)));
    z.next_out = atClaim ? &probe : out.data() + done;
    z.avail_out = static_cast<uInt>(atClaim ? 1 : out.size() - done);
    rc = inflate(&z, Z_NO_FLUSH);
    if (atClaim && z.avail_out == 0) rc = Z_DATA_ERROR;
  }
  const size_t written = std::min(static_cast<size_t>(z.total_out), claimed);
  inflateEnd(&z);
  out.resize(written);
  if (rc != Z_STREAM_END) {
    error = "damaged compressed SVG";
    return false;
  }
  return true;
}

void ReadSvgStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress) {
  std::vector<uint8_t> data = ReadRemaining(stream);
  if (data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
    std::vector<uint8_t> text;
    std::string error;
    if (!GunzipCapped(data, kMaxDocument, text, error)) return progress.Fail(error);
    data.swap(text);
  }
  std::unique_ptr<GInputStream, GObjectDeleter> input(
      g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr));
  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, GObjectDeleter> handle(
      rsvg_handle_new_from_stream_sync(input.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
  if (!handle) return progress.Fail("damaged SVG document: " + TakeError(error, "cannot parse it"));
  rsvg_handle_set_dpi(handle.get(), 96.0);

  double iw = 0, ih = 0;
  IntrinsicSize(handle.get(), iw, ih);
  double w = iw, h = ih;
  const bool requested = params.SVG_Width > 0 || params.SVG_Height > 0;
  if (params.SVG_Width > 0 && params.SVG_Height > 0) {
    w = params.SVG_Width, h = params.SVG_Height;
  } else if (params.SVG_Width > 0) {
    w = params.SVG_Width, h = ih * params.SVG_Width / iw;
  } else if (params.SVG_Height > 0) {
    h = params.SVG_Height, w = iw * params.SVG_Height / ih;
  } else {
    // A vector picture has no size it must be shown at: too large a one is drawn smaller.
    const TPxDecodeLimits limits = DecodeLimits();
    const double fit = std::min({1.0, kSvgMaxSide / w, kSvgMaxSide / h,
                                 std::sqrt(static_cast<double>(limits.maxPixels) / (w * h)),
                                 std::sqrt(static_cast<double>(limits.maxBytes) / 4.0 / (w * h))});
    if (fit < 1) w = std::floor(w * fit), h = std::floor(h * fit);  // rounding up could pass the limit
  }
  const double cw = std::ceil(std::clamp(w, 1.0, 1e9)), ch = std::ceil(std::clamp(h, 1.0, 1e9));
  params.Width = static_cast<int>(std::min(cw, 1e9));
  params.Height = static_cast<int>(std::min(ch, 1e9));
  params.OriginalWidth = static_cast<int>(std::min(std::ceil(iw), 1e9));
  params.OriginalHeight = static_cast<int>(std::min(std::ceil(ih), 1e9));
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 4;
  params.ImageCount = 1;
  if (paramsOnly) return;
  if (!DecodeSizeAllowed(static_cast<uint64_t>(cw), static_cast<uint64_t>(ch), 4) ||
      (requested && (cw > kSvgMaxSide || ch > kSvgMaxSide)))
    return progress.Fail(ImageTooLargeText(static_cast<uint64_t>(cw), static_cast<uint64_t>(ch), DecodeLimits()));
  if (progress.Aborting()) return;
  progress.Report(10);

  const int width = static_cast<int>(cw), height = static_cast<int>(ch);
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return progress.Fail("not enough memory for this image");
  {
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
      return progress.Fail("cannot draw the SVG document: " + TakeError(error, "rendering failed"));
  }
  cairo_surface_flush(surface.get());
  if (progress.Aborting()) return;
  // Cairo's ARGB32 is premultiplied and, on little-endian machines, B, G, R, A in memory.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cairo pixel order");
  if (!StoreInterleaved8(bitmap, width, height, cairo_image_surface_get_data(surface.get()),
                         static_cast<size_t>(cairo_image_surface_get_stride(surface.get())), TPxChannelOrder::BGRA, true))
    return progress.Fail("not enough memory for this image");
}

void RegisterSvgCodec() {
  TPxCodec codec;
  codec.fileType = ioSVG;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadSvgStream(s, b, p, paramsOnly, pr);
  };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
