#pragma once
// JPEG coding between byte spans and packed rows, for codecs that embed JPEG data
// (JPEG-compressed TIFF strips and tiles, EXIF thumbnails, camera RAW previews).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace px {

// Colour spaces of JPEG data and of the rows a caller gives or receives.
enum class TPxJpegColor {
  Auto,   // decoding: as the data says (gray -> Gray, three components -> RGB, four -> CMYK)
  Gray,   // 1 byte per pixel
  RGB,    // red, green, blue
  BGR,    // blue, green, red (px24RGB order)
  YCbCr,  // rows as Y, Cb, Cr without conversion
  CMYK,   // 4 bytes per pixel, as stored (Adobe files store them inverted)
  YCCK,   // coded only
};

struct TPxJpegDecodeRequest {
  std::span<const uint8_t> tables;        // tables-only JPEG stream read first, may be empty
  TPxJpegColor codedAs = TPxJpegColor::Auto;  // override the colour space the data declares
  TPxJpegColor output = TPxJpegColor::Auto;
  int scaleDenominator = 1;               // 1, 2, 4 or 8
  size_t maxPixelBytes = 0;               // refuse larger outputs; 0 = the bitmap allocation limit
};

struct TPxJpegDecodeResult {
  int width = 0, height = 0;  // output size
  int components = 0;         // bytes per output pixel
  int rows = 0;               // rows decoded (all of them on success)
  TPxJpegColor coded = TPxJpegColor::Auto;   // the data's colour space
  TPxJpegColor output = TPxJpegColor::Auto;  // the rows' colour space
  bool progressive = false;
  int warnings = 0;
  std::vector<uint8_t> pixels;  // height rows of width * components bytes
  std::string error;
};

// Decodes a whole JPEG stream. False on failure; rows decoded before it are kept.
bool DecodeJpegMemory(std::span<const uint8_t> data, const TPxJpegDecodeRequest& request, TPxJpegDecodeResult& result);

struct TPxJpegEncodeRequest {
  int width = 0, height = 0;
  TPxJpegColor input = TPxJpegColor::BGR;  // Gray, RGB, BGR, YCbCr or CMYK
  TPxJpegColor coded = TPxJpegColor::Auto; // Auto: Gray for gray input, CMYK for CMYK, YCbCr otherwise
  size_t stride = 0;                       // bytes from row to row; 0 = packed
  int quality = 75;                        // 1..100
  int lumaH = 2, lumaV = 2;                // luminance sampling when coded YCbCr
  bool writeJfif = true;                   // JFIF header (gray and YCbCr)
  bool writeAdobe = true;                  // Adobe marker (RGB, CMYK, YCCK)
  bool abbreviated = false;                // leave the tables out (they go to EncodeJpegTables)
};

// Encodes rows into a complete JPEG stream (or an abbreviated one).
bool EncodeJpegMemory(const uint8_t* pixels, const TPxJpegEncodeRequest& request, std::vector<uint8_t>& out,
                      std::string* error = nullptr);
// The tables-only stream matching EncodeJpegMemory with the same request.
bool EncodeJpegTables(const TPxJpegEncodeRequest& request, std::vector<uint8_t>& out, std::string* error = nullptr);

}  // namespace px
