#pragma once
// Which pack text goes to which control of which window, as data. A window applies its
// group by key ("Browser", "Viewer", "Preferences", ...); the entries of kAllWindows are
// refreshed by every application, whatever the key.

#include <array>
#include <string_view>
#include <vector>

namespace px::shell {

enum class TTextKind {
  WindowCaption,    // the window's own caption
  Caption,          // caption of a control (label, button, group box, check box, tab, menu item)
  Hint,             // tooltip of a control, followed by `suffix`
  CommandCaption,   // caption of a command of the main window's list (shared by menus and buttons)
  ListColumn,       // heading of column `column` of a list control
  ListItem,         // one item of a list control; a run of items first empties the control
  CaptionFromKept,  // caption of a control taken from the kept copy of the text
  Kept,             // refreshes a kept text (no control)
  VersionLabel,     // "Pictoralynx <version> - <release date>"
};

struct TTextEntry {
  TTextKind kind;
  std::string_view key;
  std::string_view control = {};
  std::string_view suffix = {};
  int column = 0;
};

struct TTextGroup {
  std::string_view windowKey;
  std::vector<TTextEntry> entries;
};

inline constexpr std::string_view kAllWindows = "*";

const std::vector<TTextGroup>& TextGroups();
const TTextGroup* FindTextGroup(std::string_view windowKey);

// Window keys in the order a language switch re-applies them.
inline constexpr std::array<std::string_view, 13> kReapplyOrder = {
    "About", "Folder Selection", "Convert", "Convert Processing", "Move and Copy To", "Convert Options", "Input",
    "Browser", "Preferences", "Resample", "URL", "Viewer", "Zoom To"};

// The texts other code reads as messages, captions and status formats.
inline constexpr std::array<std::string_view, 23> kKeptTextKeys = {
    "Browser_FileNum", "Browser_FileSelected", "Viewer_Caption", "Menu_Service_AutoZoom", "Menu_Service_AutoShrink",
    "FolderSelection_CopyTo", "FolderSelection_MoveTo", "Convertation_ConFiles", "Message_Processing",
    "ButtonCaption_Done", "ButtonCaption_Cancel", "Message_EndFolder", "Message_Converting_Successful",
    "Message_Converting_Format", "Message_Converting_Extension", "Message_Converting_Folder",
    "Message_Converting_CantCreateFolder", "Message_Converting_NoFiles", "Message_Converting_CantStartThread",
    "Message_Converting_AbsentFiles", "Message_RemoveFavoriteQ", "Message_ClearFavoriteQ", "Message_NotValidInteger"};
inline constexpr size_t kKeptTextLimit = 255;  // characters

// The file operations' questions, errors and the properties window (read when shown).
inline constexpr std::array<std::string_view, 30> kFileOperationKeys = {
    "Message_DeleteFileQ", "Message_DeleteFilesQ", "Message_NoTrashQ", "Message_DeleteFailed", "Message_ConflictQ",
    "Message_Conflict_Replace", "Message_Conflict_Skip", "Message_Conflict_KeepBoth", "Message_Conflict_ApplyAll",
    "Message_Transfer_Copying", "Message_Transfer_Moving", "Message_TransferFailed", "Message_SourcesKept",
    "Message_NewFolderFailed", "Message_FavoriteMissing", "Properties_Caption", "Properties_Name",
    "Properties_Folder", "Properties_Type", "Properties_Folder_Type", "Properties_Contains", "Properties_Items",
    "Properties_Size", "Properties_Format", "Properties_Dimensions", "Properties_Modified", "Properties_Created",
    "Properties_Accessed", "Properties_Permissions", "Menu_PopUpFolder_FolderNew"};
// Notices about paths and the settings file, read where they are shown.
inline constexpr std::array<std::string_view, 3> kNoticeKeys = {"Message_PathNotFound", "Message_PathNotOpened",
                                                                "Message_SettingsDamaged"};

// Every key any window or message reads, once each (compared without regard to case).
const std::vector<std::string_view>& RequiredLanguageKeys();

}  // namespace px::shell
