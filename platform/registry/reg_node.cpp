/*
 * Holds the name rules and the tree node of the registry. FoldName turns a UTF-8 name into
 * upper-cased code points, and every lookup in a node compares these folded forms, while the node
 * keeps the spelling it was first given. Children sit in a map keyed by fold, and values sit in a
 * vector that is searched linearly. SplitKeyPath and ValidKeyName are the path checks that the
 * store and the text parser apply before they create nodes.
 */
#include "platform/registry/reg_node.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace px::reg {

namespace {

// Built once. newlocale yields 0 when the host lacks this locale, and Upper then leaves non-ASCII
// letters unchanged, so how accented names fold depends on the host.
locale_t Utf8Locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char32_t Upper(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
  if (locale_t loc = Utf8Locale()) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
  return cp;
}

}  // namespace

std::u32string FoldName(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t len = 0;
    if (b0 < 0x80) {
      cp = b0, len = 1;
    } else if ((b0 & 0xE0) == 0xC0) {
      cp = b0 & 0x1F, len = 2;
    } else if ((b0 & 0xF0) == 0xE0) {
      cp = b0 & 0x0F, len = 3;
    } else if ((b0 & 0xF8) == 0xF0) {
      cp = b0 & 0x07, len = 4;
    }
    // A sequence is invalid when its lead byte starts no UTF-8 sequence, when the text ends early,
    // or when a following byte is no continuation byte. Overlong forms, values past U+10FFFF and
    // surrogates are refused next. For example, C3 A9 decodes to U+00E9 and folds to U+00C9 when
    // the locale is available.
    bool valid = len > 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (valid && len > 1) {
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) valid = false;
    }
    if (!valid) {
      out.push_back(0x10FF00 + b0);  // private plane: a stray byte stays itself
      // Only the lead byte is consumed, so the bytes after it are decoded afresh. A lone 0x80
      // becomes U+10FF80.
      ++i;
      continue;
    }
    out.push_back(Upper(cp));
    i += len;
  }
  return out;
}

std::vector<std::string_view> SplitKeyPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Empty segments are dropped, so an empty path, or one made only of backslashes, yields no
  // parts, which callers treat as the hive root.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ValidKeyName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass, so UTF-8 text without control characters is accepted.
    if (u < 0x20 || u == 0x7F || c == '\\') return false;
  }
  return true;
}

TRegistryStore::TNode::~TNode() {
  // Each child is moved out before it dies, so its map is already empty when its unique_ptr is
  // destroyed, and no destructor call ever nests inside another.
  std::vector<std::unique_ptr<TNode>> doomed;
  for (auto& [fold, child] : children) doomed.push_back(std::move(child));
  children.clear();
  while (!doomed.empty()) {
    std::unique_ptr<TNode> node = std::move(doomed.back());
    doomed.pop_back();
    for (auto& [fold, child] : node->children) doomed.push_back(std::move(child));
    node->children.clear();
  }
}

TRegistryStore::TNode* TRegistryStore::TNode::Child(std::string_view childName) const {
  auto it = children.find(FoldName(childName));
  return it == children.end() ? nullptr : it->second.get();
}

// A child of any spelling that matches by fold is returned as it is. The pointer stays valid while
// the map owns the node.
TRegistryStore::TNode* TRegistryStore::TNode::MakeChild(std::string_view childName) {
  auto fold = FoldName(childName);
  auto it = children.find(fold);
  if (it != children.end()) return it->second.get();
  auto node = std::make_unique<TNode>();
  node->name = std::string(childName);
  TNode* raw = node.get();
  children.emplace(std::move(fold), std::move(node));
  return raw;
}

const TRegistryStore::TNode::TNamedValue* TRegistryStore::TNode::FindValue(std::string_view valueName) const {
  const auto fold = FoldName(valueName);
  for (const auto& v : values)
    if (v.fold == fold) return &v;
  return nullptr;
}

// A match replaces only the data and keeps the first spelling and position. Since this is the only
// place values are added, no two entries share a fold, and the first match in DeleteValue is the
// only one.
void TRegistryStore::TNode::SetValue(std::string_view valueName, TRegValue value) {
  auto fold = FoldName(valueName);
  for (auto& v : values) {
    if (v.fold == fold) {
      v.value = std::move(value);
      return;
    }
  }
  values.push_back({std::string(valueName), std::move(fold), std::move(value)});
}

bool TRegistryStore::TNode::DeleteValue(std::string_view valueName) {
  const auto fold = FoldName(valueName);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it->fold == fold) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace px::reg
