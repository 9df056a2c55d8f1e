#pragma once
// The edits of the shown image: the undo and redo stacks, whether the image differs from
// what was last opened or saved, and whether every edit so far only turned or mirrored
// the whole picture (then a JPEG can be saved by moving its coded blocks, without loss).
// Plain C++; the viewer's editing glue drives it on the interface thread.

#include <cstdint>
#include <deque>
#include <optional>

#include "codecs/io/lossless_jpeg.h"
#include "editing/edit_command.h"
#include "editing/undo_history.h"

namespace px::viewer {

class TImageEditor {
 public:
  explicit TImageEditor(size_t undoLimit = 10);

  void SetUndoLimit(size_t limit);
  const editing::TUndoHistory& History() const { return history_; }

  // Another image is shown: nothing to undo or redo, nothing unsaved.
  void Reset();

  // Runs `command` on `image` as one edit. `turn` is what the edit does to the whole
  // picture when it only turns or mirrors it; empty for every other edit.
  editing::TEditStatus Run(TPxBitmap& image, const editing::TEditCommand& command,
                           const editing::TEditContext& ctx = {}, std::optional<TJpegTransform> turn = {});
  bool Undo(TPxBitmap& image);
  bool Redo(TPxBitmap& image);
  void ClearRedo() {
    history_.ClearRedo();
    redo_.clear();
  }

  bool Modified() const { return current_.id != savedId_; }
  void MarkSaved() { savedId_ = current_.id; }
  // From the opened file's picture to the shown one, while every edit was a quarter turn
  // or a flip of the whole picture (None when nothing changed).
  std::optional<TJpegTransform> LosslessTransform() const;

 private:
  struct TState {
    uint64_t id = 0;
    TJpegTransform turn = TJpegTransform::None;
    bool lossless = true;
  };
  static bool Kept(const TPxBitmap& image) { return image.Width() >= 2 && image.Height() >= 2; }
  void Push(std::deque<TState>& stack, const TState& state);

  editing::TUndoHistory history_;
  // What each history entry holds, mirrored beside it (newest at the back).
  std::deque<TState> undo_, redo_;
  TState current_;
  uint64_t nextId_ = 1, savedId_ = 0;
};

}  // namespace px::viewer
