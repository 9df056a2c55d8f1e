// Stand-in while the JPEG module is not part of the build.

#include "codecs/tiff/tiff_glue.h"

namespace px::tiff {

bool JpegAvailable() { return false; }

bool DecodeJpegData(std::span<const uint8_t>, std::span<const uint8_t>, int, int, JpegPixels& out) {
  out = JpegPixels{};
  out.error = "JPEG-compressed TIFF needs the JPEG codec, which is not built in";
  return false;
}

bool EncodeJpegData(const uint8_t*, int, int, int, int, int, bool, std::vector<uint8_t>&, std::string& error) {
  error = "JPEG-compressed TIFF needs the JPEG codec, which is not built in";
  return false;
}

int64_t JpegLength(TPxStream& stream) { return stream.Remaining(); }

}  // namespace px::tiff
