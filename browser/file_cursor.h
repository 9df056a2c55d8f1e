#pragma once
// The position in the browser's file list and how it moves: one rule for the browser's
// keys, the viewer's keys and the slideshow. Plain C++: the window asks it where to go
// and then selects that row itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace px::browser {

enum class TCursorMove {
  Current,        // the focused item again
  Next,
  Previous,
  First,
  Last,
  SlideShowNext,  // Next, but reaching the end of the folder is reported, never wrapped
  AfterSave,      // the item a save has just written
};

// "current", "next", "previous", "first", "last", "slideshow next", "after save".
std::optional<TCursorMove> ParseCursorMove(std::string_view mode);

enum class TDirection { Forward, Backward };

struct TCursorStep {
  int index = -1;               // the item to make current; -1: stay where it is
  std::optional<TDirection> direction = TDirection::Forward;  // none: AfterSave keeps the last one
  bool endOfFolder = false;     // SlideShowNext found no item after the current one
};

class TFileCursor {
 public:
  // `count` items, `current` the focused one or -1 for none.
  TFileCursor(int count, int current) : count_(count), current_(current) {}

  int Count() const { return count_; }
  int Current() const { return current_; }

  // Where `move` leads. AfterSave finds the first item whose name starts with
  // `savedName` (the save may add a number); other moves ignore the names.
  TCursorStep Step(TCursorMove move, const std::function<std::string(int)>& nameAt = {},
                   std::string_view savedName = {}) const;
  // Steps and keeps the new position.
  TCursorStep Move(TCursorMove move, const std::function<std::string(int)>& nameAt = {},
                   std::string_view savedName = {});

 private:
  int count_;
  int current_;
};

}  // namespace px::browser
