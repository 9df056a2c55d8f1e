#pragma once
// The LZW coder hooks: global slots the GIF and TIFF codecs call through, filled by
// the LZW module when the codecs are registered. An empty GIF decoder slot makes GIF
// unreadable, an empty encoder slot unwritable.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace px {

// GIF: decodes the concatenated data sub-blocks of one image (LSB-first codes) into
// palette indices. Returns the number of indices written into `out`; stops at the end
// code, at the end of input, at a code beyond the table or when `out` is full.
using TPxGifLzwDecoder = size_t (*)(std::span<const uint8_t> codes, int minCodeSize, std::span<uint8_t> out);
// GIF: encodes indices into a code stream (without the sub-block framing).
using TPxGifLzwEncoder = void (*)(std::span<const uint8_t> indices, int minCodeSize, std::vector<uint8_t>& out);
// TIFF: decodes one strip or tile (MSB-first codes, early code-width change).
using TPxTiffLzwDecoder = size_t (*)(std::span<const uint8_t> codes, std::span<uint8_t> out);
// TIFF: encodes one strip.
using TPxTiffLzwEncoder = void (*)(std::span<const uint8_t> data, std::vector<uint8_t>& out);

struct TPxLzwHooks {
  TPxGifLzwDecoder gifDecoder = nullptr;
  TPxGifLzwEncoder gifEncoder = nullptr;
  TPxTiffLzwDecoder tiffDecoder = nullptr;
  TPxTiffLzwEncoder tiffEncoder = nullptr;
};

// The process-wide defaults, copied into every new parameter set.
TPxLzwHooks& DefaultLzwHooks();

}  // namespace px
