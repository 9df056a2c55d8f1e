#pragma once
// Why a file is not shown (or that it is shown incomplete), in the user's language.

#include <array>
#include <string>
#include <string_view>

#include "codecs/io/load_result.h"
#include "shell/language.h"

namespace px::shell {

inline constexpr std::array<std::string_view, 9> kLoadMessageKeys = {
    "Message_Load_NotFound",    "Message_Load_NotAFile",    "Message_Load_CannotOpen",
    "Message_Load_UnknownFormat", "Message_Load_NoReader",  "Message_Load_BadData",
    "Message_Load_OutOfMemory", "Message_Load_NoSuchFrame", "Message_Load_Damaged"};

// The pack's sentence for the result: why nothing is shown, or for a damaged file that
// the picture is incomplete; empty for a complete or cancelled load. Where the system or
// the reader said more (an open error, what is wrong with the data), that follows on a
// line of its own.
std::string LoadResultMessage(const TLanguages& pack, const TLoadResult& result);

}  // namespace px::shell
