// JPEG 2000 writer: gray or RGB (+ opacity) components at BitsPerSample bits, encoded by
// OpenJPEG as a JP2 file or a bare code stream.

#include <algorithm>
#include <cmath>
#include <vector>

#include "codecs/io/pixel_convert.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/jpeg2000/opj_binding.h"

namespace px {

namespace {

// Resolution levels OpenJPEG's default (6) allows for the image: every level halves the
// smaller side, and the smallest level must keep at least one sample.
int ResolutionsFor(int width, int height) {
  int levels = 1;
  while (levels < 6 && (std::min(width, height) >> levels) > 0) ++levels;
  return levels;
}

}  // namespace

void WriteJ2000Stream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxJ2000Kind kind,
                      TPxProgress& progress) {
  if (source.IsEmpty()) {
    progress.Fail("there is no image to save");
    return;
  }
  const TPxBitmap* bitmap = &source;
  TPxBitmap converted;
  if (source.PixelFormat() != px24RGB && source.PixelFormat() != px1g) {
    if (!ConvertPixelFormat(source, converted, px24RGB)) throw std::bad_alloc();
    bitmap = &converted;
  }
  const bool bilevel = bitmap->PixelFormat() == px1g;
  if (bilevel) {
    params.BitsPerSample = 1;
    params.J2000_ColorSpace = 0;
  }
  // A depth OpenJPEG cannot take (or a stale field of another format) writes 8 bits.
  const int bits = params.BitsPerSample >= 1 && params.BitsPerSample <= 16 ? params.BitsPerSample : 8;
  const double maxValue = static_cast<double>((1u << bits) - 1);
  const bool gray = params.J2000_ColorSpace == 0;
  const bool withAlpha = !gray && bitmap->HasAlpha() && !bitmap->AlphaIsFullyOpaque();
  const int numComps = gray ? 1 : (withAlpha ? 4 : 3);
  const int w = bitmap->Width(), h = bitmap->Height();

  std::vector<opj_image_cmptparm_t> cparams(static_cast<size_t>(numComps));
  for (auto& c : cparams) {
    c = opj_image_cmptparm_t{};
    c.dx = c.dy = 1;
    c.w = static_cast<OPJ_UINT32>(w);
    c.h = static_cast<OPJ_UINT32>(h);
    c.prec = static_cast<OPJ_UINT32>(bits);
    c.sgnd = 0;
  }
  j2k::Image image(opj_image_create(static_cast<OPJ_UINT32>(numComps), cparams.data(),
                                    gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!image.get()) throw std::bad_alloc();
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(w);
  image->y1 = static_cast<OPJ_UINT32>(h);
  if (withAlpha) image->comps[3].alpha = 1;

  // Sample of an 8-bit value: trunc(v / 255 * M), through a table.
  std::vector<OPJ_INT32> scale(256);
  for (int v = 0; v < 256; ++v) scale[static_cast<size_t>(v)] = static_cast<OPJ_INT32>(std::trunc(v / 255.0 * maxValue));

  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bitmap->Scanline(y);
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
    if (bilevel) {
      OPJ_INT32* g = image->comps[0].data + at;
      for (int x = 0; x < w; ++x) g[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (gray) {
      OPJ_INT32* g = image->comps[0].data + at;
      for (int x = 0; x < w; ++x) {
        const int v = (row[3 * x + 2] * 21 + row[3 * x + 1] * 71 + row[3 * x] * 8) / 100;
        g[x] = static_cast<OPJ_INT32>(std::trunc(v / 255.0 * maxValue));
      }
    } else {
      OPJ_INT32* r = image->comps[0].data + at;
      OPJ_INT32* g = image->comps[1].data + at;
      OPJ_INT32* b = image->comps[2].data + at;
      for (int x = 0; x < w; ++x) {
        r[x] = scale[row[3 * x + 2]];
        g[x] = scale[row[3 * x + 1]];
        b[x] = scale[row[3 * x]];
      }
      if (withAlpha) {
        const uint8_t* a = bitmap->Alpha()->Scanline(y);
        OPJ_INT32* o = image->comps[3].data + at;
        for (int x = 0; x < w; ++x) o[x] = scale[a[x]];
      }
    }
    progress.ReportPart(y + 1, h);
    if (progress.Aborting()) return;
  }

  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  const double rate = params.J2000_Rate;
  if (std::isfinite(rate) && rate > 0.0 && rate < 1.0) {
    cp.tcp_rates[0] = static_cast<float>(1.0 / rate);
    cp.irreversible = 1;
  } else {
    cp.tcp_rates[0] = 0;  // lossless
  }
  cp.cp_disto_alloc = 1;
  if (params.J2000_ScalableBy == 0) cp.prog_order = OPJ_LRCP;
  else if (params.J2000_ScalableBy == 1) cp.prog_order = OPJ_RLCP;
  cp.tcp_mct = numComps >= 3 ? 1 : 0;
  cp.numresolution = ResolutionsFor(w, h);

  j2k::Codec codec(opj_create_compress(kind == TPxJ2000Kind::File ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec.get()) throw std::bad_alloc();
  j2k::Messages messages;
  messages.Attach(codec.get());
  j2k::StreamContext context;
  context.stream = &stream;
  auto failure = [&](const char* what) {
    std::string reason = what;
    const std::string& detail = !context.ioError.empty() ? context.ioError : messages.error;
    if (!detail.empty()) reason += ": " + detail;
    progress.Fail(reason);
  };
  if (!opj_setup_encoder(codec.get(), &cp, image.get())) {
    failure("JPEG 2000 encoder setup failed");
    return;
  }
  opj_codec_set_threads(codec.get(), j2k::ThreadsFor(static_cast<uint64_t>(w) * static_cast<uint64_t>(h)));
  j2k::Stream sink(context, false);
  if (!opj_start_compress(codec.get(), image.get(), sink.get()) || !opj_encode(codec.get(), sink.get()) ||
      !opj_end_compress(codec.get(), sink.get())) {
    failure("JPEG 2000 encoding failed");
    return;
  }
  if (!context.ioError.empty()) failure("JPEG 2000 encoding failed");
}

}  // namespace px
