// JPEG writer: the parameter set's JPEG_ options become libjpeg settings; kept markers go
// back into the file.

#include <algorithm>
#include <cstring>

#include "codecs/io/color.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/jpeg/jpeg.h"

namespace px {

namespace {

bool IsWritableMarker(const TPxMarker& m) {
  // Only application and comment segments can be placed after the header without
  // changing how the image decodes; the Adobe marker is libjpeg's own.
  const bool appOrCom = (m.code >= 0xE0 && m.code <= 0xEF) || m.code == 0xFE;
  // The profile is written whole from InputICC, where it fits the coded colours.
  return appOrCom && m.code != 0xEE && m.data.size() <= 65533 && !IsIccProfileChunk(m);
}

// The ICC colour space that JPEG data of a colour space describes.
const char* ProfileSpace(J_COLOR_SPACE coded) {
  switch (coded) {
    case JCS_GRAYSCALE: return "GRAY";
    case JCS_CMYK: case JCS_YCCK: return "CMYK";
    default: return "RGB ";
  }
}

}  // namespace

void WriteJpegStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  if (source.IsEmpty()) {
    progress.Fail("there is no image to save");
    return;
  }
  const int cs = params.JPEG_ColorSpace;
  const bool cmykInput = cs == 3 || cs == 4;
  const bool grayInput = cs == 1 && source.PixelFormat() == px8g;  // fed as it is, no detour through RGB
  const TPxBitmap* bitmap = &source;
  TPxBitmap converted;
  if (!grayInput && source.PixelFormat() != px24RGB) {
    if (!ConvertPixelFormat(source, converted, px24RGB)) throw std::bad_alloc();
    bitmap = &converted;
  }
  const int w = bitmap->Width(), h = bitmap->Height();

  TPxJpegEncoder enc(stream);
  jpeg_compress_struct& c = enc.Info();
  J_COLOR_SPACE coded = JCS_RGB;
  switch (cs) {
    case 1: coded = JCS_GRAYSCALE; break;
    case 2: coded = JCS_YCbCr; break;
    case 3: coded = JCS_CMYK; break;
    case 4: coded = JCS_YCCK; break;
    default: break;
  }
  SortJpegMarkers(params.JPEG_Markers);
  const bool ok = enc.Call([&] {
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = cmykInput ? 4 : grayInput ? 1 : 3;
    c.in_color_space = cmykInput ? JCS_CMYK : grayInput ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, coded);
    c.density_unit = 1;
    c.X_density = static_cast<UINT16>(std::clamp(params.DpiX == 0 ? DefaultDPI : params.DpiX, 1, 65535));
    c.Y_density = static_cast<UINT16>(std::clamp(params.DpiY == 0 ? DefaultDPI : params.DpiY, 1, 65535));
    if (params.JPEG_DCTMethod >= 0 && params.JPEG_DCTMethod <= 2)
      c.dct_method = static_cast<J_DCT_METHOD>(params.JPEG_DCTMethod);
    c.optimize_coding = params.JPEG_OptimalHuffman ? TRUE : FALSE;
    c.smoothing_factor = std::clamp(params.JPEG_Smooth, 0, 100);
    jpeg_set_quality(&c, std::clamp(params.JPEG_Quality, 1, 100), TRUE);
    if (coded == JCS_YCbCr) {
      static constexpr int kLuma[3][2] = {{2, 1}, {2, 2}, {1, 1}};
      const int s = params.JPEG_CromaSubsampling >= 0 && params.JPEG_CromaSubsampling <= 2 ? params.JPEG_CromaSubsampling : 1;
      c.comp_info[0].h_samp_factor = kLuma[s][0];
      c.comp_info[0].v_samp_factor = kLuma[s][1];
      for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    }
    if (coded == JCS_CMYK) c.write_JFIF_header = TRUE;
    if (params.JPEG_Progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Markers in code order, the profile among the APP2 segments.
    const bool withProfile = params.InputICC.ColorSpace() == ProfileSpace(coded);
    bool profileWritten = false;
    for (const TPxMarker& m : params.JPEG_Markers.Items()) {
      if (!IsWritableMarker(m)) continue;
      if (withProfile && !profileWritten && m.code > 0xE2) {
        jpeg_write_icc_profile(&c, params.InputICC.data.data(), static_cast<unsigned>(params.InputICC.data.size()));
        profileWritten = true;
      }
      jpeg_write_marker(&c, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
    }
    if (withProfile && !profileWritten)
      jpeg_write_icc_profile(&c, params.InputICC.data.data(), static_cast<unsigned>(params.InputICC.data.size()));
  });
  if (!ok) throw EIEJpegException(enc.Error());
  if (enc.WriteFailed()) {
    progress.Fail(enc.Error());
    return;
  }

  constexpr int kBatch = 16;
  std::vector<uint8_t> buffer(cmykInput ? static_cast<size_t>(w) * 4 * kBatch : 0);
  for (int y = 0; y < h;) {
    const int n = std::min(kBatch, h - y);
    uint8_t* rows[kBatch];
    for (int i = 0; i < n; ++i) {
      const uint8_t* src = bitmap->Scanline(y + i);
      if (cmykInput) {
        uint8_t* dst = buffer.data() + static_cast<size_t>(w) * 4 * static_cast<size_t>(i);
        // Stored the Adobe way, 255 for no ink, as the reader expects.
        for (int x = 0; x < w; ++x) {
          uint8_t ink[4];
          BgrToCmykInk(src + 3 * x, ink);
          for (int k = 0; k < 4; ++k) dst[4 * x + k] = static_cast<uint8_t>(255 - ink[k]);
        }
        rows[i] = dst;
      } else {
        rows[i] = const_cast<uint8_t*>(src);  // libjpeg only reads input rows
      }
    }
    if (!enc.WriteRows(rows, n)) {
      if (enc.WriteFailed()) {
        progress.Fail(enc.Error());
        return;
      }
      throw EIEJpegException(enc.Error());
    }
    y += n;
    progress.ReportPart(y, h);
    if (progress.Aborting()) return;
  }
  if (!enc.Finish()) {
    if (enc.WriteFailed()) {
      progress.Fail(enc.Error());
      return;
    }
    throw EIEJpegException(enc.Error());
  }
}

}  // namespace px
