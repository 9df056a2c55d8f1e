#include "browser/commands.h"

#include <array>

namespace px::browser {

namespace {

using platform::TCommandSpec;
constexpr bool kOff = false;  // the Part carrying out this command is not built yet

// Check groups: 1 mouse tools, 4 zoom modes, 6 browser mode.
constexpr std::array kCommands = std::to_array<TCommandSpec>({
    // File
    {"actOpen", "&Open...", "Ctrl+O"},
    {"actURL", "&URL...", "Ctrl+L", 0, false, kOff},
    {"actSave", "&Save...", "", 0, false, kOff},
    {"actSelectSource", "Select &Source...", "", 0, false, kOff},
    {"actAquire", "&Aquire", "", 0, false, kOff},
    {"actSelectAllFiles", "Select &All Files", "Ctrl+Shift+A"},
    {"actClearFileSelection", "&Clear File Selection", "Ctrl+Shift+D"},
    {"actInvertFileSelection", "&Invert File Selection", "Ctrl+Shift+I"},
    {"actPrinterSetup", "P&rinter Setup...", "", 0, false, kOff},
    {"actPrint", "&Print", "Ctrl+P", 0, false, kOff},
    {"actExit", "E&xit", "Alt+X"},
    // Edit
    {"actUndo", "&Undo", "Ctrl+Z", 0, false, kOff},
    {"actRedo", "&Redo", "Ctrl+Y", 0, false, kOff},
    {"actCopyImage", "&Copy", "Ctrl+C", 0, false, kOff},
    {"actPasteImage", "&Paste", "Ctrl+V", 0, false, kOff},
    {"actConvertFileFormat", "Convert &File Format...", "Ctrl+F"},
    {"actRotate", "R&otate...", "Ctrl+J", 0, false, kOff},
    {"actResample", "Re&sample...", "Ctrl+R", 0, false, kOff},
    {"actCrop", "Cr&op", "", 0, false, kOff},
    {"actRemoveRedEyes", "Remove Red &Eyes", "", 0, false, kOff},
    {"actSharpen", "Sharpness...", "", 0, false, kOff},
    {"actBlur", "Blur", "", 0, false, kOff},
    {"actEqualization", "Levels...", "", 0, false, kOff},
    {"actContrastAndBrightness", "Contrast And Brightness...", "", 0, false, kOff},
    {"actGamma", "Gamma...", "", 0, false, kOff},
    {"actConvertToGray", "Convert To Gray Scale", "", 0, false, kOff},
    {"actHSV", "Hue/Saturation/Value...", "", 0, false, kOff},
    {"actHSL", "Hue/Saturation/Lightness...", "", 0, false, kOff},
    {"actRGB", "Reg/Green/Blue...", "", 0, false, kOff},
    {"actBumpMap", "BumpMap...", "", 0, false, kOff},
    {"actEmboss", "Emboss", "", 0, false, kOff},
    {"actMorph", "Morph...", "", 0, false, kOff},
    {"actNegative", "Negative", "", 0, false, kOff},
    {"actEqualize", "Equalize", "", 0, false, kOff},
    {"actSepia", "Sepia", "", 0, false, kOff},
    {"actLens", "Lens...", "", 0, false, kOff},
    {"actWave", "Wave...", "", 0, false, kOff},
    {"actFindEdges", "Edge Detect", "", 0, false, kOff},
    {"actHighpass1", "Highpass Level 1", "", 0, false, kOff},
    {"actHighpass2", "Highpass Level 2", "", 0, false, kOff},
    {"actHighpass3", "Highpass Level 3", "", 0, false, kOff},
    {"actLowpass1", "Lowpass Level 1", "", 0, false, kOff},
    {"actLowpass2", "Lowpass Level 2", "", 0, false, kOff},
    {"actFFT", "Fast Fourier Transform...", "", 0, false, kOff},
    {"actUserFilter", "User Defined...", "", 0, false, kOff},
    {"actFlipHorizontally", "Flip Horizontally", "", 0, false, kOff},
    {"actFlipVertically", "Flip Vertically", "", 0, false, kOff},
    // View
    {"actFolders", "&Folders", "Ctrl+Shift+1", 0, true},
    {"actAddress", "&Address", "Ctrl+Shift+2", 0, true},
    {"actViewer", "&Viewer", "Ctrl+Shift+3"},
    {"actToolBar", "&ToolBar", "Ctrl+Shift+T", 0, true},
    {"actStatusBar", "&Status Bar", "Ctrl+Shift+B", 0, true},
    {"actMultiPage", "&Multi-Page", "", 0, false, kOff},
    {"actNormalZoom", "&Normal Zoom", "", 4},
    {"actAutoZoom", "&Auto-Zoom", "", 4},
    {"actAutoShrink", "Auto-&Shrink", "", 4},
    {"act100Percent", "100%", "Ctrl+0", 4},
    {"actFitWidth", "Fit &Width", ""},
    {"actFitHeight", "Fit &Height", ""},
    {"actZoomLock", "Zoom &Lock", "", 0, true},
    {"actZoomTo", "&Zoom To...", ""},
    {"actAutoCenter", "Auto-&Center", "", 0, true},
    {"actFullScreen", "F&ull Screen", "Ctrl+Shift+F"},
    {"actSlideShow", "Sli&de-Show", "Ctrl+S", 0, false, kOff},
    {"actThumbnails", "&Thumbnails", "F8", 6},
    {"actList", "&List", "F11", 6},
    {"actLSAutomatic", "Left-Side Automatic", "Ctrl+Shift+F1"},
    {"actRSAutomatic", "Right-Side Automatic", "Ctrl+Shift+F2"},
    // Tools
    {"actAddToFavorites", "&Add Folder To Favorites", ""},
    {"actOrganizeFavorites", "&Organize Favorites", ""},
    {"actSetCentered", "Set &Centered Wallpaper", "", 0, false, kOff},
    {"actSetTiled", "Set &Tiled Wallpaper", "", 0, false, kOff},
    {"actSetStreched", "Set &Stretched Wallpaper", "", 0, false, kOff},
    {"actScroll", "Scroll Image", "", 1, true},
    {"actRectSelect", "Rectangular Selection", "", 1, true},
    {"actPolySelect", "Polygonal Select", "", 1, true},
    {"actElleptSelect", "Elleptical Select", "", 1, true},
    {"actLassoSelect", "Lasso Select", "", 1, true},
    {"actMagicSelect", "Magic Wand Select", "", 1, true},
    {"actClearSelect", "Clear", "Ctrl+D"},
    {"actOptions", "&Options...", "Alt+O"},
    // Help
    {"actHelp", "Pictoralynx &Help", "F1"},
    {"actWebsite", "&Website", ""},
    {"actFAQ", "&FAQ", ""},
    {"actSupportCenter", "&Support Center", ""},
    {"actSupportForum", "Pictoralynx Support &Forum", ""},
    {"actAbout", "&About...", ""},
    // Outside the main menu
    {"actGoTo", "&Go To", "Ctrl+G", 0, false, kOff},
    {"actNextImage", "Next Image", ""},
    {"actPreviousImage", "Previous Image", ""},
    {"actCutFiles", "Cu&t", ""},
    {"actCopyFiles", "&Copy", ""},
    {"actPasteFiles", "&Paste", "", 0, false, kOff},
    {"actDeleteFiles", "&Delete", ""},
    {"actCopyTo", "Copy To Folder...", ""},
    {"actMoveTo", "Move To Folder...", ""},
});

}  // namespace

std::span<const TCommandSpec> CommandTable() { return kCommands; }

void CreateCommands(platform::TCommandList& list) {
  for (const TCommandSpec& spec : kCommands) list.Add(spec);
}

}  // namespace px::browser
