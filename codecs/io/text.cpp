/*
 * ASCII case folding, blank trimming, and conversions among UTF-16, UTF-8 and Latin-1. Utf16ToUtf8
 * pairs surrogates and encodes each code point through AppendUtf8, and Latin1ToUtf8 reuses the
 * same encoder. Utf8ToUtf16 and IsValidUtf8 both walk the input with NextCodePoint, which rejects
 * truncated, overlong, surrogate and out-of-range sequences. When a sequence is rejected, only its
 * lead byte is consumed, so decoding resumes at the next byte.
 */
#include "codecs/io/text.h"

#include <algorithm>
#include <cstdint>

namespace px {

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The size test short-circuits before two uppercase copies are built; only ASCII letters fold,
  // so 'é' and 'É' still compare unequal.
  return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

// Picks 1 to 4 bytes by range; for example U+00E9 gives 0xC3 (0xC0 | 0x3) then 0xA9 (0x80 | 0x29).
// Callers here pass at most 0x10FFFF.
static void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  // Reserves a lower bound only, since every UTF-16 unit yields at least one byte.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate followed by a low one forms one code point; for example D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and both units are consumed.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

namespace {

// The code point at s[i], advancing i past it; false (i past the first byte) for bytes
// that are not valid UTF-8.
bool NextCodePoint(std::string_view s, size_t& i, uint32_t& cp) {
  // Requires i < s.size(). The lead byte is consumed before any check, so a failure advances i by
  // exactly one.
  const auto c = static_cast<uint8_t>(s[i++]);
  int extra;
  if (c < 0x80) { cp = c; extra = 0; }
  else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
  else return false;
  if (s.size() - i < static_cast<size_t>(extra)) return false;
  for (int k = 0; k < extra; ++k) {
    const auto cc = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The table is indexed by the count of continuation bytes; for example C0 80 decodes to 0, below
  // 0x80, and is rejected as overlong.
  static constexpr uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kShortest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += static_cast<size_t>(extra);
  return true;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    // Each rejected lead byte yields one U+FFFD; for example a trailing E2 82 gives two, since E2
    // lacks its bytes and 82 is no lead byte.
    if (!NextCodePoint(s, i, cp)) {
      out += u'\uFFFD';
    } else if (cp >= 0x10000) {
      // For example 0x1F600 becomes 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  uint32_t cp;
  for (size_t i = 0; i < s.size();)
    if (!NextCodePoint(s, i, cp)) return false;
  return true;
}

std::string Latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The uint8_t cast keeps byte 0xE9 from sign-extending, so it maps to U+00E9.
  for (char ch : s) AppendUtf8(out, static_cast<uint8_t>(ch));
  return out;
}

}  // namespace px
