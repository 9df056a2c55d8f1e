#pragma once
// Shared by the PSD tests: loaders, independent references, a document builder and a
// stand-in JPEG row for the thumbnail resource.

#include <string>
#include <vector>

#include "codecs/io/image_io.h"
#include "codecs/psd/psd.h"
#include "tests/support/scoped_codec.h"
#include "tests/support/test_support.h"

namespace px::psdtest {

struct Loaded {
  TPxBitmap bitmap;
  bool aborted = false;
  std::string error;
  TIOParamsVals params;
};

// Loads through the dispatcher; `setup` adjusts the parameter set first.
Loaded LoadFile(const std::string& path, bool native = false, void (*setup)(TIOParamsVals&) = nullptr);
Loaded LoadBytes(const std::vector<uint8_t>& bytes, bool native = false, void (*setup)(TIOParamsVals&) = nullptr);

// ImageMagick's reading converted to sRGB (its plain reading keeps CMYK and Lab values).
test::RgbaImage ImageMagickSrgb(const std::string& path);
// Layer `index` of a document as ImageMagick reads it, with its left and top.
test::RgbaImage ImageMagickLayer(const std::string& path, int index, int* left = nullptr, int* top = nullptr);

// Builds documents byte by byte.
struct PsdBuilder {
  uint16_t channels = 3, depth = 8, mode = 3, version = 1;
  uint32_t width = 2, height = 2;
  std::vector<uint8_t> colorData;
  std::vector<uint8_t> resources;  // the section's content
  std::vector<uint8_t> layers;     // the layer and mask section's content
  uint16_t compression = 0;
  std::vector<uint8_t> imageData;  // after the compression field

  void AddResource(uint16_t id, const std::vector<uint8_t>& data, const std::string& name = "");
  // Raw planes, channel by channel.
  void SetRawPlanes(const std::vector<std::vector<uint8_t>>& planes);
  std::vector<uint8_t> Bytes() const;
};

// While alive, the registry's JPEG row reads with djpeg and writes with cjpeg.
class ScopedToolJpegRow {
 public:
  ScopedToolJpegRow();
  static bool Available();

 private:
  test::TScopedCodec swap_;
};

}  // namespace px::psdtest
