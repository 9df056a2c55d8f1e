#pragma once
// Language keys of the commands that move images in and out (wallpaper, clipboard, URL,
// printing, scanning), so the pack checks know them.

#include <array>
#include <string_view>

namespace px::shell {

inline constexpr std::array<std::string_view, 29> kExchangeTextKeys = {
    "Viewer_CancelTask",           "Scan_SelectSource",           "Scan_Sources",
    "Scan_Mode",                   "Scan_ModeColor",              "Scan_ModeGray",
    "Scan_ModeLineart",            "Scan_Resolution",
    "Message_Wallpaper_SaveFailed", "Message_Wallpaper_NotApplied", "Message_Clipboard_NoImage",
    "Message_Clipboard_CopyFailed", "Message_Clipboard_PasteFailed",
    "Message_URL_Refused",         "Message_URL_HostNotFound",    "Message_URL_ConnectFailed",
    "Message_URL_Certificate",     "Message_URL_TimedOut",        "Message_URL_Redirects",
    "Message_URL_TooLarge",        "Message_URL_ServerError",     "Message_URL_Failed",
    "Message_URL_NotAnImage",      "Message_URL_Damaged",         "Message_Print_TooSmall",
    "Message_Print_Failed",        "Message_Scan_NoDevice",       "Message_Scan_Busy",
    "Message_Scan_Failed"};

}  // namespace px::shell
