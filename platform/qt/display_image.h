#pragma once
// A decoded bitmap in a form the views can draw: 24-bit rows are shared with the bitmap
// as they are (no copy), anything else is converted once on the decoding thread.

#include <memory>

#include <QImage>

#include "codecs/io/bitmap.h"
#include "codecs/io/metadata.h"

namespace px::platform {

// A picture as the file gave it, before it was brought into a monitor's colours.
struct TColourSource {
  TPxBitmap pixels;  // empty when not kept: the file has to be read again
  TPxICC icc;        // the file's profile
  bool useAlpha = true;
};

struct TDisplayImage {
  std::shared_ptr<const TPxBitmap> bitmap;  // owns the pixels `image` may point into
  QImage image;                             // Format_BGR888 (shared) or ARGB32_Premultiplied
  bool hasAlpha = false;
  // Set on pictures made in a monitor's colours from a file, so that they can be made again
  // for another monitor; an edited picture has none.
  std::shared_ptr<const TColourSource> colourSource;
  bool IsEmpty() const { return image.isNull(); }
  int Width() const { return image.width(); }
  int Height() const { return image.height(); }
};

// Takes the bitmap over. `useAlpha` false ignores an alpha plane (32-bit BMP files).
// Thread-safe; call it on the decoding thread. Returns an empty image for an empty
// bitmap or when memory runs out.
std::shared_ptr<TDisplayImage> MakeDisplayImage(TPxBitmap&& bitmap, bool useAlpha);

// A small copy for navigators and thumbnails, fitting into maxW x maxH (never enlarged),
// averaged over the source pixels each target pixel covers.
QImage ScaleDownToFit(const QImage& source, int maxW, int maxH);

}  // namespace px::platform
