// The freedesktop trash under a temporary XDG_DATA_HOME, and the per-volume trash rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

#include "platform/files/trash.h"
#include "tests/support/test_support.h"

namespace px::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for the length of a scope.
class ScopedEnv {
 public:
  // The old value is saved only if the variable is set. The optional tells "unset" apart from "set
  // to empty".
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the saved value, or unsets the variable if there was none before.
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void ExpectTrashInfoText(const std::string& text, const std::string& escapedPath) {
  // The whole text must match: the header, the path, and a local date and time to the second with
  // no zone, each line ending in a newline.
  const std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  EXPECT_EQ(m[1].str(), escapedPath);
}

void ExpectTrashInfo(const fs::path& info, const std::string& escapedPath) { ExpectTrashInfoText(Get(info), escapedPath); }

TEST(Trash, HomeTrashWithItsInfoFiles) {
  test::TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  // With XDG_DATA_HOME set, the home trash is its Trash subfolder.
  const fs::path trash = dir.path() / "data" / "Trash";
  const fs::path photos = dir.path() / "my photos";
  fs::create_directories(photos / "album");
  // The name has a space, a percent sign and a non-ASCII letter, to test how the info file escapes
  // a path.
  std::ofstream(photos / "a b%é.jpg") << "first";
  // A file on the same file system as the data folder uses the home trash.
  EXPECT_EQ(TrashFolderFor(photos / "a b%é.jpg"), trash);

  const auto first = MoveToTrash(photos / "a b%é.jpg");
  ASSERT_EQ(first.outcome, TTrashOutcome::Trashed) << first.error;
  EXPECT_FALSE(fs::exists(photos / "a b%é.jpg"));
  EXPECT_EQ(first.trashedAs, trash / "files" / "a b%é.jpg");
  EXPECT_EQ(Get(first.trashedAs), "first");
  EXPECT_EQ(first.infoFile, trash / "info" / "a b%é.jpg.trashinfo");
  // The path is absolute and canonical, with each character that needs it percent-encoded. The
  // temporary part is used as is, since it holds nothing to escape.
  const std::string escapedFolder = fs::canonical(photos).parent_path().string() + "/my%20photos";
  // A space becomes %20, % becomes %25, and é becomes its two UTF-8 bytes, %C3%A9.
  ExpectTrashInfo(first.infoFile, escapedFolder + "/a%20b%25%C3%A9.jpg");
  // The trash folder is made with mode 0700.
  EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);

  // A second item of the same name keeps the first one's place.
  std::ofstream(photos / "a b%é.jpg") << "second";
  // The same name again is stored as "a b%é (2).jpg", and its info file records the same original
  // path as the first.
  const auto second = MoveToTrash(photos / "a b%é.jpg");
  ASSERT_EQ(second.outcome, TTrashOutcome::Trashed) << second.error;
  EXPECT_EQ(second.trashedAs, trash / "files" / "a b%é (2).jpg");
  EXPECT_EQ(Get(first.trashedAs), "first");
  ExpectTrashInfo(second.infoFile, escapedFolder + "/a%20b%25%C3%A9.jpg");

  const auto folder = MoveToTrash(photos / "album");
  ASSERT_EQ(folder.outcome, TTrashOutcome::Trashed) << folder.error;
  EXPECT_TRUE(fs::is_directory(trash / "files" / "album"));

  // A missing file cannot be trashed, and neither can the trash's own files folder.
  EXPECT_EQ(MoveToTrash(photos / "missing.jpg").outcome, TTrashOutcome::Failed);
  EXPECT_EQ(MoveToTrash(trash / "files").outcome, TTrashOutcome::Failed);
}

TEST(Trash, VolumeTrashFolderRules) {
  const uid_t uid = ::getuid();
  const std::string id = std::to_string(uid);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string expected;  // relative to the top folder; empty: none
  };
  // A sticky, world-writable .Trash gets a per-user subfolder. Without the sticky bit it is passed
  // over for .Trash-$uid. A link or a file in place of .Trash-$uid gives no trash at all.
  const std::vector<Case> cases = {
      {"nothing there yet", [](const fs::path&) {}, ".Trash-" + id},
      {"a sticky shared .Trash", [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 01777);
       }, ".Trash/" + id},
      {"a shared .Trash without the sticky bit", [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 0777);
       }, ".Trash-" + id},
      {"a link in place of .Trash-$uid", [id](const fs::path& top) {
         fs::create_directory(top / "elsewhere");
         fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + id));
       }, ""},
      {"a file in place of .Trash-$uid", [id](const fs::path& top) { std::ofstream(top / (".Trash-" + id)) << ""; }, ""},
  };
  for (const auto& c : cases) {
    test::TempDir top;
    c.prepare(top.path());
    const fs::path expected = c.expected.empty() ? fs::path() : top.path() / c.expected;
    // Each case expects the same answer whichever way the last argument is set.
    EXPECT_EQ(VolumeTrashFolder(top.path(), uid, false), expected) << c.name;
    EXPECT_EQ(VolumeTrashFolder(top.path(), uid, true), expected) << c.name;
    if (!expected.empty()) {
      // A folder that is returned must already exist.
      EXPECT_TRUE(fs::is_directory(expected)) << c.name;
    }
  }
  // Only root can give the folder to another owner, so this case runs only as root.
  if (uid == 0) {  // someone else's folder is never used
    test::TempDir top;
    fs::create_directory(top.path() / ".Trash-0");
    ASSERT_EQ(::chown((top.path() / ".Trash-0").c_str(), 4242, 4242), 0);
    EXPECT_EQ(VolumeTrashFolder(top.path(), 0, true), fs::path());
  }
}

// An item on another file system goes to that volume's trash, its path relative to the top.
TEST(Trash, OtherFileSystemUsesItsOwnTrash) {
  struct stat shm {}, tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  test::TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  fs::path top = "/dev/shm";
  // Climbs parent folders while they are on the same device as /dev/shm; the last one reached is
  // the mount's top.
  while (top.has_relative_path()) {  // the mount's top folder
    struct stat up {};
    if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != shm.st_dev) break;
    top = top.parent_path();
  }
  const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
  // Noted so that cleanup removes the volume trash only if the test created it.
  const bool hadTrash = fs::exists(own);
  const std::string name = "pxtest-trash-" + std::to_string(::getpid()) + ".jpg";
  std::ofstream("/dev/shm/" + name) << "x";
  const auto result = MoveToTrash("/dev/shm/" + name);
  std::string info;
  // The info file is read and everything removed before any ASSERT, so a failure leaves nothing
  // behind on /dev/shm.
  if (result.outcome == TTrashOutcome::Trashed) {
    info = Get(result.infoFile);
    fs::remove(result.trashedAs);
    fs::remove(result.infoFile);
  }
  if (!hadTrash) fs::remove_all(own);
  fs::remove("/dev/shm/" + name);
  ASSERT_EQ(result.outcome, TTrashOutcome::Trashed) << result.error;
  EXPECT_EQ(result.trashedAs.parent_path().parent_path(), own);
  // The recorded Path is relative to the volume's top, not absolute.
  ExpectTrashInfoText(info, fs::path("/dev/shm/" + name).lexically_relative(top).string());
}

TEST(Trash, DeletePermanentlyRemovesALinkNotItsTarget) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "kept");
  std::ofstream(dir.path() / "kept" / "a.jpg") << "a";
  fs::create_directories(dir.path() / "gone" / "sub");
  fs::create_directory_symlink(dir.path() / "kept", dir.path() / "gone" / "link");
  // A false result means no error. Deleting the folder removes the link inside it, while the
  // folder it points to and its file stay.
  EXPECT_FALSE(DeletePermanently(dir.path() / "gone"));
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  EXPECT_TRUE(fs::exists(dir.path() / "kept" / "a.jpg"));
}

}  // namespace
}  // namespace px::platform
