#include "conversion/srgb_output.h"

#include <exception>

#include "codecs/colour/bitmap_colour.h"

namespace px::conversion {

namespace {

// Readers turn CMYK into RGB by formula unless asked for the file's own pixels.
void ReadInksAgain(TImageIO& io, TPxBitmap& bitmap) {
  TPxBitmap native;
  TImageIO again(&native);
  again.NativePixelFormat = true;
  try {
    again.LoadFromFile(io.Params.FileName);
  } catch (const std::exception&) {
    return;
  }
  if (again.Aborting || native.PixelFormat() != pxCMYK) return;
  bitmap = std::move(native);
  io.Params = std::move(again.Params);
  io.Params.IsNativePixelFormat = false;
}

}  // namespace

bool ConvertLoadedToSrgb(TImageIO& io, TPxBitmap& bitmap, std::string& why) {
  const bool inksLost = io.Params.InputICC.IsValid() && bitmap.PixelFormat() != pxCMYK &&
                        colour::TColourProfile::FromIcc(io.Params.InputICC.data).Space() == colour::TColourSpace::Cmyk;
  if (inksLost) ReadInksAgain(io, bitmap);
  return colour::ConvertToSrgb(bitmap, io.Params, &why) != colour::TSrgbOutcome::Failed;
}

}  // namespace px::conversion
