#include "shell/pack_encoding.h"

#include <iconv.h>

#include <cerrno>
#include <map>

#include "shell/ini_text.h"

namespace px::shell {

std::string_view CodePageOfCharset(int charset) {
  static const std::map<int, std::string_view> pages = {
      {0, "CP1252"},   {1, "CP1252"},   {2, "CP1252"},   {77, "MACINTOSH"}, {128, "CP932"},
      {129, "CP949"},  {130, "JOHAB"},  {134, "CP936"},  {136, "CP950"},    {161, "CP1253"},
      {162, "CP1254"}, {163, "CP1258"}, {177, "CP1255"}, {178, "CP1256"},   {186, "CP1257"},
      {204, "CP1251"}, {222, "CP874"},  {238, "CP1250"}, {255, "CP437"},
  };
  auto it = pages.find(charset);
  return it == pages.end() ? std::string_view("CP1252") : it->second;
}

std::string ToUtf8(std::string_view bytes, std::string_view codePage) {
  iconv_t cd = iconv_open("UTF-8", std::string(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, sizeof buffer - dstLeft);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A byte that does not decode (or a sequence cut off at the end): mark it and go on.
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  return out;
}

std::string DecodePackFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return ToUtf8(bytes.substr(2), "UTF-16LE");
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ToUtf8(bytes.substr(3), "UTF-8");
  // Section names, keys and digits are ASCII in every code page a pack may use, so the
  // character set can be read before the text is decoded.
  const int charset = TIniText(bytes).ReadInteger("Charset", "Constant", 1);
  return ToUtf8(bytes, CodePageOfCharset(charset));
}

}  // namespace px::shell
