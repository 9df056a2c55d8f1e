#pragma once
// Fixtures for the plug-in host tests: files of the test plug-in's made-up format, small
// TIFF structures built entry by entry, and CIFF heaps.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/metadata/exif.h"

namespace px::test {

// A file of the test plug-in: magic "TPX1" (or "TPS1"), size, pixel format, payload, and
// an optional preview file handed out for "-e".
std::vector<uint8_t> MakeTpx(int width, int height, int pixelFormat, const std::vector<uint8_t>& payload,
                             const std::vector<uint8_t>* preview = nullptr, const char* magic = "TPX1");

// One TIFF directory: its entries (strip tags are added) and the strip behind it.
struct TiffDir {
  std::vector<TPxTiffEntry> entries;
  std::vector<uint8_t> strip;
};
TPxTiffEntry TiffShort(uint16_t tag, std::vector<uint16_t> values);
TPxTiffEntry TiffLong(uint16_t tag, uint32_t value);
TPxTiffEntry TiffRational(uint16_t tag, uint32_t numerator, uint32_t denominator);
TPxTiffEntry TiffAscii(uint16_t tag, const std::string& text);
// Values already in little-endian bytes; the count follows from the type.
TPxTiffEntry TiffBytes(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes);
// An uncompressed 8-bit RGB image directory (the strip filled from `rgb`, red first).
TiffDir RgbImage(int width, int height, const std::vector<uint8_t>& rgb);
// A little-endian TIFF with the directories chained in order.
std::vector<uint8_t> BuildTiff(std::vector<TiffDir> dirs);

// w x h red-first pixels of a gradient.
std::vector<uint8_t> RgbGradient(int width, int height, int seed = 0);

// A baseline JPEG of a gradient, written by the JPEG codec.
std::vector<uint8_t> MakeJpeg(int width, int height);
// A BMP file of the bitmap, written by the BMP codec.
std::vector<uint8_t> MakeBmp(const TPxBitmap& bitmap);

// Little-endian byte pushers.
void Put16(std::vector<uint8_t>& out, uint16_t v);
void Put32(std::vector<uint8_t>& out, uint32_t v);

}  // namespace px::test
