#pragma once
// Helpers of the TIFF tests: reference decoding through libtiff's RGBA interface, our own
// decoding, and a small builder for hand-made (often deliberately broken) files.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"

namespace px::test {

// Registers the TIFF codec and, when it is built, the LZW coder.
void SetUpTiffCodec();
bool HaveLzw();
bool HaveTiffTools();  // tiff2rgba, tiffcp, tiffinfo and ImageMagick

// Colour of page `page` as libtiff's RGBA interface gives it: turned upright, alpha
// dropped and (for unassociated alpha) premultiplied into the colour. Empty when libtiff
// cannot decode it that way.
RgbaImage LibtiffColour(const std::string& path, int page = 0);
// The same with its alpha (colour premultiplied as libtiff's RGBA interface gives it).
RgbaImage LibtiffRgba(const std::string& path);
// ImageMagick's decoding converted to sRGB (for depths libtiff's RGBA interface refuses).
RgbaImage MagickSrgb(const std::string& path, int page = 0, bool upright = false);

// What tiffinfo says about the first directory, and whether libtiff can read every strip.
std::string TiffInfo(const std::string& path);
bool LibtiffReadsAllData(const std::string& path);

struct Decoded {
  TPxBitmap bitmap;
  bool aborted = false;
  std::string error;
  TIOParamsVals params;
};
// Loads through the I/O component; `setup` may adjust the parameters before the load.
Decoded DecodeTiff(const std::string& path, void (*setup)(TImageIO&) = nullptr);
Decoded DecodeTiffBytes(const std::vector<uint8_t>& bytes, void (*setup)(TImageIO&) = nullptr);

// Colour channels multiplied by alpha (alpha then set to 255).
RgbaImage Premultiplied(const RgbaImage& image);

// A hand-made little- or big-endian classic TIFF.
struct TagSpec {
  uint16_t tag = 0;
  uint16_t type = 3;  // SHORT
  std::vector<uint32_t> values;
  std::string text;   // ASCII value when type is 2
};
struct BuiltTiff {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> directoryOffsets;
};
// Header, `data` at offset 8, then the directories chained in order (the last one ends
// the chain). Tags are sorted by the builder.
BuiltTiff BuildTiff(const std::vector<std::vector<TagSpec>>& directories, const std::vector<uint8_t>& data,
                    bool bigEndian = false);
// The link field of a directory, for rewiring chains.
void SetNextDirectory(BuiltTiff& tiff, size_t directory, uint32_t next, bool bigEndian = false);

// An 8-bit gray strip image of w x h with the given pixels at offset 8; `extra` adds or
// replaces tags (a tag of type 0 is left out).
BuiltTiff GrayTiff(int w, int h, const std::vector<uint8_t>& pixels, std::vector<TagSpec> extra = {});

}  // namespace px::test
