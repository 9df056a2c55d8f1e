#pragma once
// Keys bound to a window's actions by a table rather than by switch statements: each
// window lists its bindings once and asks what a key press means.

#include <span>

#include <Qt>

namespace px::platform {

template <typename Action>
struct TKeyBinding {
  int key = 0;
  Action action{};
  bool keypadOnly = false;  // the keypad's key only (its + and - zoom; the others type)
  unsigned contexts = ~0u;  // the window's contexts (its own bits) the binding holds in
};

// The binding of `key` in `context`, or null when the key means nothing there.
template <typename Action>
const TKeyBinding<Action>* FindKey(std::span<const TKeyBinding<Action>> table, int key,
                                   Qt::KeyboardModifiers modifiers, unsigned context = ~0u) {
  for (const TKeyBinding<Action>& b : table) {
    if (b.key != key || (b.contexts & context) == 0) continue;
    if (b.keypadOnly && !(modifiers & Qt::KeypadModifier)) return nullptr;
    return &b;
  }
  return nullptr;
}

}  // namespace px::platform
