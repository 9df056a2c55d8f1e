/*
 * Picks the language pack's sentence for a load result and fills in the file type's name. For
 * open, memory and data errors, it appends the detail text on a line of its own.
 */
#include "shell/load_texts.h"

#include "codecs/io/format_registry.h"

namespace px::shell {

std::string LoadResultMessage(const TLanguages& pack, const TLoadResult& result) {
  // This is checked first, so a damaged status gets its own sentence whatever the reason holds.
  if (result.status == TLoadStatus::Damaged) return pack.Text("Message_Load_Damaged");
  if (result.Ok() || result.reason == TLoadReason::Cancelled) return "";
  bool withDetail = false;
  std::string_view key;
  switch (result.reason) {
    case TLoadReason::NotFound: key = "Message_Load_NotFound"; break;
    case TLoadReason::NotAFile: key = "Message_Load_NotAFile"; break;
    case TLoadReason::CannotOpen: key = "Message_Load_CannotOpen", withDetail = true; break;
    case TLoadReason::UnknownFormat: key = "Message_Load_UnknownFormat"; break;
    case TLoadReason::NoReader: key = "Message_Load_NoReader"; break;
    case TLoadReason::OutOfMemory: key = "Message_Load_OutOfMemory", withDetail = true; break;
    case TLoadReason::NoSuchFrame: key = "Message_Load_NoSuchFrame"; break;
    // Any reason not listed above gets the bad-data sentence, with detail.
    default: key = "Message_Load_BadData", withDetail = true; break;
  }
  std::string text = FormatPackText(pack.Text(key), {FormatName(result.fileType)});
  if (withDetail && !result.detail.empty()) text += "\n" + result.detail;
  return text;
}

}  // namespace px::shell
