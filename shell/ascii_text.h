#pragma once
// Names in settings and language packs compare without regard to ASCII letter case.

#include <string_view>

namespace px::shell {

bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

}  // namespace px::shell
