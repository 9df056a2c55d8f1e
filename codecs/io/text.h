#pragma once
// Small text helpers shared by the codecs and the command line.

#include <string>
#include <string_view>

namespace px {

std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);
std::string_view Trim(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Utf16ToUtf8(std::u16string_view s);
// Invalid sequences (cut short, overlong, surrogates, past U+10FFFF) become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
bool IsValidUtf8(std::string_view s);
// Latin-1 bytes (8-bit metadata text) to UTF-8.
std::string Latin1ToUtf8(std::string_view s);

}  // namespace px
