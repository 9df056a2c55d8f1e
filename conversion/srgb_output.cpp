#include "conversion/srgb_output.h"

#include "codecs/colour/bitmap_colour.h"
#include "conversion/native_reload.h"

namespace px::conversion {

bool ConvertLoadedToSrgb(TImageIO& io, TPxBitmap& bitmap, std::string& why) {
  const bool inksLost = io.Params.InputICC.IsValid() && bitmap.PixelFormat() != pxCMYK &&
                        colour::TColourProfile::FromIcc(io.Params.InputICC.data).Space() == colour::TColourSpace::Cmyk;
  // Readers turn CMYK into RGB by formula unless asked for the file's own pixels.
  if (inksLost) ReloadInOwnPixelFormat(io, bitmap, [](TPxPixelFormat f) { return f == pxCMYK; });
  return colour::ConvertToSrgb(bitmap, io.Params, &why) != colour::TSrgbOutcome::Failed;
}

}  // namespace px::conversion
