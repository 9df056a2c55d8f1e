/*
 * Builds the effect submenus that the browser and the viewer share, from one command list, with a
 * separate table of object names for each window. AddEffectMenus makes each submenu through
 * SubMenu, which gives it its object name, and fills it through AddCommands, which looks each
 * action up by name in the command list. A name the list has no action for is skipped, so a
 * submenu can end up with fewer items or none.
 */
#include "viewer/menus.h"

namespace px::viewer {

// Aggregate initialization binds these strings by position, so their order must follow the field
// order of TEffectMenuNames: sharpness first, lowpass last.
const TEffectMenuNames kBrowserEffectMenus = {"mnuSharpnessList", "mnuExposureList", "mnuChangeColorDepth",
                                              "mnuColorList",     "mnuEffectsList",  "mnuArtistic",
                                              "mnuColor",         "mnuDistort",      "mnuEdges",
                                              "mnuHighpass",      "mnuLowpass"};
const TEffectMenuNames kViewerEffectMenus = {"mnuSharpness2",   "mnuExposure2", "mnuColorDepth2", "mnuColorList2",
                                             "mnuEffects2",     "mnuArtisticList2", "mnuColorList3", "mnuDistortList2",
                                             "mnuEdgesList2",   "mnuHighPass2", "mnuLowPass2"};

QMenu* SubMenu(QMenu* parent, const char* objectName, const char* title) {
  QMenu* m = parent->addMenu(QString::fromUtf8(title));
  m->setObjectName(QString::fromLatin1(objectName));
  return m;
}

void AddCommands(QMenu* menu, platform::TCommandList& commands, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    // The comparison goes through string_view so "-" is matched by its characters, not by pointer.
    if (std::string_view(n) == "-") {
      menu->addSeparator();
    } else if (QAction* a = commands.Action(n)) {
      menu->addAction(a);
    }
  }
}

void AddEffectMenus(QMenu* edit, platform::TCommandList& c, const TEffectMenuNames& n) {
  AddCommands(SubMenu(edit, n.sharpness, "Sharpness"), c, {"actSharpen", "actBlur"});
  AddCommands(SubMenu(edit, n.exposure, "Exposure"), c, {"actEqualization", "actContrastAndBrightness", "actGamma"});
  AddCommands(SubMenu(edit, n.colorDepth, "Change Color Depth"), c, {"actConvertToGray"});
  AddCommands(SubMenu(edit, n.colorList, "Color"), c, {"actHSV", "actHSL", "actRGB"});
  // Effects holds six submenus, and then FFT and the user filter as plain items after them.
  QMenu* effects = SubMenu(edit, n.effects, "Effects");
  AddCommands(SubMenu(effects, n.artistic, "Artistic"), c, {"actBumpMap", "actEmboss", "actMorph"});
  AddCommands(SubMenu(effects, n.effectColor, "Color"), c, {"actNegative", "actEqualize", "actSepia"});
  AddCommands(SubMenu(effects, n.distort, "Distort"), c, {"actLens", "actWave"});
  AddCommands(SubMenu(effects, n.edges, "Edges"), c, {"actFindEdges"});
  AddCommands(SubMenu(effects, n.highpass, "Highpass"), c, {"actHighpass1", "actHighpass2", "actHighpass3"});
  AddCommands(SubMenu(effects, n.lowpass, "Lowpass"), c, {"actLowpass1", "actLowpass2"});
  AddCommands(effects, c, {"actFFT", "actUserFilter"});
}

}  // namespace px::viewer
