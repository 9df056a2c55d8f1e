#pragma once
// Reading a loaded file again in its own pixel format (16-bit samples, CMYK inks), which
// readers turn into 8-bit RGB unless asked.

#include "codecs/io/image_io.h"

namespace px::conversion {

// Reads io's file again, the same page, without conversion; when `wanted` accepts the
// pixel format found, `bitmap` and io's parameters take the new reading. False otherwise,
// leaving both as they were.
bool ReloadInOwnPixelFormat(TImageIO& io, TPxBitmap& bitmap, bool (*wanted)(TPxPixelFormat));

}  // namespace px::conversion
