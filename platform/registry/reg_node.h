#pragma once
// In-memory shape of a hive, shared by the store and its text format.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

namespace px::reg {

// Deepest key below a hive that is read or created. The program's own keys are a few
// levels deep; the limit keeps a hand-made file from nesting without end.
constexpr size_t kMaxKeyDepth = 512;

// Upper-cased code points of a UTF-8 name, the identity of a key or value name.
// Bytes that are not valid UTF-8 map to distinct private code points, so no two
// different names fold together by accident.
std::u32string FoldName(std::string_view utf8);

// Splits "\A\B\\C\" into {"A", "B", "C"}.
std::vector<std::string_view> SplitKeyPath(std::string_view path);

// Key names may hold anything but control characters and backslashes.
bool ValidKeyName(std::string_view name);

struct TRegistryStore::TNode {
  struct TNamedValue {
    std::string name;
    std::u32string fold;
    TRegValue value;
  };
  TNode() = default;
  TNode(const TNode&) = delete;
  TNode& operator=(const TNode&) = delete;
  ~TNode();  // tears deep trees down without recursion

  std::string name;
  std::vector<TNamedValue> values;                         // creation order
  std::map<std::u32string, std::unique_ptr<TNode>> children;  // by folded name

  TNode* Child(std::string_view childName) const;
  TNode* MakeChild(std::string_view childName);
  const TNamedValue* FindValue(std::string_view valueName) const;
  void SetValue(std::string_view valueName, TRegValue value);
  bool DeleteValue(std::string_view valueName);
};

}  // namespace px::reg
