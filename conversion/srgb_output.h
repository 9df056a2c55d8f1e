#pragma once
// Converting to sRGB on the way out: a wide-gamut or CMYK photo shows right where only
// sRGB is understood (the web).

#include <string>

#include "codecs/io/image_io.h"

namespace px::conversion {

// The loaded image of `io` (bound to `bitmap`) into sRGB through its embedded profile. A
// CMYK profile left over from a reader that converted the file's inks naively is honoured
// by reading the inks again. False with `why` when the profile cannot be applied.
bool ConvertLoadedToSrgb(TImageIO& io, TPxBitmap& bitmap, std::string& why);

}  // namespace px::conversion
