#include "cli/json.h"

#include <cstdio>

namespace px {

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          // Copy a well-formed UTF-8 sequence, replace anything else.
          const int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
          bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
          for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) == 0x80;
          if (ok) {
            out.append(s.substr(i, static_cast<size_t>(len)));
            // Minus one because the for loop's ++i steps past the last byte.
            i += static_cast<size_t>(len) - 1;
          } else {
            // Only the one bad byte is replaced, and the byte after it is examined afresh on the
            // next pass.
            out += "\xEF\xBF\xBD";
          }
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace px
