#pragma once
// Shared by the JPEG 2000 tests: the reference decoder and small loaders.

#include <string>

#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"

namespace px::j2ktest {

struct Loaded {
  TPxBitmap bitmap;
  bool aborted = false;
  std::string error;
  TIOParamsVals params;
};

Loaded LoadFile(const std::string& path);
Loaded LoadBytes(const std::vector<uint8_t>& bytes, int fileType);

// opj_decompress (components upsampled) as 8-bit RGBA; every sample keeps the top 8 bits
// of its precision, as our reader does. Empty when the tool fails or is missing.
test::RgbaImage OpjReference(const std::string& path);

}  // namespace px::j2ktest
