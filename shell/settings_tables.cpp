/*
 * Turns stored setting numbers into the fixed tables' entries. A background pattern or colour
 * comes by index, or nullopt when the index is out of range. A thumbnail width and height map to
 * the preset they match.
 */
#include "shell/settings_tables.h"

namespace px::shell {

std::optional<TBackgroundPattern> BackgroundPatternOf(int setting) {
  if (setting < 0 || setting >= kBackgroundPatternCount) return std::nullopt;
  return static_cast<TBackgroundPattern>(setting);
}

std::optional<uint32_t> ColorOf(int index) {
  if (index < 0 || index >= static_cast<int>(kColorList.size())) return std::nullopt;
  return kColorList[static_cast<size_t>(index)].rgb;
}

// Both dimensions must match one preset: 80x90 is Custom.
TThumbSizeChoice ThumbSizeChoiceOf(int width, int height) {
  if (width == kThumbSmall.width && height == kThumbSmall.height) return TThumbSizeChoice::Small;
  if (width == kThumbNormal.width && height == kThumbNormal.height) return TThumbSizeChoice::Normal;
  if (width == kThumbBig.width && height == kThumbBig.height) return TThumbSizeChoice::Big;
  return TThumbSizeChoice::Custom;
}

}  // namespace px::shell
