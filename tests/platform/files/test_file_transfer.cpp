// Copy and move in temporary folders on the real file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/files/file_names.h"
#include "platform/files/file_transfer.h"
#include "tests/support/test_support.h"

namespace px::platform {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, then writes the content as binary.
void Put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `root` (hidden ones included), as relative paths.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(e.path().lexically_relative(root).string());
  return names;
}

// A source folder "src" with a file, a folder holding a file and a link, and an empty
// destination "dst".
struct Fixture {
  test::TempDir dir;
  // src and dst are declared after dir, so they are set once dir exists.
  fs::path src = dir.path() / "src", dst = dir.path() / "dst";
  Fixture() {
    Put(src / "a.jpg", "alpha");
    // 3 << 20 is 3 MiB of 'b'.
    Put(src / "album" / "b.png", std::string(3 << 20, 'b'));  // more than one copy chunk
    // A relative link to b.png. The copy must keep the link text, not the file it points to.
    fs::create_symlink("b.png", src / "album" / "link");
    fs::create_directories(dst);
    ::chmod((src / "a.jpg").c_str(), 0640);
  }
  // The folder is listed alone, not its contents, so the transfer must walk into it.
  std::vector<fs::path> Sources() const { return {src / "a.jpg", src / "album"}; }
};

// forceCopy makes a move take the copy-check-remove route even within one file system. The tests
// use it to reach that route without a second mount.
TTransferOptions Options(TTransferMode mode, bool forceCopy = false) {
  TTransferOptions o;
  o.mode = mode;
  o.forceCopy = forceCopy;
  return o;
}

TEST(FileTransfer, CopyKeepsSourcesAndCopiesContentModeTimesAndLinks) {
  Fixture f;
  // Taken before the transfer, so the copy's time is compared with the source's unchanged
  // original.
  const auto mtime = fs::last_write_time(f.src / "a.jpg");
  TTransferProgress last;
  auto options = Options(TTransferMode::Copy);
  // Only the last progress report is kept; the checks below need only the final totals.
  options.onProgress = [&](const TTransferProgress& p) { last = p; };
  const auto result = TransferItems(f.Sources(), f.dst, options);
  ASSERT_TRUE(result.Ok()) << result.error;
  // placed lists only the top-level results, in source order.
  EXPECT_EQ(result.placed, (std::vector<fs::path>{f.dst / "a.jpg", f.dst / "album"}));
  EXPECT_EQ(Tree(f.dst), (std::set<std::string>{"a.jpg", "album", "album/b.png", "album/link"}));
  EXPECT_EQ(Get(f.dst / "album" / "b.png"), Get(f.src / "album" / "b.png"));
  // The link is copied as a link with the same relative target, "b.png".
  EXPECT_EQ(fs::read_symlink(f.dst / "album" / "link"), "b.png");
  EXPECT_EQ(fs::status(f.dst / "a.jpg").permissions(), fs::status(f.src / "a.jpg").permissions());
  EXPECT_EQ(fs::last_write_time(f.dst / "a.jpg"), mtime);
  EXPECT_TRUE(fs::exists(f.src / "a.jpg") && fs::exists(f.src / "album" / "b.png"));
  EXPECT_EQ(last.bytesDone, last.bytesTotal);
  // 5 bytes of "alpha" plus 3 MiB; the link adds no bytes to the total.
  EXPECT_EQ(last.bytesTotal, 5u + (3u << 20));
  // Four items: a.jpg, album, album/b.png and album/link.
  EXPECT_EQ(last.itemsDone, 4u);
}

// Within one file system a move renames; across file systems it copies, checks and
// removes the sources. Both end the same way.
TEST(FileTransfer, MoveWithinAndAcrossFileSystems) {
  // false takes the rename route, true the copy route. Both must leave identical trees.
  for (bool forceCopy : {false, true}) {
    Fixture f;
    const std::string big = Get(f.src / "album" / "b.png");
    const auto result = TransferItems(f.Sources(), f.dst, Options(TTransferMode::Move, forceCopy));
    ASSERT_TRUE(result.Ok()) << result.error;
    EXPECT_TRUE(result.sourcesKept.empty());
    // The src folder itself remains, empty.
    EXPECT_EQ(Tree(f.src), std::set<std::string>{}) << forceCopy;
    EXPECT_EQ(Tree(f.dst), (std::set<std::string>{"a.jpg", "album", "album/b.png", "album/link"})) << forceCopy;
    EXPECT_EQ(Get(f.dst / "album" / "b.png"), big);
  }
}

TEST(FileTransfer, MoveToAnotherMountedFileSystem) {
  struct stat shm {}, tmp {};
  // Skipped unless /dev/shm is writable and on a different device from the temporary folder,
  // because only then does a move cross file systems.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  Fixture f;
  // The process id keeps parallel runs from sharing a folder.
  const fs::path other = fs::path("/dev/shm") / ("pxtest-move-" + std::to_string(::getpid()));
  fs::create_directories(other);
  const auto result = TransferItems(f.Sources(), other, Options(TTransferMode::Move));
  // The tree is read and the folder removed before any ASSERT, so a failure leaves nothing behind
  // in /dev/shm.
  const auto moved = Tree(other);
  fs::remove_all(other);
  ASSERT_TRUE(result.Ok()) << result.error;
  EXPECT_EQ(moved, (std::set<std::string>{"a.jpg", "album", "album/b.png", "album/link"}));
  EXPECT_EQ(Tree(f.src), std::set<std::string>{});
}

TEST(FileTransfer, PasteIntoTheSameFolderKeepsBothForACopyAndLeavesAMoveAlone) {
  Fixture f;
  // Pasting into the source folder: a file gets " (2)" before its extension, a folder at the end
  // of its name.
  const auto copy = TransferItems(f.Sources(), f.src, Options(TTransferMode::Copy));
  ASSERT_TRUE(copy.Ok()) << copy.error;
  EXPECT_EQ(copy.placed, (std::vector<fs::path>{f.src / "a (2).jpg", f.src / "album (2)"}));
  EXPECT_EQ(Get(f.src / "a (2).jpg"), "alpha");
  EXPECT_TRUE(fs::exists(f.src / "album (2)" / "b.png"));

  const auto before = Tree(f.src);
  // Moving a file into the folder it is already in changes nothing, and the call still succeeds.
  const auto move = TransferItems({f.src / "a.jpg"}, f.src, Options(TTransferMode::Move));
  ASSERT_TRUE(move.Ok()) << move.error;
  EXPECT_EQ(Tree(f.src), before);
}

TEST(FileTransfer, ConflictAnswers) {
  struct Case {
    TConflictChoice choice;
    TTransferOutcome outcome;
    std::string content;                 // of dst/a.jpg afterwards
    std::set<std::string> dstNames;
  };
  // Only Replace and KeepBoth move the source away. Skip succeeds but leaves it, and Cancel leaves
  // everything.
  const std::vector<Case> cases = {
      {TConflictChoice::Replace, TTransferOutcome::Done, "alpha", {"a.jpg"}},
      {TConflictChoice::Skip, TTransferOutcome::Done, "old", {"a.jpg"}},
      {TConflictChoice::KeepBoth, TTransferOutcome::Done, "old", {"a.jpg", "a (2).jpg"}},
      {TConflictChoice::Cancel, TTransferOutcome::Cancelled, "old", {"a.jpg"}},
  };
  for (const auto& c : cases) {
    for (auto mode : {TTransferMode::Copy, TTransferMode::Move}) {
      Fixture f;
      Put(f.dst / "a.jpg", "old");
      std::vector<TConflict> asked;
      auto options = Options(mode);
      // Each conflict is recorded, so the test can check that it was asked exactly once and about
      // which target.
      options.onConflict = [&](const TConflict& conflict) {
        asked.push_back(conflict);
        return TConflictAnswer{c.choice};
      };
      const auto result = TransferItems({f.src / "a.jpg"}, f.dst, options);
      const std::string label = std::to_string(int(c.choice)) + (mode == TTransferMode::Move ? " move" : " copy");
      EXPECT_EQ(result.outcome, c.outcome) << label;
      ASSERT_EQ(asked.size(), 1u) << label;
      EXPECT_EQ(asked[0].target, f.dst / "a.jpg");
      EXPECT_EQ(Get(f.dst / "a.jpg"), c.content) << label;
      EXPECT_EQ(Tree(f.dst), c.dstNames) << label;  // no backup or temporary file left
      // The source must be gone exactly when a move succeeded without skipping.
      const bool moved = mode == TTransferMode::Move && c.outcome == TTransferOutcome::Done &&
                         c.choice != TConflictChoice::Skip;
      EXPECT_EQ(fs::exists(f.src / "a.jpg"), !moved) << label;
    }
  }
}

// a.jpg and album/b.png both conflict. Only the first is asked, because its answer applies to all.
// album merges into the existing folder, so keep.txt stays.
TEST(FileTransfer, ApplyToAllAnswersEveryLaterConflictAndFoldersMerge) {
  Fixture f;
  Put(f.dst / "a.jpg", "old");
  Put(f.dst / "album" / "b.png", "old");
  Put(f.dst / "album" / "keep.txt", "mine");
  int asked = 0;
  auto options = Options(TTransferMode::Move);
  options.onConflict = [&](const TConflict&) {
    ++asked;
    // The second member, true, makes this answer apply to every later conflict.
    return TConflictAnswer{TConflictChoice::Replace, true};
  };
  const auto result = TransferItems(f.Sources(), f.dst, options);
  ASSERT_TRUE(result.Ok()) << result.error;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Tree(f.dst), (std::set<std::string>{"a.jpg", "album", "album/b.png", "album/keep.txt", "album/link"}));
  EXPECT_EQ(Get(f.dst / "album" / "b.png").size(), 3u << 20);
  EXPECT_EQ(Get(f.dst / "album" / "keep.txt"), "mine");
  EXPECT_EQ(Tree(f.src), std::set<std::string>{});  // the merged source folder went too
}

// A failure part way through undoes everything: sources in place, replaced files back,
// nothing new in the destination.
TEST(FileTransfer, AFailureMidwayLosesNothing) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> sabotage;  // run when the first conflict is asked
  };
  // Both cases break z.jpg, the last source, after a.jpg has replaced the old file and album has
  // been copied. The undo must therefore reach back over two done items.
  const std::vector<Case> cases = {
      {"a source removed during the operation", [](Fixture& f) { fs::remove(f.src / "z.jpg"); }},
      {"a pipe among the sources", [](Fixture& f) {
         fs::remove(f.src / "z.jpg");
         ASSERT_EQ(::mkfifo((f.src / "z.jpg").c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    for (auto mode : {TTransferMode::Copy, TTransferMode::Move}) {
      Fixture f;
      Put(f.src / "z.jpg", "last");
      // A file already in dst makes the first item conflict, which gives the sabotage its moment
      // to run before z.jpg is reached.
      Put(f.dst / "a.jpg", "old");
      ::chmod((f.src / "album").c_str(), 0555);  // its copy is read-only too, yet undone
      const auto srcBefore = Tree(f.src);
      // forceCopy makes a move copy first too, so both modes fail on z.jpg after copying.
      auto options = Options(mode, true);
      options.onConflict = [&](const TConflict&) {
        c.sabotage(f);
        return TConflictAnswer{TConflictChoice::Replace};
      };
      // The order matters: z.jpg must come last for the failure to land after the other items are
      // placed.
      const auto result = TransferItems({f.src / "a.jpg", f.src / "album", f.src / "z.jpg"}, f.dst, options);
      EXPECT_EQ(result.outcome, TTransferOutcome::Failed) << c.name;
      EXPECT_EQ(result.errorPath, f.src / "z.jpg") << c.name << ": " << result.error;
      EXPECT_TRUE(result.placed.empty());
      EXPECT_EQ(Tree(f.dst), std::set<std::string>{"a.jpg"}) << c.name;
      EXPECT_EQ(Get(f.dst / "a.jpg"), "old") << c.name;
      auto srcAfter = Tree(f.src);
      // z.jpg is added back because the first case deleted it. In the pipe case it is still
      // listed, and the set ignores the duplicate.
      srcAfter.insert("z.jpg");
      EXPECT_EQ(srcAfter, srcBefore) << c.name;
      // The big file is still whole in the source.
      EXPECT_EQ(Get(f.src / "album" / "b.png").size(), 3u << 20);
      ::chmod((f.src / "album").c_str(), 0755);
    }
  }
}

TEST(FileTransfer, AReadOnlyTargetFolderLosesNothing) {
  // root ignores folder permissions, so the failure could not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  Fixture f;
  // The existing dst/album is read-only, so merging album into it must fail.
  fs::create_directories(f.dst / "album");
  ::chmod((f.dst / "album").c_str(), 0555);
  auto options = Options(TTransferMode::Move, true);
  options.onConflict = [](const TConflict&) { return TConflictAnswer{TConflictChoice::Replace}; };
  const auto result = TransferItems(f.Sources(), f.dst, options);
  ::chmod((f.dst / "album").c_str(), 0755);
  // Permissions are restored before these checks, so the temporary folder can be removed even if
  // they fail.
  EXPECT_EQ(result.outcome, TTransferOutcome::Failed);
  // Only the folder that was already there remains; a.jpg, placed before the failure, has been
  // taken back.
  EXPECT_EQ(Tree(f.dst), std::set<std::string>{"album"});
  EXPECT_EQ(Tree(f.src), (std::set<std::string>{"a.jpg", "album", "album/b.png", "album/link"}));
}

TEST(FileTransfer, CancelUndoesWhatWasDone) {
  Fixture f;
  Put(f.dst / "a.jpg", "old");
  std::atomic<bool> cancel{false};
  auto options = Options(TTransferMode::Move, true);
  // The transfer reads this flag while it runs.
  options.cancel = &cancel;
  options.onConflict = [&](const TConflict&) {
    cancel = true;  // the user presses Cancel while the first item is placed
    return TConflictAnswer{TConflictChoice::Replace};
  };
  const auto result = TransferItems(f.Sources(), f.dst, options);
  EXPECT_EQ(result.outcome, TTransferOutcome::Cancelled);
  // The replaced a.jpg is back to "old", and album never reaches dst.
  EXPECT_EQ(Tree(f.dst), std::set<std::string>{"a.jpg"});
  EXPECT_EQ(Get(f.dst / "a.jpg"), "old");
  EXPECT_EQ(Tree(f.src), (std::set<std::string>{"a.jpg", "album", "album/b.png", "album/link"}));
}

TEST(FileTransfer, RefusedBeforeAnythingIsDone) {
  Fixture f;
  for (auto mode : {TTransferMode::Copy, TTransferMode::Move}) {
    // Three calls must be refused before anything is done: a folder into itself, a list with one
    // missing source, and a file as the destination.
    const auto intoItself = TransferItems({f.src / "album"}, f.src / "album", Options(mode));
    EXPECT_EQ(intoItself.outcome, TTransferOutcome::Failed);
    const auto missing = TransferItems({f.src / "a.jpg", f.src / "gone.jpg"}, f.dst, Options(mode));
    EXPECT_EQ(missing.outcome, TTransferOutcome::Failed);
    // The missing entry is named, although a.jpg comes first and exists.
    EXPECT_EQ(missing.errorPath, f.src / "gone.jpg");
    const auto noFolder = TransferItems({f.src / "a.jpg"}, f.src / "a.jpg", Options(mode));
    EXPECT_EQ(noFolder.outcome, TTransferOutcome::Failed);
  }
  // After the six refused calls, dst is still empty and src is unchanged.
  EXPECT_EQ(Tree(f.dst), std::set<std::string>{});
  EXPECT_EQ(Tree(f.src), (std::set<std::string>{"a.jpg", "album", "album/b.png", "album/link"}));
}

TEST(FileNames, NumberedNamesAndNewFolders) {
  // The number goes before the extension. A name that is only a leading dot has no extension, and
  // with the third argument true the dot in v1.2 is not taken as one.
  EXPECT_EQ(NumberedName("photo.jpg", 2, false), "photo (2).jpg");
  EXPECT_EQ(NumberedName(".hidden", 3, false), ".hidden (3)");
  EXPECT_EQ(NumberedName("v1.2", 2, true), "v1.2 (2)");
  const std::string longName = std::string(250, 'x') + "\xC3\xA9.jpg";  // é across the cut
  // 250 bytes, two for é, then ".jpg" make 256. With " (12)" the name must be cut to fit 255
  // bytes, keeping the 9-byte " (12).jpg" and no lone first byte of é.
  const std::string numbered = NumberedName(longName, 12, false);
  EXPECT_LE(numbered.size(), 255u);
  EXPECT_EQ(numbered.substr(numbered.size() - 9), " (12).jpg");
  EXPECT_NE(static_cast<unsigned char>(numbered[numbered.size() - 10]), 0xC3);

  test::TempDir dir;
  // A file already holds number 3, so the third folder must skip to "New Folder (4)".
  Put(dir.path() / "New Folder (3)", "a file in the way");
  std::error_code ec;
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) made.push_back(CreateNewFolder(dir.path(), "New Folder", ec).filename().string());
  EXPECT_EQ(made, (std::vector<std::string>{"New Folder", "New Folder (2)", "New Folder (4)"}));
  EXPECT_TRUE(fs::is_directory(dir.path() / "New Folder (4)"));
  // A parent folder that does not exist gives an empty path and sets ec.
  EXPECT_TRUE(CreateNewFolder(dir.path() / "missing", "New Folder", ec).empty());
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace px::platform
