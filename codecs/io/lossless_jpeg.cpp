/*
 * Keeps one process-wide transformer, a pair of function pointers that the JPEG codec installs,
 * and routes TransformJpeg and JpegExifOrientation through it. When nothing is installed,
 * transforms fail with a message and the orientation reads as 1. ComposeTransforms and
 * OrientationTransform are plain table arithmetic and need no codec. TransformJpegFile reads the
 * whole source, transforms it in memory and writes the target atomically.
 */
#include "codecs/io/lossless_jpeg.h"

#include <array>

#include "codecs/io/atomic_file.h"
#include "codecs/io/errors.h"
#include "codecs/io/stream.h"

namespace px {

namespace {

// A function-local static, so it exists on first use whether InstallJpegTransformer or a transform
// call comes first; installing again replaces both pointers.
TPxJpegTransformer& Installed() {
  static TPxJpegTransformer t;
  return t;
}

// Each transform as the matrix it applies to centred coordinates (x, y), y down.
struct TMatrix {
  int a, b, c, d;  // x' = a x + b y, y' = c x + d y
  friend bool operator==(const TMatrix&, const TMatrix&) = default;
};

// The array index must equal the TJpegTransform value, because ComposeTransforms converts between
// them by index.
constexpr std::array<TMatrix, 8> kMatrices = {{
    {1, 0, 0, 1},    // None
    {-1, 0, 0, 1},   // FlipHorizontal
    {1, 0, 0, -1},   // FlipVertical
    {0, 1, 1, 0},    // Transpose
    {0, -1, -1, 0},  // Transverse
    {0, -1, 1, 0},   // Rotate90 (clockwise on a y-down grid)
    {-1, 0, 0, -1},  // Rotate180
    {0, 1, -1, 0},   // Rotate270
}};

}  // namespace

// Computes the matrix product then·first, so `first` acts on the point before `then`. For Rotate90
// then Rotate90, the product is {-1,0,0,-1}, which the search finds as Rotate180. Any product of
// two of the eight is again one of them.
TJpegTransform ComposeTransforms(TJpegTransform first, TJpegTransform then) {
  const TMatrix f = kMatrices[static_cast<size_t>(first)], t = kMatrices[static_cast<size_t>(then)];
  const TMatrix m{t.a * f.a + t.b * f.c, t.a * f.b + t.b * f.d, t.c * f.a + t.d * f.c, t.c * f.b + t.d * f.d};
  for (size_t i = 0; i < kMatrices.size(); ++i)
    if (kMatrices[i] == m) return static_cast<TJpegTransform>(i);
  return TJpegTransform::None;
}

// Index 0 is padding so that the EXIF value indexes directly; for example, orientation 6 gives
// Rotate90.
TJpegTransform OrientationTransform(int o) {
  static constexpr TJpegTransform kByOrientation[] = {
      TJpegTransform::None,       TJpegTransform::None,      TJpegTransform::FlipHorizontal,
      TJpegTransform::Rotate180,  TJpegTransform::FlipVertical, TJpegTransform::Transpose,
      TJpegTransform::Rotate90,   TJpegTransform::Transverse, TJpegTransform::Rotate270};
  return o >= 1 && o <= 8 ? kByOrientation[o] : TJpegTransform::None;
}

void InstallJpegTransformer(const TPxJpegTransformer& transformer) { Installed() = transformer; }

bool TransformJpeg(std::span<const uint8_t> jpeg, TJpegTransform transform, const TJpegTransformOptions& options,
                   std::vector<uint8_t>& out, std::string& error) {
  if (!Installed().transform) {
    error = "lossless JPEG transforms are not available";
    return false;
  }
  return Installed().transform(jpeg, transform, options, out, error);
}

int JpegExifOrientation(std::span<const uint8_t> jpeg) {
  return Installed().orientation ? Installed().orientation(jpeg) : 1;
}

// The source is read completely before the target is opened, which is why the same path can be
// transformed in place. A write failure that left `error` empty still gets a message.
bool TransformJpegFile(const std::string& source, const std::string& target, TJpegTransform transform,
                       const TJpegTransformOptions& options, std::string& error) {
  std::vector<uint8_t> in, out;
  try {
    in = ReadWholeFile(source);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  if (!TransformJpeg(in, transform, options, out, error)) return false;
  try {
    if (WriteFileAtomically(target, [&](TPxStream& s) {
          s.Write(out.data(), out.size());
          return true;
        }, error))
      return true;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty()) error = "cannot write " + target;
  return false;
}

}  // namespace px
