#pragma once
// Fixed tables behind some settings: viewer backgrounds, colours, thumbnail sizes.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace px::shell {

// `Background` 0..9; any other number leaves the view's pattern as it is.
enum class TBackgroundPattern {
  Solid,
  Gradient,  // from BackColor to GradientColor
  Chessboard,
  Diagonals,
  CrossHatch,
  DiagonalCrossHatch,
  BackwardDiagonalHatch,
  ForwardDiagonalHatch,
  HorizontalHatch,
  VerticalHatch,
};
inline constexpr int kBackgroundPatternCount = 10;
std::optional<TBackgroundPattern> BackgroundPatternOf(int setting);

// `BackColor` / `GradientColor` index into this list (the preferences offer it in this order).
struct TNamedColor {
  std::string_view name;
  uint32_t rgb;  // 0xRRGGBB
};
inline constexpr std::array<TNamedColor, 20> kColorList = {{
    {"black", 0x000000},       {"maroon", 0x800000},    {"green", 0x008000},  {"olive", 0x808000},
    {"navy", 0x000080},        {"purple", 0x800080},    {"teal", 0x008080},   {"gray", 0x808080},
    {"silver", 0xC0C0C0},      {"red", 0xFF0000},       {"lime", 0x00FF00},   {"yellow", 0xFFFF00},
    {"blue", 0x0000FF},        {"fuchsia", 0xFF00FF},   {"aqua", 0x00FFFF},   {"white", 0xFFFFFF},
    {"money green", 0xC0DCC0}, {"sky blue", 0xA6CAF0}, {"cream", 0xFFFBF0}, {"medium gray", 0xA0A0A4},
}};
// nullopt for an index outside the list.
std::optional<uint32_t> ColorOf(int index);

enum class TThumbSizeChoice { Small, Normal, Big, Custom };
struct TThumbSize {
  int width, height;
};
inline constexpr TThumbSize kThumbSmall{80, 60};
inline constexpr TThumbSize kThumbNormal{120, 90};
inline constexpr TThumbSize kThumbBig{160, 120};
// Custom unless the size equals a preset exactly.
TThumbSizeChoice ThumbSizeChoiceOf(int width, int height);
// The thumbnail cell is this much taller than the image.
inline constexpr int kThumbCellExtraHeight = 43;

// Commands whose check state mirrors a setting, by the setting's value.
inline constexpr std::array<std::string_view, 6> kZoomModeCommands = {
    "actNormalZoom", "actAutoZoom", "actAutoShrink", "actFitWidth", "actFitHeight", "actZoomLock"};
inline constexpr std::array<std::string_view, 6> kSelectionCommands = {
    "actScroll", "actRectSelect", "actPolySelect", "actElleptSelect", "actLassoSelect", "actMagicSelect"};

}  // namespace px::shell
