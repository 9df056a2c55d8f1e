/*
 * Holds the program's full command list as one compile-time table and hands it out in two ways: as
 * a read-only span, and by adding each entry to a command list. The rows are grouped by menu only
 * through comments; the table itself is flat, and its order is the order in which CreateCommands
 * adds the entries. The first string of each row is the name that command groups pass to
 * OnExecute, so renaming a row means renaming that string wherever a group binds it. Captions may
 * repeat, as "&Copy" does for actCopyImage and actCopyFiles, because the names tell them apart.
 */
#include "browser/commands.h"

#include <array>

namespace px::browser {

namespace {

using platform::TCommandSpec;
// Only actGoTo and actPasteFiles pass this value, as the sixth field after a check group of 0 and
// false. Every other row ends earlier and leaves that field at TCommandSpec's default, so turning
// one of these two commands on means changing only its last argument.
constexpr bool kOff = false;  // the Part carrying out this command is not built yet

// Check groups: 1 mouse tools, 4 zoom modes, 6 browser mode.
constexpr std::array kCommands = std::to_array<TCommandSpec>({
    // File
    {"actOpen", "&Open...", "Ctrl+O"},
    {"actURL", "&URL...", "Ctrl+L"},
    {"actSave", "&Save...", ""},
    {"actSelectSource", "Select &Source...", ""},
    {"actAquire", "&Aquire", ""},
    {"actSelectAllFiles", "Select &All Files", "Ctrl+Shift+A"},
    {"actClearFileSelection", "&Clear File Selection", "Ctrl+Shift+D"},
    {"actInvertFileSelection", "&Invert File Selection", "Ctrl+Shift+I"},
    {"actPrinterSetup", "P&rinter Setup...", ""},
    {"actPrint", "&Print", "Ctrl+P"},
    {"actExit", "E&xit", "Alt+X"},
    // Edit
    {"actUndo", "&Undo", "Ctrl+Z"},
    {"actRedo", "&Redo", "Ctrl+Y"},
    {"actCopyImage", "&Copy", "Ctrl+C"},
    {"actPasteImage", "&Paste", "Ctrl+V"},
    {"actConvertFileFormat", "Convert &File Format...", "Ctrl+F"},
    {"actRotate", "R&otate...", "Ctrl+J"},
    {"actResample", "Re&sample...", "Ctrl+R"},
    {"actCrop", "Cr&op", ""},
    {"actRemoveRedEyes", "Remove Red &Eyes", ""},
    {"actSharpen", "Sharpness...", ""},
    {"actBlur", "Blur", ""},
    {"actEqualization", "Levels...", ""},
    {"actContrastAndBrightness", "Contrast And Brightness...", ""},
    {"actGamma", "Gamma...", ""},
    {"actConvertToGray", "Convert To Gray Scale", ""},
    {"actHSV", "Hue/Saturation/Value...", ""},
    {"actHSL", "Hue/Saturation/Lightness...", ""},
    {"actRGB", "Reg/Green/Blue...", ""},
    {"actBumpMap", "BumpMap...", ""},
    {"actEmboss", "Emboss", ""},
    {"actMorph", "Morph...", ""},
    {"actNegative", "Negative", ""},
    {"actEqualize", "Equalize", ""},
    {"actSepia", "Sepia", ""},
    {"actLens", "Lens...", ""},
    {"actWave", "Wave...", ""},
    {"actFindEdges", "Edge Detect", ""},
    {"actHighpass1", "Highpass Level 1", ""},
    {"actHighpass2", "Highpass Level 2", ""},
    {"actHighpass3", "Highpass Level 3", ""},
    {"actLowpass1", "Lowpass Level 1", ""},
    {"actLowpass2", "Lowpass Level 2", ""},
    {"actFFT", "Fast Fourier Transform...", ""},
    {"actUserFilter", "User Defined...", ""},
    {"actFlipHorizontally", "Flip Horizontally", ""},
    {"actFlipVertically", "Flip Vertically", ""},
    // View
    {"actFolders", "&Folders", "Ctrl+Shift+1", 0, true},
    {"actAddress", "&Address", "Ctrl+Shift+2", 0, true},
    {"actViewer", "&Viewer", "Ctrl+Shift+3"},
    {"actToolBar", "&ToolBar", "Ctrl+Shift+T", 0, true},
    {"actStatusBar", "&Status Bar", "Ctrl+Shift+B", 0, true},
    {"actMultiPage", "&Multi-Page", ""},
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
    {"actSlideShow", "Sli&de-Show", "Ctrl+S"},
    {"actThumbnails", "&Thumbnails", "F8", 6},
    {"actList", "&List", "F11", 6},
    {"actDetails", "&Details", "", 0, true},
    {"actLSAutomatic", "Left-Side Automatic", "Ctrl+Shift+F1"},
    {"actRSAutomatic", "Right-Side Automatic", "Ctrl+Shift+F2"},
    // Tools
    {"actAddToFavorites", "&Add Folder To Favorites", ""},
    {"actOrganizeFavorites", "&Organize Favorites", ""},
    {"actSetCentered", "Set &Centered Wallpaper", ""},
    {"actSetTiled", "Set &Tiled Wallpaper", ""},
    {"actSetStreched", "Set &Stretched Wallpaper", ""},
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

// The span views the static constexpr array, so it stays valid for the whole run and always shows
// exactly the rows of the table. std::to_array derives the array's length, so adding or removing a
// row needs no count to be changed anywhere.
std::span<const TCommandSpec> CommandTable() { return kCommands; }

// Adds the specs one by one in table order. The list receives each TCommandSpec as it is written
// in the table, with check group and the other trailing fields exactly as given.
void CreateCommands(platform::TCommandList& list) {
  for (const TCommandSpec& spec : kCommands) list.Add(spec);
}

}  // namespace px::browser
