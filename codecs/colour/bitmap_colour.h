#pragma once
// Bitmaps and their profiles: which profile a bitmap's pixels are in, and bringing a
// bitmap into another profile (the display's, or sRGB on the way out).

#include <string>

#include "codecs/colour/colour_profile.h"
#include "codecs/io/bitmap.h"
#include "codecs/io/metadata.h"
#include "codecs/io/params.h"

namespace px::colour {

// The colour space a pixel format's samples are in (palettes and 1-bit images count as
// RGB and grey; float grey and L*a*b* as Other).
TColourSpace SpaceOfPixels(TPxPixelFormat format);

// The embedded profile when the engine reads it and it describes these pixels (an RGB
// profile for RGB pixels, ...); otherwise none. A profile that does not fit is what a
// reader leaves when it converted the file's own colours (CMYK read as RGB).
TColourProfile EmbeddedProfile(const TPxICC& icc, TPxPixelFormat format);

// Brings the pixels from `source` into `target`. RGB (8 and 16 bits, palettes) stays in
// its format with an RGB target; grey stays grey with a grey target; with an RGB target
// grey and CMYK become px24RGB. The alpha plane is kept. False (bitmap untouched) when
// the pair cannot be joined or the format has no profile space (1-bit, float, L*a*b*).
bool ConvertBitmap(TPxBitmap& bitmap, const TColourProfile& source, const TColourProfile& target);

enum class TSrgbOutcome {
  Converted,  // pixels converted; the parameter set now carries the sRGB profile
  Unchanged,  // untagged (taken as sRGB already) or the profile is sRGB in effect; a
              // profile that is damaged or not about these pixels is dropped
  Failed,     // the engine cannot convert from this profile; nothing changed
};

// For the way out (the web): a tagged image is converted to sRGB, and grey to grey with
// the sRGB tone curve, and the parameter set's profile replaced to match. CMYK becomes
// RGB, and the format fields that would have made a writer code CMYK say RGB.
TSrgbOutcome ConvertToSrgb(TPxBitmap& bitmap, TIOParamsVals& params, std::string* why = nullptr);

}  // namespace px::colour
