/*
 * Checks TFileCursor, a position over a folder of count files. Each table case builds a cursor,
 * applies one TCursorMove, and compares the returned TCursorStep's index, direction and
 * endOfFolder flag with the cursor's new position. AfterSave looks up a saved name and gives no
 * direction. ParseCursorMove maps mode names to moves and rejects "Next".
 */
#include "browser/file_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace px::browser {
namespace {

using M = TCursorMove;
// Short aliases keep each case row on one line.
constexpr auto F = TDirection::Forward;
constexpr auto B = TDirection::Backward;

TEST(FileCursor, MovesStopAtTheEndsAndNeverWrap) {
  // Each row gives a folder of count files and a start position, which may be -1 or past the end
  // (9 of 5). Then come the move and the expected step.
  const struct {
    int count, current;
    M move;
    int index;
    TDirection direction;
    bool end;
  } cases[] = {
      {5, 2, M::Current, 2, F, false},       {5, -1, M::Current, -1, F, false},
      {5, 2, M::Next, 3, F, false},          {5, 4, M::Next, -1, F, false},
      {5, -1, M::Next, 0, F, false},         {5, 2, M::Previous, 1, B, false},
      {5, 0, M::Previous, -1, B, false},     {5, -1, M::Previous, -1, B, false},
      {5, 3, M::First, 0, F, false},         {5, 1, M::Last, 4, B, false},
      {5, 3, M::SlideShowNext, 4, F, false}, {5, 4, M::SlideShowNext, -1, F, true},
      {1, 0, M::SlideShowNext, -1, F, true}, {5, 9, M::Next, 0, F, false},  // a stale position
      {0, -1, M::Next, -1, F, false},        {0, -1, M::Last, -1, F, false},
      {0, -1, M::SlideShowNext, -1, F, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items at " << c.current << ", move " << static_cast<int>(c.move));
    TFileCursor cursor(c.count, c.current);
    const TCursorStep step = cursor.Move(c.move);
    EXPECT_EQ(step.index, c.index);
    EXPECT_EQ(step.direction, c.direction);
    EXPECT_EQ(step.endOfFolder, c.end);
    // The cursor takes the step's index only when one was found. For example, with 5 items at 4,
    // Next returns -1 and Current stays 4.
    EXPECT_EQ(cursor.Current(), c.index >= 0 ? c.index : c.current);
  }
}

TEST(FileCursor, AfterSaveFindsTheSavedNameAndKeepsTheDirection) {
  const std::vector<std::string> names = {"a.jpg", "photo.png", "photo_1.png", "z.bmp"};
  auto nameAt = [&](int i) { return names[static_cast<size_t>(i)]; };
  TFileCursor cursor(4, 0);
  TCursorStep step = cursor.Move(M::AfterSave, nameAt, "photo_1.png");
  EXPECT_EQ(step.index, 2);
  EXPECT_FALSE(step.direction.has_value());
  EXPECT_EQ(cursor.Move(M::AfterSave, nameAt, "photo").index, 1);  // the first that starts so
  EXPECT_EQ(cursor.Move(M::AfterSave, nameAt, "gone.png").index, -1);
  EXPECT_EQ(cursor.Move(M::AfterSave, nameAt, "").index, -1);
  // The -1 lookups for "gone.png" and "" leave the cursor at 1, where "photo" put it.
  EXPECT_EQ(cursor.Current(), 1);
}

TEST(FileCursor, ParsesTheModeNames) {
  EXPECT_EQ(ParseCursorMove("slideshow next"), M::SlideShowNext);
  EXPECT_EQ(ParseCursorMove("after save"), M::AfterSave);
  EXPECT_EQ(ParseCursorMove("last"), M::Last);
  EXPECT_FALSE(ParseCursorMove("Next").has_value());
}

}  // namespace
}  // namespace px::browser
