/*
 * Looks up or makes the shared-cache thumbnail for a file and turns it into a display image,
 * converting its colours with the ICC profile stored in the entry. A failed lookup gives an empty
 * result; running out of memory during conversion gives the sizes but no image.
 */
#include "platform/qt/shared_thumbnail.h"

#include <new>

#include <QFile>

#include "platform/colour/display_colour.h"
#include "platform/thumbnails/thumbnail_maker.h"

namespace px::platform {

TSharedThumbnail SharedThumbnail(const QString& path, int pixels) {
  TSharedThumbnail out;
  const TThumbnailCache cache;
  TThumbnailResult r = FindOrMakeThumbnail(cache, QFile::encodeName(path).toStdString(), SizeCovering(pixels));
  if (r.origin == TThumbnailOrigin::Failed) return out;
  // True only for an entry found ready, not for one made by this call.
  out.fromCache = r.origin == TThumbnailOrigin::Cache;
  const TThumbnailInfo& info = r.thumbnail.info;
  out.width = info.imageWidth;
  out.height = info.imageHeight;
  out.bitsPerPixel = info.bitsPerPixel;
  TPxBitmap& picture = r.thumbnail.picture;
  try {
    TPxICC icc;
    icc.data = info.icc;
    ToDisplayColours(picture, icc);
  } catch (const std::bad_alloc&) {
    return out;
  }
  out.image = MakeDisplayImage(std::move(picture), true);
  return out;
}

}  // namespace px::platform
