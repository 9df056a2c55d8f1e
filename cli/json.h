#pragma once
#include <string>
#include <string_view>

namespace px {
// A JSON string literal (with quotes) for UTF-8 text; invalid bytes become U+FFFD.
std::string JsonString(std::string_view s);
}  // namespace px
