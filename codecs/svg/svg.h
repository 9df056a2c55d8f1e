#pragma once
// SVG and compressed SVG, rendered through librsvg.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Renders the document at SVG_Width x SVG_Height when set (one of them alone keeps the
// aspect ratio), else at its own size; a document larger than kSvgMaxSide or the decode
// limit is scaled down to fit. px24RGB with an alpha plane where it is transparent.
// Never loads anything the document refers to outside itself.
void ReadSvgStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress);

inline constexpr int kSvgMaxSide = 16384;

// Inflates gzip data up to `limit` bytes and no further than its trailer's size. False
// when it is damaged or larger than `limit`.
bool GunzipCapped(std::span<const uint8_t> gz, size_t limit, std::vector<uint8_t>& out, std::string& error);

void RegisterSvgCodec();

}  // namespace px
