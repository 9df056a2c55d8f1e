// JPEG-compressed TIFF data through the JPEG module's memory API.

#include "codecs/jpeg/jpeg_core.h"
#include "codecs/jpeg/jpeg_memory.h"
#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_pixels.h"

namespace px::tiff {

bool JpegAvailable() { return true; }

bool DecodeJpegData(std::span<const uint8_t> data, std::span<const uint8_t> tables, int photometric, int spp,
                    JpegPixels& out) {
  TPxJpegDecodeRequest request;
  request.tables = tables;
  // The TIFF photometric picks two things: the colour model the JPEG data is read as, and the
  // model of the rows handed back. Gray stays gray, CMYK stays four inks, and YCbCr comes back as
  // RGB.
  switch (photometric) {
    case kWhiteIsZero:
    case kBlackIsZero:
      request.codedAs = TPxJpegColor::Gray;
      request.output = TPxJpegColor::Gray;
      break;
    case kSeparated:
      request.codedAs = TPxJpegColor::CMYK;
      request.output = TPxJpegColor::CMYK;
      break;
    case kYCbCr:
      request.codedAs = TPxJpegColor::YCbCr;
      request.output = TPxJpegColor::RGB;
      break;
    default:
      if (spp >= 4) {
        // Colour and alpha as four plain components.
        request.codedAs = TPxJpegColor::CMYK;
        request.output = TPxJpegColor::CMYK;
      } else {
        // Any other photometric falls back on the sample count: one sample is read as gray, two or
        // three as RGB.
        request.codedAs = spp == 1 ? TPxJpegColor::Gray : TPxJpegColor::RGB;
        request.output = spp == 1 ? TPxJpegColor::Gray : TPxJpegColor::RGB;
      }
  }
  // The result is copied out whether or not decoding succeeded, so a damaged strip still gives the
  // rows decoded before the damage.
  TPxJpegDecodeResult result;
  const bool ok = DecodeJpegMemory(data, request, result);
  out.width = result.width;
  out.height = result.height;
  out.components = result.components;
  out.rows = result.rows;
  out.pixels = std::move(result.pixels);
  out.error = result.error;
  return ok;
}

bool EncodeJpegData(const uint8_t* pixels, int width, int height, int components, int codedAs, int quality,
                    bool interchange, std::vector<uint8_t>& out, std::string& error) {
  TPxJpegEncodeRequest request;
  request.width = width;
  request.height = height;
  // The component count sets the input model (1 gray, 4 CMYK, anything else RGB). It is
  // independent of codedAs, which sets the model written to the stream.
  request.input = components == 1 ? TPxJpegColor::Gray : components == 4 ? TPxJpegColor::CMYK : TPxJpegColor::RGB;
  switch (codedAs) {
    case 1: request.coded = TPxJpegColor::Gray; break;
    case 2: request.coded = TPxJpegColor::YCbCr; break;
    case 3: request.coded = TPxJpegColor::CMYK; break;
    default: request.coded = TPxJpegColor::RGB;
  }
  request.quality = quality;
  request.writeJfif = interchange;
  // No Adobe marker is ever written; only interchange streams carry a header, the JFIF one.
  request.writeAdobe = false;
  return EncodeJpegMemory(pixels, request, out, &error);
}

int64_t JpegLength(TPxStream& stream) { return JpegDataLength(stream); }

}  // namespace px::tiff
