#pragma once
// Decoded TIFF rows to bitmap rows (internal to the codec): sample unpacking for every
// bit depth, the photometric interpretations, alpha, and the fast paths for the usual
// 1-, 8- and 16-bit layouts.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px::tiff {

enum Photometric : int {
  kWhiteIsZero = 0, kBlackIsZero = 1, kRGB = 2, kPalette = 3, kMask = 4, kSeparated = 5, kYCbCr = 6, kCIELab = 8,
};

struct PixelLayout {
  int bits = 1;            // per sample
  int spp = 1;             // samples per pixel
  bool planar = false;     // separate planes
  int photometric = kBlackIsZero;
  int sampleFormat = 1;    // 1 unsigned, 2 signed, 3 floating point
  bool bigEndian = false;  // byte order of 16-, 24-, 32- and 64-bit samples
  int alphaSample = -1;    // sample that becomes the alpha plane, -1 none
  bool gray12In16 = false; // 16-bit gray holding 12-bit values (one old writer)
  int subH = 1, subV = 1;  // YCbCr subsampling of uncompressed, LZW, ... data
  int jpegSubH = 1, jpegSubV = 1;  // the subsampling tag as stored (JPEG data)
  std::vector<TRGB> palette;

  // Colour samples of the photometric interpretation.
  int ColorSamples() const;
  // Bytes of one row of `pixels` pixels (per plane when planar), or of one block row of
  // subsampled YCbCr.
  uint64_t RowBytes(uint64_t pixels) const;
  // Image rows covered by one such row.
  int RowsPerUnit() const { return Subsampled() ? subV : 1; }
  bool Subsampled() const { return photometric == kYCbCr && (subH > 1 || subV > 1); }
  // Empty when the layout can be converted; otherwise why not.
  std::string Unsupported() const;
};

class RowConverter {
 public:
  // `alpha` (may be null) receives the alpha sample.
  RowConverter(const PixelLayout& layout, TPxBitmap& bitmap, TPxBitmap* alpha);

  // Converts `count` pixels from the start of the source row(s) into bitmap row `y`
  // from column `x`. `planes` holds one row pointer, or one per sample when planar.
  // Subsampled YCbCr rows cover RowsPerUnit() bitmap rows from `y` (clipped).
  void Convert(const uint8_t* const* planes, int count, int y, int x);

 private:
  enum class Path { Rgb8, Gray8, Palette8, Bilevel, Cmyk8, Rgb16Native, Generic, YCbCrBlocks };
  void Generic(const uint8_t* const* planes, int count, int y, int x);
  void YCbCrBlocks(const uint8_t* src, int count, int y, int x);
  void Unpack(const uint8_t* const* planes, int count);
  uint32_t Normalize(uint32_t raw) const;

  PixelLayout l_;
  TPxBitmap& bmp_;
  TPxBitmap* alpha_;
  TPxPixelFormat format_;
  Path path_ = Path::Generic;
  std::vector<uint32_t> samples_;  // scratch: unpacked samples, 16-bit scale (raw for palettes)
};

// The pixel format a layout decodes into.
TPxPixelFormat TargetFormat(const PixelLayout& layout, bool native);

// Red and blue exchanged: RGB rows to px24RGB rows (and back). src and dst must not overlap.
void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels);
// Four-sample RGBA (or RGB plus an extra sample) to blue, green, red.
void RgbaToBgr(const uint8_t* src, uint8_t* dst, size_t pixels);

// Reverses the predictor 2 differencing of one row in place.
void UndoHorizontalPredictor(uint8_t* row, uint64_t pixels, int samplesPerPixel, int bits, bool bigEndian);
// Reverses the predictor 3 coding of one row of floating-point samples in place.
void UndoFloatPredictor(uint8_t* row, uint64_t pixels, int samplesPerPixel, int bits, bool bigEndian,
                        std::vector<uint8_t>& scratch);

}  // namespace px::tiff
