#pragma once
// Turning a language pack file into UTF-8 text.

#include <string>
#include <string_view>

namespace px::shell {

// The code page a font character-set number names (0 and 1: Western, 204: Cyrillic, ...).
// Unknown numbers give the Western page.
std::string_view CodePageOfCharset(int charset);

// Converts `bytes` in the code page to UTF-8; bytes that do not decode become U+FFFD.
std::string ToUtf8(std::string_view bytes, std::string_view codePage);

// A pack's text: UTF-16LE after FF FE, UTF-8 after EF BB BF, otherwise 8-bit text in the
// code page of the pack's own "Charset"/"Constant" number.
std::string DecodePackFile(std::string_view bytes);

}  // namespace px::shell
