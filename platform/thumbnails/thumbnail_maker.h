#pragma once
// A file's thumbnail through the shared cache: the stored picture while it is current,
// otherwise decoded (reduced-size decoding, embedded previews when they are big enough),
// shrunk and stored for every program that reads the cache.

#include <filesystem>
#include <string>

#include "platform/thumbnails/thumbnail_cache.h"

namespace px::platform {

enum class TThumbnailOrigin {
  Cache,   // read from the cache, the file itself not opened
  Made,    // decoded now (and stored when `stored`)
  Failed,  // no picture; a failure entry keeps the file from being decoded again
};

struct TThumbnailResult {
  TThumbnailOrigin origin = TThumbnailOrigin::Failed;
  TThumbnail thumbnail;  // empty when failed
  bool stored = false;
  std::string reason;    // why it failed
};

// Thread-safe; several files may be made at once.
TThumbnailResult FindOrMakeThumbnail(const TThumbnailCache& cache, const std::filesystem::path& file,
                                     TThumbnailSize size);

}  // namespace px::platform
