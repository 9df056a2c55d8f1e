// The text form of a hive: a .reg-like file, one section per key, one line per value.

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/registry/reg_node.h"

namespace px::reg {

namespace {

using TNode = TRegistryStore::TNode;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Also drops a trailing carriage return, so files with CRLF line ends parse like files with LF.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Folds only ASCII, so the type tags match in any case, such as DWORD: or Hex:.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string starting at s[pos] == '"'; leaves pos after the closing quote.
std::optional<std::string> ReadQuoted(std::string_view s, size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  // Undoes AppendEscaped: \n, \r, \t and \xHH each become one byte, and any other escaped
  // character stands for itself. Gives nullopt for a missing closing quote, a dangling backslash
  // or a \x with fewer than two hex digits.
  for (size_t i = pos + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      pos = i + 1;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        const int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: out += s[i]; break;  // \\ and \" and anything a hand edit left
    }
  }
  return std::nullopt;
}

// Accepts three forms. A quoted string may have only blanks after it. dword: takes one to eight
// hex digits, so the result fits 32 bits and dword:ff gives 255. hex: takes comma-separated bytes
// of one or two digits. Anything else makes the caller reject the line.
std::optional<TRegValue> ReadData(std::string_view data) {
  if (!data.empty() && data.front() == '"') {
    size_t pos = 0;
    auto text = ReadQuoted(data, pos);
    if (!text || !TrimBlanks(data.substr(pos)).empty()) return std::nullopt;
    return TRegValue::String(std::move(*text));
  }
  if (StartsWithNoCase(data, "dword:")) {
    const std::string_view digits = data.substr(6);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return TRegValue::Dword(v);
  }
  if (StartsWithNoCase(data, "hex:")) {
    std::vector<uint8_t> bytes;
    std::string_view rest = data.substr(4);
    // An empty list gives an empty Binary value, and a trailing comma adds nothing: hex:01, is one
    // byte.
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view item = TrimBlanks(rest.substr(0, comma));
      if (item.empty() || item.size() > 2) return std::nullopt;
      int v = 0;
      for (char c : item) {
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
      }
      bytes.push_back(static_cast<uint8_t>(v));
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    return TRegValue::Binary(std::move(bytes));
  }
  return std::nullopt;
}

// Backslash, quote and three control characters get short escapes. Other control bytes and DEL
// become \xHH, and bytes from 0x80 up stay unchanged. ReadQuoted restores the same bytes, and a
// value never spans two lines.
void AppendEscaped(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// The empty name is written as @, which ParseRegText reads back as the default value. Dword 255
// becomes dword:000000ff, and the bytes {1, 255} become hex:01,ff.
void FormatValues(const TNode& node, const std::string& path, std::string& out) {
  out += "\n[" + path + "]\n";
  for (const auto& v : node.values) {
    if (v.name.empty())
      out += '@';
    else
      AppendEscaped(out, v.name);
    out += '=';
    switch (v.value.type) {
      case TValueType::String: AppendEscaped(out, v.value.text); break;
      case TValueType::Dword: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.value.dword));
        out += buf;
        break;
      }
      case TValueType::Binary: {
        out += "hex:";
        for (size_t i = 0; i < v.value.binary.size(); ++i) {
          char buf[4];
          std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.value.binary[i]);
          out += buf;
        }
        break;
      }
    }
    out += '\n';
  }
}

// Depth first, children in name order, without recursion: the depth of a tree is no
// bound on the stack.
void FormatTree(const TNode& root, const std::string& rootPath, std::string& out) {
  // Children are pushed in reverse, so the first in folded-name order pops first and its subtree
  // is written before its next sibling.
  std::vector<std::pair<const TNode*, std::string>> pending;
  pending.emplace_back(&root, rootPath);
  while (!pending.empty()) {
    auto [node, path] = std::move(pending.back());
    pending.pop_back();
    // A key without values gets a section only as a leaf below the root. Its parents are recreated
    // by MakeChild when the leaf's section is read back.
    if (!node->values.empty() || (node->children.empty() && node != &root)) FormatValues(*node, path, out);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
      pending.emplace_back(it->second.get(), path + "\\" + it->second->name);
  }
}

}  // namespace


// Merges into root: a repeated section adds to the same key, and a repeated value keeps its last
// data. Values under a rejected or absent section are counted as rejected, because current is
// null.
TRegParseResult ParseRegText(std::string_view text, std::string_view hiveName, TNode& root) {
  TRegParseResult result;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Short forms are accepted for hand-edited files.
  const std::string_view shortName = hiveName == "HKEY_CURRENT_USER" ? "HKCU" : "HKLM";
  TNode* current = nullptr;
  std::string joined;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      // Cleared first, so values below a bad header cannot land in the previous section.
      current = nullptr;
      if (line.back() != ']') {
        ++result.rejectedLines;
        continue;
      }
      const std::string_view inner = line.substr(1, line.size() - 2);
      const auto parts = SplitKeyPath(inner);
      // The first part must name this hive, in long or short form, compared by fold. For
      // HKEY_CURRENT_USER, [hkcu\Software\X] opens key Software\X. The depth count leaves out the
      // hive part.
      const bool ours = !parts.empty() && (FoldName(parts[0]) == FoldName(hiveName) ||
                                           FoldName(parts[0]) == FoldName(shortName));
      bool valid = ours && inner.front() != '-' && parts.size() - 1 <= kMaxKeyDepth;
      for (size_t i = 1; valid && i < parts.size(); ++i) valid = ValidKeyName(parts[i]);
      if (!valid) {
        ++result.rejectedLines;
        continue;
      }
      current = &root;
      for (size_t i = 1; i < parts.size(); ++i) current = current->MakeChild(parts[i]);
      continue;
    }

    // Binary data may continue over several lines, each but the last ending in a backslash.
    joined.assign(line);
    // Further lines are taken straight from text, so a following comment or header is joined in as
    // well: "hex:01,\" followed by "02" gives "hex:01,02".
    while (!joined.empty() && joined.back() == '\\' && pos < text.size()) {
      size_t nextEnd = text.find('\n', pos);
      if (nextEnd == std::string_view::npos) nextEnd = text.size();
      joined.pop_back();
      joined += TrimBlanks(text.substr(pos, nextEnd - pos));
      pos = nextEnd + 1;
    }
    const std::string_view entry = joined;

    std::optional<std::string> name;
    size_t at = 0;
    if (entry.front() == '@') {
      name = std::string();
      at = 1;
    } else {
      name = ReadQuoted(entry, at);
    }
    while (at < entry.size() && IsBlank(entry[at])) ++at;
    if (!current || !name || at >= entry.size() || entry[at] != '=') {
      ++result.rejectedLines;
      continue;
    }
    auto value = ReadData(TrimBlanks(entry.substr(at + 1)));
    if (!value) {
      ++result.rejectedLines;
      continue;
    }
    // Names match by fold, so "Size" after "size" overwrites the first value and keeps its
    // spelling.
    current->SetValue(*name, std::move(*value));
  }
  return result;
}

// The header line starts with ';', which ParseRegText skips, so the header itself never counts as
// rejected.
std::string FormatRegText(const TNode& root, std::string_view hiveName) {
  std::string out = "; Pictoralynx registry store, format 1. Keys in brackets, one value per line.\n";
  FormatTree(root, std::string(hiveName), out);
  return out;
}

}  // namespace px::reg
