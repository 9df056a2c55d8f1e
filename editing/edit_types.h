#pragma once
// What every editing operation takes besides the image: an optional selection, a progress
// callback and a cancel flag; and what it reports back.

#include <atomic>
#include <functional>

namespace px::editing {

class TSelectionMask;

struct TEditRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  friend bool operator==(const TEditRect&, const TEditRect&) = default;
};

struct TEditContext {
  // Pixels outside the selection keep their values; null edits the whole image.
  const TSelectionMask* mask = nullptr;
  // Percent done, 0..100, always called on the thread that called the operation.
  std::function<void(int percent)> progress;
  // Read between bands of rows; a raised flag ends the operation with Cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Worker threads; 0 uses every core.
  unsigned threads = 0;
};

enum class TEditStatus {
  Done,
  Cancelled,    // stopped part-way: the image holds a mix, the caller restores its snapshot
  NoMemory,     // nothing changed
  BadArgument,  // nothing changed
};

}  // namespace px::editing
