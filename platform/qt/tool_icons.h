#pragma once
// Toolbar pictures drawn at run time (no icon theme is needed).

#include <QIcon>

namespace px::platform {

enum class TToolIcon {
  Open, Save, Previous, Next, FullScreen, SlideShow, MouseTool, RotateLeft, RotateRight, ZoomIn, ZoomOut, ZoomMenu,
  Wallpaper, Thumbnails, List, Viewer,
};

QIcon ToolIcon(TToolIcon kind);

}  // namespace px::platform
