#include <algorithm>
#include <cstdlib>
#include <vector>

#include "codecs/lzw/lzw.h"

// Decodes the input as GIF, TIFF and old-style TIFF codes (first byte: GIF code size,
// output limit), and requires every flavour to encode and decode the input back exactly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int minCodeSize = data[0] % 12;
  const size_t cap = static_cast<size_t>(data[1]) * 64;
  const std::span<const uint8_t> body(data + 2, size - 2);
  std::vector<uint8_t> out(cap);
  for (const px::TPxLzwFlavor& flavor : {px::GifLzwFlavor(minCodeSize), px::kTiffLzwFlavor, px::kOldTiffLzwFlavor}) {
    if (px::LzwDecode(body, flavor, out).written > cap) std::abort();
  }
  for (const px::TPxLzwFlavor& flavor : {px::GifLzwFlavor(std::max(minCodeSize % 9, 2)), px::kTiffLzwFlavor, px::kOldTiffLzwFlavor}) {
    std::vector<uint8_t> input(body.begin(), body.end());
    for (auto& b : input) b &= static_cast<uint8_t>((1u << flavor.minCodeSize) - 1);
    std::vector<uint8_t> codes;
    px::LzwEncode(input, flavor, codes);
    std::vector<uint8_t> back(input.size() + 1);
    const px::TPxLzwResult r = px::LzwDecode(codes, flavor, back);
    back.resize(r.written);
    if (back != input || r.stop != px::TPxLzwStop::EndCode) std::abort();
  }
  return 0;
}
