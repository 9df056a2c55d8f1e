/*
 * Decodes and encodes JPEG held in memory through TPxJpegDecoder and TPxJpegEncoder over memory
 * streams. Decoding can load a tables-only stream first, reads the header, and picks the output
 * colour space and a 1/2/4/8 scale. It bounds the pixel buffer by a byte limit and by the size of
 * the data, then reads rows in batches of 16 into a packed buffer. Encoding shares SetUp for
 * colour, quality and sampling; EncodeJpegMemory writes one row at a time, optionally without
 * tables, and EncodeJpegTables writes tables alone.
 */
#include "codecs/jpeg/jpeg_memory.h"

#include <algorithm>

#include "codecs/io/bitmap.h"
#include "codecs/io/limits.h"
#include "codecs/jpeg/jpeg_core.h"

namespace px {

namespace {

J_COLOR_SPACE ToLib(TPxJpegColor c) {
  switch (c) {
    case TPxJpegColor::Gray: return JCS_GRAYSCALE;
    case TPxJpegColor::RGB: return JCS_RGB;
    case TPxJpegColor::BGR: return JCS_EXT_BGR;
    case TPxJpegColor::YCbCr: return JCS_YCbCr;
    case TPxJpegColor::CMYK: return JCS_CMYK;
    case TPxJpegColor::YCCK: return JCS_YCCK;
    case TPxJpegColor::Auto: break;
  }
  // Auto has no libjpeg equivalent and maps to JCS_UNKNOWN.
  return JCS_UNKNOWN;
}

TPxJpegColor FromLib(J_COLOR_SPACE c) {
  switch (c) {
    case JCS_GRAYSCALE: return TPxJpegColor::Gray;
    case JCS_RGB: return TPxJpegColor::RGB;
    case JCS_YCbCr: return TPxJpegColor::YCbCr;
    case JCS_CMYK: return TPxJpegColor::CMYK;
    case JCS_YCCK: return TPxJpegColor::YCCK;
    // BGR is never reported back; coded spaces without a match become Auto.
    default: return TPxJpegColor::Auto;
  }
}

int Components(TPxJpegColor c) {
  switch (c) {
    case TPxJpegColor::Gray: return 1;
    case TPxJpegColor::CMYK:
    case TPxJpegColor::YCCK: return 4;
    // RGB, BGR, YCbCr and Auto count as three components.
    default: return 3;
  }
}

}  // namespace

bool DecodeJpegMemory(std::span<const uint8_t> data, const TPxJpegDecodeRequest& request, TPxJpegDecodeResult& result) {
  // Clears any result from an earlier call, so failures leave no stale fields.
  result = TPxJpegDecodeResult{};
  TPxJpegDecoder dec;
  jpeg_decompress_struct& info = dec.Info();
  // A maxPixelBytes of 0 means the bitmap allocation limit. The same limit caps libjpeg's working
  // memory and the output buffer.
  const size_t limit = request.maxPixelBytes ? request.maxPixelBytes : TPxBitmap::AllocationLimit();
  dec.LimitMemory(limit);
  auto fail = [&](const std::string& why) {
    result.error = why;
    result.warnings = dec.Warnings();
    return false;
  };
  if (!request.tables.empty()) {
    // Both streams view the caller's bytes. The tables go into the same decoder, so an abbreviated
    // image that follows can use them.
    TPxMemoryStream tables = TPxMemoryStream::View(request.tables);
    if (!dec.ReadTables(tables)) return fail(dec.Error());
  }
  TPxMemoryStream image = TPxMemoryStream::View(data);
  if (!dec.ReadHeader(image)) return fail(dec.Error());
  // Set after ReadHeader, which fills jpeg_color_space from the markers; a request that is not
  // Auto overrides that guess.
  if (request.codedAs != TPxJpegColor::Auto) info.jpeg_color_space = ToLib(request.codedAs);
  result.coded = FromLib(info.jpeg_color_space);
  result.progressive = jpeg_has_multiple_scans(&info);

  TPxJpegColor out = request.output;
  if (out == TPxJpegColor::Auto) {
    switch (info.jpeg_color_space) {
      case JCS_GRAYSCALE: out = TPxJpegColor::Gray; break;
      case JCS_CMYK:
      case JCS_YCCK: out = TPxJpegColor::CMYK; break;
      default: out = TPxJpegColor::RGB; break;
    }
  }
  // Auto never yields YCCK (a YCCK source outputs CMYK), so only an explicit request fails here.
  if (out == TPxJpegColor::YCCK) return fail("YCCK is not an output colour space");
  info.out_color_space = ToLib(out);
  const int denom = request.scaleDenominator;
  info.scale_num = 1;
  // Any other denominator, such as 0 or 3, decodes at full size.
  info.scale_denom = (denom == 2 || denom == 4 || denom == 8) ? static_cast<unsigned>(denom) : 1u;
  if (!dec.Call([&] { jpeg_calc_output_dimensions(&info); })) return fail(dec.Error());
  // Computed in 64 bits from the scaled size; for example 4000 x 3000 RGB at scale 1 needs
  // 36,000,000 bytes.
  const uint64_t bytes = uint64_t{info.output_width} * info.output_height * static_cast<uint64_t>(Components(out));
  if (bytes > limit || !PlausibleAllocation(bytes, static_cast<int64_t>(data.size()), 4096))
    return fail("JPEG image too large for its data");
  if (!dec.Start()) return fail(dec.Error());
  result.output = out;
  result.width = static_cast<int>(info.output_width);
  result.height = static_cast<int>(info.output_height);
  result.components = info.output_components;
  const size_t rowLen = static_cast<size_t>(result.width) * static_cast<size_t>(result.components);
  // Zero-filled so that rows never reached stay 0.
  result.pixels.assign(rowLen * static_cast<size_t>(result.height), 0);
  for (int y = 0; y < result.height;) {
    uint8_t* rows[16];
    const int n = std::min(16, result.height - y);
    for (int i = 0; i < n; ++i) rows[i] = result.pixels.data() + rowLen * static_cast<size_t>(y + i);
    const int got = dec.ReadRows(rows, n);
    // Zero rows without an error counts as early end, which keeps the loop from spinning;
    // result.rows keeps the rows delivered before.
    if (got <= 0) return fail(got < 0 ? dec.Error() : "JPEG data ends early");
    y += got;
    result.rows = y;
  }
  // The result of Finish is ignored, since every row is already stored.
  dec.Finish();
  result.warnings = dec.Warnings();
  return true;
}

namespace {

// All of the setup runs inside one Call. The colour space is set after jpeg_set_defaults, and
// sampling after jpeg_set_colorspace, because each call resets what follows it. For Auto, Gray
// input is coded as Gray, CMYK as CMYK, and anything else as YCbCr.
bool SetUp(TPxJpegEncoder& enc, const TPxJpegEncodeRequest& r) {
  jpeg_compress_struct& c = enc.Info();
  return enc.Call([&] {
    c.image_width = static_cast<JDIMENSION>(r.width);
    c.image_height = static_cast<JDIMENSION>(r.height);
    c.input_components = Components(r.input);
    c.in_color_space = ToLib(r.input);
    jpeg_set_defaults(&c);
    TPxJpegColor coded = r.coded;
    if (coded == TPxJpegColor::Auto)
      coded = r.input == TPxJpegColor::Gray ? TPxJpegColor::Gray
              : r.input == TPxJpegColor::CMYK ? TPxJpegColor::CMYK : TPxJpegColor::YCbCr;
    jpeg_set_colorspace(&c, ToLib(coded));
    // A JFIF or Adobe marker is written only when libjpeg's default and the request both want it.
    c.write_JFIF_header = c.write_JFIF_header && r.writeJfif;
    c.write_Adobe_marker = c.write_Adobe_marker && r.writeAdobe;
    jpeg_set_quality(&c, std::clamp(r.quality, 1, 100), TRUE);
    if (coded == TPxJpegColor::YCbCr) {
      // Luma factors are clamped to 1 to 4 and chroma stays 1; for example lumaH = lumaV = 2 gives
      // 4:2:0.
      c.comp_info[0].h_samp_factor = std::clamp(r.lumaH, 1, 4);
      c.comp_info[0].v_samp_factor = std::clamp(r.lumaV, 1, 4);
      for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
  });
}

}  // namespace

bool EncodeJpegMemory(const uint8_t* pixels, const TPxJpegEncodeRequest& request, std::vector<uint8_t>& out,
                      std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Bad input is rejected before any libjpeg object is created.
  if (request.width <= 0 || request.height <= 0 || !pixels) return fail("empty image");
  if (request.input == TPxJpegColor::Auto || request.input == TPxJpegColor::YCCK) return fail("bad input colour space");
  TPxMemoryStream stream;
  TPxJpegEncoder enc(stream);
  if (!SetUp(enc, request)) return fail(enc.Error());
  jpeg_compress_struct& c = enc.Info();
  // A stride of 0 means packed rows; for example 100 RGB pixels give 300 bytes.
  const size_t stride =
      request.stride ? request.stride : static_cast<size_t>(request.width) * static_cast<size_t>(Components(request.input));
  if (!enc.Call([&] {
        // An abbreviated stream suppresses its tables and starts without writing them.
        if (request.abbreviated) jpeg_suppress_tables(&c, TRUE);
        jpeg_start_compress(&c, request.abbreviated ? FALSE : TRUE);
      }))
    return fail(enc.Error());
  for (int y = 0; y < request.height; ++y) {
    // libjpeg takes non-const row pointers, hence the const_cast.
    uint8_t* row = const_cast<uint8_t*>(pixels + stride * static_cast<size_t>(y));  // libjpeg only reads it
    if (!enc.WriteRows(&row, 1)) return fail(enc.Error());
  }
  if (!enc.Finish()) return fail(enc.Error());
  // out is touched only on success.
  out = std::move(stream.Buffer());
  return true;
}

bool EncodeJpegTables(const TPxJpegEncodeRequest& request, std::vector<uint8_t>& out, std::string* error) {
  TPxMemoryStream stream;
  TPxJpegEncoder enc(stream);
  TPxJpegEncodeRequest r = request;
  // Sizes that are not positive become 8 x 8 before SetUp; the other request fields are kept.
  if (r.width <= 0 || r.height <= 0) r.width = r.height = 8;
  // WriteFailed is checked too, since a stream failure does not stop libjpeg.
  if (!SetUp(enc, r) || !enc.Call([&] { jpeg_write_tables(&enc.Info()); }) || enc.WriteFailed()) {
    if (error) *error = enc.Error();
    return false;
  }
  out = std::move(stream.Buffer());
  return true;
}

}  // namespace px
