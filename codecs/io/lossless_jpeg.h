#pragma once
// Lossless JPEG transforms: turning and mirroring the coded blocks without decoding, the
// way a JPEG can be turned without losing quality. The JPEG codec installs the
// implementation when it is registered; without it every call fails with a reason.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace px {

// The eight ways a rectangle maps onto itself. Turns are clockwise.
enum class TJpegTransform {
  None,
  FlipHorizontal,
  FlipVertical,
  Transpose,   // mirror across the top-left to bottom-right diagonal
  Transverse,  // mirror across the top-right to bottom-left diagonal
  Rotate90,
  Rotate180,
  Rotate270,
};

// Blocks on the right and bottom edges that are not whole coding units cannot move
// losslessly.
enum class TJpegEdgeBlocks {
  Refuse,  // fail when the transform cannot be exact
  Trim,    // drop those edge pixels (at most one coding unit, 8 or 16 pixels)
  Keep,    // leave them where they are (a strip at the edge keeps the old orientation)
};

struct TJpegTransformOptions {
  TJpegEdgeBlocks edges = TJpegEdgeBlocks::Refuse;
  // Apply the EXIF orientation first, so that the transform acts on the picture as it is
  // shown; the orientation is then reset to 1. The EXIF thumbnail and the EXIF pixel
  // dimensions are turned with the image either way.
  bool upright = true;
};

// `first` followed by `then`, as one transform.
TJpegTransform ComposeTransforms(TJpegTransform first, TJpegTransform then);
// The transform that shows an image stored with this EXIF orientation upright (None for
// 1 and values outside 1..8).
TJpegTransform OrientationTransform(int exifOrientation);

// Transforms a whole JPEG file in memory; every marker is kept. False with a reason when
// the data is not a JPEG the transform can handle or the edges refuse.
bool TransformJpeg(std::span<const uint8_t> jpeg, TJpegTransform transform, const TJpegTransformOptions& options,
                   std::vector<uint8_t>& out, std::string& error);

// Transforms `source` into `target` (the same path transforms in place), writing through
// a temporary file renamed over the target only when complete.
bool TransformJpegFile(const std::string& source, const std::string& target, TJpegTransform transform,
                       const TJpegTransformOptions& options, std::string& error);

// The EXIF orientation of a JPEG (1 when it has none or an invalid one).
int JpegExifOrientation(std::span<const uint8_t> jpeg);

// Installed by the JPEG codec.
struct TPxJpegTransformer {
  bool (*transform)(std::span<const uint8_t>, TJpegTransform, const TJpegTransformOptions&, std::vector<uint8_t>&,
                    std::string&) = nullptr;
  int (*orientation)(std::span<const uint8_t>) = nullptr;
};
void InstallJpegTransformer(const TPxJpegTransformer& transformer);

}  // namespace px
