/*
 * Checks that TPxAtomicFile builds its output away from the target path and only puts it in place
 * on Commit, under the Keep, ReplaceLink and ReplaceTarget modes. It also checks that
 * RemoveStalePartialFiles clears the partial files left by a save that was killed. Each AtomicFile
 * case runs twice, because the fixture sets the process-wide UseUnnamedFiles switch from the test
 * parameter before every test. The Entries and Text helpers let each case check the full directory
 * listing as well as the file contents, so a leftover partial file fails the test as surely as
 * wrong bytes would.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "codecs/io/atomic_file.h"
#include "codecs/io/errors.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

// The names are sorted so the comparisons with expected vectors do not depend on directory
// iteration order. Names starting with a dot are included, so a hidden partial file left behind
// shows up.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes through the stream the atomic file hands out. As these tests check, the bytes only show
// at the target path once Commit succeeds.
void WriteAll(TPxAtomicFile& f, const std::string& text) { f.Stream().Write(text.data(), text.size()); }

std::string Text(const std::string& path) {
  const auto bytes = test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Every case runs with unnamed files and with named partial files.
class AtomicFile : public testing::TestWithParam<bool> {
 protected:
  // A true parameter selects unnamed files and false selects named partial files.
  void SetUp() override { UseUnnamedFiles(GetParam()); }
  // Sets the switch back to unnamed files, so a Named run does not carry its setting into later
  // tests.
  void TearDown() override { UseUnnamedFiles(true); }
};

}  // namespace

// The generator turns the bool into the readable suffixes Unnamed and Named in the test names.
INSTANTIATE_TEST_SUITE_P(Both, AtomicFile, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

// Keep has to refuse twice: when the constructor finds the file already there, and again at Commit
// when the file appeared after opening. The second case simulates another writer winning the race.
TEST_P(AtomicFile, KeepNeverReplacesNotEvenAFileThatAppearsMeanwhile) {
  test::TempDir dir;
  const std::string path = dir.file("out.png");
  test::WriteFile(path, {'o', 'l', 'd'});
  try {
    TPxAtomicFile f(path, TPxExisting::Keep);
    FAIL() << "an existing file was accepted";
  } catch (const EFCreateError& e) {
    // The message must carry the system's text for the existing-file error, and not just a generic
    // failure.
    EXPECT_NE(std::string(e.what()).find("File exists"), std::string::npos) << e.what();
  }
  // The old file is removed so the next open under Keep can succeed.
  fs::remove(path);

  {
    TPxAtomicFile f(path, TPxExisting::Keep);
    WriteAll(f, "new");
    test::WriteFile(path, {'o', 't', 'h', 'e', 'r'});  // another program was quicker
    EXPECT_THROW(f.Commit(), EFCreateError);
  }
  // The other writer's bytes survive, and the uncommitted atomic file left nothing beside them
  // once its destructor ran.
  EXPECT_EQ(Text(path), "other");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"out.png"});
}

// ReplaceLink puts a regular file where the symlink was and leaves the old target alone.
// ReplaceTarget writes through the link, so the link survives and the file it points to gets the
// new bytes.
TEST_P(AtomicFile, LinksAreReplacedAsLinksOrFollowedAsAsked) {
  test::TempDir dir;
  test::WriteFile(dir.file("photo.jpg"), {'o', 'l', 'd'});
  // The link target is relative, so it resolves inside the temporary directory.
  fs::create_symlink("photo.jpg", dir.file("link.jpg"));
  {
    TPxAtomicFile f(dir.file("link.jpg"), TPxExisting::ReplaceLink);
    WriteAll(f, "new");
    f.Commit();
  }
  EXPECT_FALSE(fs::is_symlink(dir.file("link.jpg")));
  EXPECT_EQ(Text(dir.file("link.jpg")), "new");
  EXPECT_EQ(Text(dir.file("photo.jpg")), "old");

  // The first half turned the link into a regular file, so the link is made again before testing
  // ReplaceTarget.
  fs::remove(dir.file("link.jpg"));
  fs::create_symlink("photo.jpg", dir.file("link.jpg"));
  {
    TPxAtomicFile f(dir.file("link.jpg"), TPxExisting::ReplaceTarget);
    WriteAll(f, "through");
    f.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(dir.file("link.jpg")));
  EXPECT_EQ(Text(dir.file("photo.jpg")), "through");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"link.jpg", "photo.jpg"}));
}

// The child process writes 100000 bytes and flushes them, so a partial file really holds data,
// then kills itself with SIGKILL so that no destructor or cleanup can run. The child only reaches
// _exit(3) if something threw or the signal did not kill it, and the WIFSIGNALED assertion then
// fails.
TEST_P(AtomicFile, AKilledSaveLeavesNothingOnceTheNextRunHasLooked) {
  test::TempDir dir;
  const std::string path = dir.file("a.png");
  test::WriteFile(path, {'o', 'l', 'd'});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      TPxAtomicFile f(path, TPxExisting::ReplaceTarget);
      WriteAll(f, std::string(100000, 'x'));
      f.Stream().Flush();
      ::raise(SIGKILL);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A normal exit, such as the _exit(3) after an exception, would mean the kill never happened and
  // the rest of the test would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Unnamed files vanish with the process; named partial files go at the next look.
  if (GetParam()) EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.png"});
  // Only partial files belonging to the output names passed in are considered. The call must leave
  // the directory holding just a.png, whichever mode left what.
  RemoveStalePartialFiles(dir.path(), {"a.png"});
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.png"});
  // The killed save never committed, so the old content is still in place.
  EXPECT_EQ(Text(path), "old");
}

// The names are chosen so that only the first matches on every point: leading dot, output name
// a.png, a middle part like k3j5x9q2, and the .part suffix. The others differ in one point each: a
// locked file, another output's name, a shorter middle part, a missing dot, or a different suffix.
TEST(AtomicFileCleanup, OnlyStalePartialFilesOfTheNamedOutputsAreRemoved) {
  test::TempDir dir;
  for (const char* name : {".a.png.k3j5x9q2.part", ".a.png.live0000.part", ".b.png.k3j5x9q2.part", ".a.png.short.part",
                           "a.png.k3j5x9q2.part", ".a.png.k3j5x9q2.partial"})
    test::WriteFile(dir.file(name), {'x'});
  // A save in progress holds its partial file locked.
  const int held = ::open(dir.file(".a.png.live0000.part").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // The exclusive lock is held until the descriptor is closed after the cleanup, so the cleanup
  // sees a save that is still in progress and must keep that file.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RemoveStalePartialFiles(dir.path(), {"a.png"});
  ::close(held);
  // Only .a.png.k3j5x9q2.part is gone. The locked file and every near-miss name remain.
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{".a.png.k3j5x9q2.partial", ".a.png.live0000.part",
                                                           ".a.png.short.part", ".b.png.k3j5x9q2.part",
                                                           "a.png.k3j5x9q2.part"}));
}
