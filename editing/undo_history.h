#pragma once
// Undo and redo stacks of whole-image snapshots with captions.
//
// Only the most recent snapshot stays in memory; the others go to unnamed temporary files
// (unlinked at creation, so the system frees them when the history ends, the program
// exits or crashes). Ten edits of a large photo therefore cost about one extra image of
// memory, and an undo reads one snapshot back.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "codecs/io/bitmap.h"

namespace px::editing {

class TUndoHistory {
 public:
  explicit TUndoHistory(size_t limit = 10);
  ~TUndoHistory();
  TUndoHistory(const TUndoHistory&) = delete;
  TUndoHistory& operator=(const TUndoHistory&) = delete;

  // At most this many entries per stack; the oldest undo entry goes first.
  void SetLimit(size_t limit);
  size_t Limit() const { return limit_; }
  // Where snapshots are spilled; default $TMPDIR, else /var/tmp, else /tmp. When spilling
  // fails the snapshot stays in memory.
  void SetSpillFolder(std::string folder) { spillFolder_ = std::move(folder); }

  // Saves `image` under `caption` before an edit. Images narrower or lower than 2 pixels
  // are not saved (returns false). Does not touch the redo stack: commands that must
  // clear it call ClearRedo.
  bool SaveUndo(const TPxBitmap& image, const std::string& caption);

  // Undo: the current image goes to the redo stack under the newest undo caption, and the
  // newest undo entry becomes the image. False (image unchanged) when the stack is empty
  // or memory runs out.
  bool Undo(TPxBitmap& image);
  bool Redo(TPxBitmap& image);
  // Restores the newest undo entry and drops it without touching redo: a cancelled or
  // failed edit going back to where it started.
  bool RevertLast(TPxBitmap& image);
  // Drops the newest undo entry (an edit that turned out to change nothing).
  void DropLast();

  void ClearRedo();
  void Clear();  // another image was opened

  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  size_t UndoCount() const { return undo_.size(); }
  size_t RedoCount() const { return redo_.size(); }
  // Caption of the newest entry; empty when none.
  std::string UndoCaption() const;
  std::string RedoCaption() const;
  // Pixel bytes the history holds in memory.
  size_t ResidentBytes() const;

  struct TEntry;

 private:
  bool Push(std::deque<std::unique_ptr<TEntry>>& stack, std::unique_ptr<TEntry> entry);
  bool Restore(std::deque<std::unique_ptr<TEntry>>& from, std::deque<std::unique_ptr<TEntry>>* to, TPxBitmap& image);
  void SpillAllBut(const TEntry* keep);

  size_t limit_;
  std::string spillFolder_;
  std::deque<std::unique_ptr<TEntry>> undo_, redo_;  // newest at the back
};

}  // namespace px::editing
