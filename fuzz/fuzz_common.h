#pragma once
// Shared body of the reader harnesses: decode the input as one format, fully and in
// parameters-only mode, with a memory cap that makes absurd allocations fail fast.

#include <cstddef>
#include <cstdint>

#include "codecs/io/bitmap.h"
#include "codecs/io/detect.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"

namespace px {

inline void FuzzSetup() {
  static const bool once = [] {
    RegisterBuiltinCodecs();
    TPxBitmap::SetAllocationLimit(size_t{256} << 20);
    return true;
  }();
  (void)once;
}

inline void FuzzRead(int fileType, const uint8_t* data, size_t size) {
  FuzzSetup();
  TPxMemoryStream stream = TPxMemoryStream::View({data, size});
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.LoadStreamAs(stream, fileType);
  stream.Seek(0);
  io.ReadInfoFromStreamAs(stream, fileType);
}

}  // namespace px
