#pragma once
// What the TIFF codec takes from the JPEG and metadata modules (internal). Each side has
// a stand-in that reports the feature as missing, so the codec builds without them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codecs/io/params.h"
#include "codecs/io/stream.h"

namespace px::tiff {

// ---- JPEG ----

bool JpegAvailable();

struct JpegPixels {
  int width = 0, height = 0, components = 0;
  int rows = 0;                 // rows decoded (all on success)
  std::vector<uint8_t> pixels;  // rows of width * components bytes
  std::string error;
};

// Decodes one JPEG strip or tile (or a whole interchange stream), `tables` read first.
// The data's colour model comes from the TIFF: photometric and samples per pixel. Rows
// come out as red-green-blue (photometric RGB and YCbCr), gray, or the four stored
// samples (CMYK, and RGB with alpha). False on failure, with the rows decoded so far.
bool DecodeJpegData(std::span<const uint8_t> data, std::span<const uint8_t> tables, int photometric, int spp,
                    JpegPixels& out);

// Encodes packed rows: gray (1 component), red-green-blue (3) or CMYK inks (4), coded as
// `codedAs` (1 gray, 2 YCbCr, 3 CMYK, anything else RGB). With `interchange` the stream
// carries a JFIF header (old-style JPEG); otherwise it is a bare TIFF strip.
bool EncodeJpegData(const uint8_t* pixels, int width, int height, int components, int codedAs, int quality,
                    bool interchange, std::vector<uint8_t>& out, std::string& error);

// Bytes from the stream position to the end of the JPEG data there.
int64_t JpegLength(TPxStream& stream);

// ---- metadata ----

bool MetadataAvailable();

// The EXIF_ fields of a directory (IFD0 tags, and the EXIF and GPS directories it points
// to) of a classic TIFF structure at `base` in the stream. False when not read.
bool ReadExifFields(TPxStream& stream, int64_t base, bool bigEndian, uint64_t directory, TIOParamsVals& params);
bool ParseIptcData(std::span<const uint8_t> data, TIOParamsVals& params);
std::vector<uint8_t> BuildIptcData(const TIOParamsVals& params);

// A directory entry ready for the writer: values in little-endian order.
struct OutEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;
};
enum class ExifGroup { Image, Exif, Gps };
// The entries of one EXIF directory built from the fields (Image: without the pointers).
std::vector<OutEntry> BuildExifGroup(const TIOParamsVals& params, ExifGroup group);

}  // namespace px::tiff
