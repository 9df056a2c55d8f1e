// JPEG 2000 writer: gray or RGB (+ opacity) components at BitsPerSample bits, encoded by
// OpenJPEG as a JP2 file or a bare code stream (a file with a colour profile gets its
// boxes from here).

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "codecs/io/byte_reader.h"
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

// The boxes of a JP2 file around a code stream: signature, file type, header (image
// header, colour by ICC profile, channel definitions when there is opacity), code stream.
void WriteJp2Boxes(TPxStream& stream, const opj_image_t& image, const std::vector<uint8_t>& profile,
                   std::span<const uint8_t> codeStream) {
  TPxWriter out(stream);
  auto box = [&](uint32_t payload, const char* type) {
    out.u32be(8 + payload);
    out.str(std::string_view(type, 4));
  };
  const uint32_t n = image.numcomps;
  bool opacity = false;
  for (uint32_t i = 0; i < n; ++i) opacity |= image.comps[i].alpha != 0;
  box(4, "jP  ");
  out.u32be(0x0D0A870A);
  box(12, "ftyp");
  out.str("jp2 ");
  out.u32be(0);
  out.str("jp2 ");
  const uint32_t ihdr = 8 + 14, colr = 8 + 3 + static_cast<uint32_t>(profile.size()), cdef = opacity ? 8 + 2 + 6 * n : 0;
  box(ihdr + colr + cdef, "jp2h");
  box(14, "ihdr");
  out.u32be(image.y1 - image.y0);
  out.u32be(image.x1 - image.x0);
  out.u16be(static_cast<uint16_t>(n));
  out.u8(static_cast<uint8_t>((image.comps[0].prec - 1) | (image.comps[0].sgnd ? 0x80 : 0)));
  out.u8(7);  // the wavelet coding of the standard
  out.u8(0);  // colour space known
  out.u8(0);  // no intellectual property box
  box(colr - 8, "colr");
  out.u8(2);  // restricted ICC profile
  out.u8(0);
  out.u8(0);
  out.bytes(profile);
  if (opacity) {
    box(cdef - 8, "cdef");
    out.u16be(static_cast<uint16_t>(n));
    uint16_t colour = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const bool alpha = image.comps[i].alpha != 0;
      out.u16be(static_cast<uint16_t>(i));
      out.u16be(alpha ? 1 : 0);
      out.u16be(alpha ? 0 : ++colour);
    }
  }
  box(static_cast<uint32_t>(codeStream.size()), "jp2c");
  out.bytes(codeStream);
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

  // A file carries the profile read with the picture when it describes these components.
  // OpenJPEG's own file writer fails on profiles, so such a file's boxes are ours and
  // OpenJPEG codes the stream alone.
  const bool withProfile = kind == TPxJ2000Kind::File && params.InputICC.ColorSpace() == (gray ? "GRAY" : "RGB ");
  TPxMemoryStream codeStream;
  j2k::Codec codec(opj_create_compress(kind == TPxJ2000Kind::File && !withProfile ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec.get()) throw std::bad_alloc();
  j2k::Messages messages;
  messages.Attach(codec.get());
  j2k::StreamContext context;
  context.stream = withProfile ? &codeStream : &stream;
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
  if (!context.ioError.empty()) {
    failure("JPEG 2000 encoding failed");
    return;
  }
  if (withProfile) WriteJp2Boxes(stream, *image.get(), params.InputICC.data, codeStream.Bytes());
}

}  // namespace px
