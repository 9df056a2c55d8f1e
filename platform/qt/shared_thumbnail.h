#pragma once
// The browser's thumbnail pictures through the desktop's shared thumbnail cache: an entry
// another program (or an earlier visit) made is shown without opening the file; otherwise
// the file is decoded once and the entry stored for every program that reads the cache.

#include <memory>

#include <QString>

#include "platform/qt/display_image.h"

namespace px::platform {

struct TSharedThumbnail {
  std::shared_ptr<TDisplayImage> image;  // in display colours; empty when the file cannot be read
  int width = 0, height = 0;  // of the file's image; 0 when the entry does not say
  int bitsPerPixel = 0;       // 0 when the entry does not say
  bool fromCache = false;
};

// A picture at least `pixels` along its longer side where the image is that large, from
// the cache at $XDG_CACHE_HOME/thumbnails (read when the call is made). Thread-safe.
TSharedThumbnail SharedThumbnail(const QString& path, int pixels);

}  // namespace px::platform
