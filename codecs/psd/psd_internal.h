#pragma once
// Pieces shared by the PSD reader and writer.

#include <cstdint>

#include "codecs/io/bitmap.h"

namespace px::psd {

enum Mode : uint16_t {
  kBitmap = 0, kGrayscale = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kMultichannel = 7, kDuotone = 8, kLab = 9,
};

enum Resource : uint16_t {
  kResolution = 1005, kIptc = 1028, kThumbnail = 1036, kIccProfile = 1039, kTransparentIndex = 1047, kXmp = 1060,
};

// How a document's channels land in a bitmap.
struct Layout {
  TPxPixelFormat format = pxNone;
  int colorChannels = 0;
  int alphaChannel = -1;  // composite channel that holds transparency; -1 when none
};

// The bitmap for a colour mode and depth; false for those without one.
bool LayoutFor(uint16_t mode, uint16_t depth, Layout& layout);

// Stores one decoded row of a channel (colour channel c, or -1 for alpha) into row y.
void StoreChannelRow(TPxBitmap& target, const Layout& layout, uint16_t depth, int channel, int y, const uint8_t* src);

inline uint64_t ChannelRowBytes(uint64_t width, uint16_t depth) { return (width * depth + 7) / 8; }

}  // namespace px::psd
