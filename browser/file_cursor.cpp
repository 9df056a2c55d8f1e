/*
 * Turns a named move into the row the file list should go to. ParseCursorMove maps the mode
 * strings to moves. Step works out the target from the stored count and current position without
 * changing them, and Move calls Step and keeps the new index. A move that finds no target returns
 * index -1, so the caller stays where it is.
 */
#include "browser/file_cursor.h"

#include <array>
#include <utility>

namespace px::browser {

std::optional<TCursorMove> ParseCursorMove(std::string_view mode) {
  // Matching is exact and case-sensitive, so an unknown mode gives nullopt.
  static constexpr std::array<std::pair<std::string_view, TCursorMove>, 7> kModes = {{
      {"current", TCursorMove::Current},
      {"next", TCursorMove::Next},
      {"previous", TCursorMove::Previous},
      {"first", TCursorMove::First},
      {"last", TCursorMove::Last},
      {"slideshow next", TCursorMove::SlideShowNext},
      {"after save", TCursorMove::AfterSave},
  }};
  for (const auto& [name, move] : kModes)
    if (name == mode) return move;
  return std::nullopt;
}

TCursorStep TFileCursor::Step(TCursorMove move, const std::function<std::string(int)>& nameAt,
                              std::string_view savedName) const {
  TCursorStep step;
  // It is cleared below once a following item is found; for every other move it stays false.
  step.endOfFolder = move == TCursorMove::SlideShowNext;  // unless an item follows
  // An empty list leaves index -1 for every move, while SlideShowNext still reports the end of the
  // folder.
  if (count_ <= 0) return step;
  const bool hasCurrent = current_ >= 0 && current_ < count_;
  switch (move) {
    case TCursorMove::Current:
      if (hasCurrent) step.index = current_;
      break;
    case TCursorMove::Next:
    case TCursorMove::SlideShowNext:
      // With nothing focused, Next starts at the top; Previous has nowhere to go.
      if (!hasCurrent)
        step.index = 0;
      else if (current_ < count_ - 1)
        step.index = current_ + 1;
      // Next never wraps around. With count 5 and current 4 the index stays -1 and endOfFolder is
      // true; with current 2 the index is 3 and endOfFolder is false.
      step.endOfFolder = step.endOfFolder && step.index < 0;
      break;
    case TCursorMove::Previous:
      step.direction = TDirection::Backward;
      if (hasCurrent && current_ > 0) step.index = current_ - 1;
      break;
    // First gives index 0 even with nothing focused, and the direction stays Forward.
    case TCursorMove::First: step.index = 0; break;
    case TCursorMove::Last:
      step.direction = TDirection::Backward;
      // With count 5, Last gives index 4 and steps backward.
      step.index = count_ - 1;
      break;
    case TCursorMove::AfterSave:
      // With no direction, the caller keeps its previous one.
      step.direction.reset();
      if (savedName.empty() || !nameAt) break;
      for (int i = 0; i < count_; ++i) {
        // This is a prefix match: "photo" matches "photo_2.jpg" and also "photograph.jpg", and the
        // lowest index wins.
        if (nameAt(i).starts_with(savedName)) {
          step.index = i;
          break;
        }
      }
      break;
  }
  return step;
}

TCursorStep TFileCursor::Move(TCursorMove move, const std::function<std::string(int)>& nameAt,
                              std::string_view savedName) {
  const TCursorStep step = Step(move, nameAt, savedName);
  // On -1 current_ is left untouched, so a move that goes nowhere keeps the old focus.
  if (step.index >= 0) current_ = step.index;
  return step;
}

}  // namespace px::browser
