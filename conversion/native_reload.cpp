/*
 * Reads the file named in io's parameters a second time into a scratch bitmap, asking for the
 * native pixel format on the same page. The result and its parameters replace the caller's only
 * when the predicate accepts the format found.
 */
#include "conversion/native_reload.h"

#include <exception>

namespace px::conversion {

bool ReloadInOwnPixelFormat(TImageIO& io, TPxBitmap& bitmap, bool (*wanted)(TPxPixelFormat)) {
  TPxBitmap native;
  TImageIO again(&native);
  again.NativePixelFormat = true;
  // The page the first reading took, not the file's first.
  const TIOParamsVals& p = io.Params;
  TIOParamsVals& q = again.Params;
  q.ImageIndex = p.ImageIndex;
  q.TIFF_ImageIndex = p.TIFF_ImageIndex;
  q.GIF_ImageIndex = p.GIF_ImageIndex;
  q.DCX_ImageIndex = p.DCX_ImageIndex;
  try {
    again.LoadFromFile(io.Params.FileName);
  } catch (const std::exception&) {
    return false;
  }
  // Both exits return before anything is moved.
  if (again.Aborting || !wanted(native.PixelFormat())) return false;
  bitmap = std::move(native);
  io.Params = std::move(again.Params);
  io.Params.IsNativePixelFormat = false;
  return true;
}

}  // namespace px::conversion
