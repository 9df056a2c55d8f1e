/*
 * Keeps a TState beside each entry of the editing undo history, so undo and redo bring back the
 * state's id and its combined turn along with the pixels. Each edit, undo or redo moves current_
 * between the two deques, and Modified compares current_.id with the id recorded at the last save
 * or reset.
 */
#include "viewer/image_editor.h"

namespace px::viewer {

TImageEditor::TImageEditor(size_t undoLimit) : history_(undoLimit) {}

void TImageEditor::SetUndoLimit(size_t limit) {
  history_.SetLimit(limit);
  while (undo_.size() > limit) undo_.pop_front();
  while (redo_.size() > limit) redo_.pop_front();
}

void TImageEditor::Reset() {
  history_.Clear();
  undo_.clear();
  redo_.clear();
  // A fresh id that savedId_ matches, so Modified stays false until the next edit.
  current_ = TState{nextId_++};
  savedId_ = current_.id;
}

void TImageEditor::Push(std::deque<TState>& stack, const TState& state) {
  stack.push_back(state);
  while (stack.size() > history_.Limit()) stack.pop_front();
}

editing::TEditStatus TImageEditor::Run(TPxBitmap& image, const editing::TEditCommand& command,
                                       const editing::TEditContext& ctx, std::optional<TJpegTransform> turn) {
  // Judged from the image's size before the edit runs.
  const bool kept = Kept(image) && history_.Limit() > 0;
  const editing::TEditStatus status = editing::RunEditCommand(history_, image, command, ctx);
  if (status != editing::TEditStatus::Done) return status;
  if (kept) Push(undo_, current_);
  if (command.redo == editing::TRedoRule::Clear) redo_.clear();
  // One edit without `turn` makes every later state lossy; a quarter turn followed by a flip, both
  // passing `turn`, stays lossless as one transform from ComposeTransforms.
  TState next{nextId_++, current_.turn, current_.lossless && turn.has_value()};
  if (next.lossless) next.turn = ComposeTransforms(current_.turn, *turn);
  current_ = next;
  return status;
}

bool TImageEditor::Undo(TPxBitmap& image) {
  if (undo_.empty()) return false;
  const bool kept = Kept(image);
  if (!history_.Undo(image)) return false;
  // The state being left goes to redo_ so that Redo can return to it.
  if (kept) Push(redo_, current_);
  current_ = undo_.back();
  undo_.pop_back();
  return true;
}

bool TImageEditor::Redo(TPxBitmap& image) {
  if (redo_.empty()) return false;
  const bool kept = Kept(image);
  if (!history_.Redo(image)) return false;
  if (kept) Push(undo_, current_);
  current_ = redo_.back();
  redo_.pop_back();
  return true;
}

std::optional<TJpegTransform> TImageEditor::LosslessTransform() const {
  if (!current_.lossless) return std::nullopt;
  return current_.turn;
}

}  // namespace px::viewer
