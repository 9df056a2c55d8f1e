#pragma once
// Menus the browser and the viewer both show, built from the shared command list.

#include <QMenu>

#include "platform/qt/command_list.h"

namespace px::viewer {

// Object names of the effect submenus (the language pack addresses them by name).
struct TEffectMenuNames {
  const char *sharpness, *exposure, *colorDepth, *colorList, *effects, *artistic, *effectColor, *distort, *edges,
      *highpass, *lowpass;
};
extern const TEffectMenuNames kBrowserEffectMenus;
extern const TEffectMenuNames kViewerEffectMenus;

// Appends the Sharpness ... Effects submenus to `edit`.
void AddEffectMenus(QMenu* edit, platform::TCommandList& commands, const TEffectMenuNames& names);
// Adds the named commands in order; "-" adds a separator.
void AddCommands(QMenu* menu, platform::TCommandList& commands, std::initializer_list<const char*> names);
QMenu* SubMenu(QMenu* parent, const char* objectName, const char* title);

}  // namespace px::viewer
