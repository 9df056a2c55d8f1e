#pragma once
// Shared body of the reader harnesses: decode the input as one format, fully and in
// parameters-only mode, with a memory cap that makes absurd allocations fail fast.

#include <cstddef>
#include <cstdint>

#include "codecs/io/bitmap.h"
#include "codecs/io/detect.h"
#include "codecs/io/image_io.h"

namespace px {

// Runs `registerCodecs` once and lowers the allocation limit.
template <class Fn>
void FuzzSetup(Fn registerCodecs) {
  static const bool once = [&] {
    registerCodecs();
    TPxBitmap::SetAllocationLimit(size_t{256} << 20);
    return true;
  }();
  (void)once;
}

inline void FuzzRead(int fileType, const uint8_t* data, size_t size) {
  TPxMemoryStream stream = TPxMemoryStream::View({data, size});
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.LoadStreamAs(stream, fileType);
  stream.Seek(0);
  io.ReadInfoFromStreamAs(stream, fileType);
  stream.Seek(0);
  CountImagesInStream(stream, fileType);
}

}  // namespace px
