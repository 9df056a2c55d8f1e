#pragma once
// Colour quantiser: reduces a true-colour image to at most n palette colours.

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px {

class TPxQuantizer {
 public:
  // Builds a palette of at most maxColors (1..256) from a bitmap of any pixel format.
  // Images with no more distinct colours than that keep them exactly (ordered by
  // colour value, so the result does not depend on pixel order); others go through
  // median cut. Images of grays only get the gray ramp when maxColors is 256.
  TPxQuantizer(const TPxBitmap& source, int maxColors);
  ~TPxQuantizer();

  const std::vector<TRGB>& Palette() const { return palette_; }
  // True when the image holds only grays and maxColors was 256: the palette is then the
  // 256-level gray ramp and the index of a gray is its level.
  bool IsGray() const { return gray_; }
  // Palette index for a colour (exact when present, else the nearest entry).
  int Index(TRGB c) const;
  // Maps a px24RGB row to indices.
  void MapRow(const uint8_t* bgr, int width, uint8_t* indices) const;
  // Maps a whole bitmap (any format) to indices, row-major.
  void MapBitmap(const TPxBitmap& bitmap, std::vector<uint8_t>& indices) const;

 private:
  int Nearest(TRGB c) const;
  int ExactIndex(uint32_t key) const;  // -1 when the colour is not in the exact palette
  std::vector<TRGB> palette_;
  bool gray_ = false;
  bool exact_ = false;
  std::vector<uint32_t> exactKeys_;   // sorted 0xRRGGBB of the exact palette
  std::vector<uint32_t> exactSlots_;  // open-addressed 0xRRGGBB + 1 of the exact palette, 0 = free
  std::vector<uint8_t> exactSlotIndex_;
  mutable std::vector<int16_t> cache_;  // 15-bit colour -> index, -1 unknown
};

}  // namespace px
