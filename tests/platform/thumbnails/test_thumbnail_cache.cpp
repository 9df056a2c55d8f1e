// The shared thumbnail cache: entries of other programs used as they are, stale entries
// made again, failures remembered, files written privately and whole.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_commands.h"
#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "platform/thumbnails/thumbnail_maker.h"
#include "tests/support/test_support.h"

namespace px::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets fresh source and home folders, with the cache rooted at home_/thumbnails; the
// built-in codecs are registered before any picture is written or decoded.
class ThumbnailCache : public ::testing::Test {
 protected:
  void SetUp() override { RegisterBuiltinCodecs(); }

  // A picture file of w x h in `src_`, by our own writer.
  std::string Picture(const std::string& name, int w, int h) {
    // Aborting stays false when the save succeeds, and LastError explains any failure.
    TPxBitmap b = test::MakePattern(w, h);
    TImageIO io(&b);
    io.SaveToFile(src_.file(name));
    EXPECT_FALSE(io.Aborting) << io.LastError;
    return src_.file(name);
  }
  // Whole seconds, matching the Thumb::MTime text the entries carry. The stat result is not
  // checked, so a missing file gives 0.
  static int64_t MTime(const std::string& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mtim.tv_sec;
  }
  static int64_t FileSize(const std::string& file) { return static_cast<int64_t>(fs::file_size(file)); }
  // An entry as another program writes it: a solid picture and the given keys.
  static void WriteForeign(const fs::path& entry, const std::string& colour, const std::vector<std::string>& keys) {
    std::string cmd = test::SystemPython() + " " + PX_SOURCE_DIR "/tests/platform/thumbnails/write_entry.py " +
                      test::ShellQuote(entry.string()) + " 120 90 " + colour;
    for (const auto& k : keys) {
      cmd += ' ';
      cmd += test::ShellQuote(k);
    }
    int status = 0;
    test::RunCommand(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << cmd;
  }
  // Reads three bytes per pixel with the red byte last, so the colour "123456" gives p[2]=0x12,
  // p[1]=0x34, p[0]=0x56 and returns 0x123456.
  static uint32_t Colour(const TPxBitmap& b, int x, int y) {
    const uint8_t* p = b.Scanline(y) + 3 * x;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }

  test::TempDir src_, home_;
  // Declared after home_, so it is built once home_'s path exists.
  TThumbnailCache cache_{home_.path() / "thumbnails"};
};

TEST_F(ThumbnailCache, NamesFollowTheDesktopsConvention) {
  EXPECT_EQ(TThumbnailCache::UriOf("/home/jens/photos/me.png"), "file:///home/jens/photos/me.png");
  EXPECT_EQ(cache_.EntryPath("/home/jens/photos/me.png", TThumbnailSize::Normal),
            home_.path() / "thumbnails/normal/c6ee772d9e49320e97ec29a7eb5b1697.png");
  // Spaces, '#' and each byte of a non-ASCII letter are percent-encoded in the URI.
  EXPECT_EQ(TThumbnailCache::UriOf("/a b/c#d/\xC3\xA9.png"), "file:///a%20b/c%23d/%C3%A9.png");
  EXPECT_EQ(cache_.EntryPath("/x/../y.png", TThumbnailSize::XXLarge).parent_path().filename(), "xx-large");
  // Picks the smallest size that covers the request: normal entries are 128 wide (see the stale
  // test), so 129 needs Large, and 4000 gets the largest size.
  EXPECT_EQ(SizeCovering(80), TThumbnailSize::Normal);
  EXPECT_EQ(SizeCovering(129), TThumbnailSize::Large);
  EXPECT_EQ(SizeCovering(4000), TThumbnailSize::XXLarge);
}

// The entry's URI and MTime match the file, so its picture is returned without decoding. Unlike
// the cache's own entries, which report 24 bits per pixel, this entry reports 0.
TEST_F(ThumbnailCache, AnotherProgramsCurrentEntryIsUsedWithoutDecoding) {
  // Not an image at all: only the cache can answer for it.
  const std::string file = src_.file("undecodable.jpg");
  test::WriteFile(file, std::vector<uint8_t>(1000, 0x42));
  WriteForeign(cache_.EntryPath(file, TThumbnailSize::Normal), "123456",
               {"Thumb::URI=" + TThumbnailCache::UriOf(file), "Thumb::MTime=" + std::to_string(MTime(file))});
  TThumbnailResult r = FindOrMakeThumbnail(cache_, file, TThumbnailSize::Normal);
  ASSERT_EQ(r.origin, TThumbnailOrigin::Cache) << r.reason;
  EXPECT_EQ(r.thumbnail.picture.Width(), 120);
  EXPECT_EQ(Colour(r.thumbnail.picture, 5, 5), 0x123456u);
  EXPECT_EQ(r.thumbnail.info.bitsPerPixel, 0);
}

TEST_F(ThumbnailCache, StaleEntriesAreMadeAgain) {
  const std::string file = Picture("photo.bmp", 400, 300);
  const std::string uri = TThumbnailCache::UriOf(file), mtime = std::to_string(MTime(file));
  const fs::path entry = cache_.EntryPath(file, TThumbnailSize::Normal);
  // Each case makes the entry stale: an older MTime, a Size that differs from the file, another
  // file's URI, no MTime, or an MTime that is not a number.
  const std::vector<std::vector<std::string>> stale = {
      {"Thumb::URI=" + uri, "Thumb::MTime=" + std::to_string(MTime(file) - 3600)},  // an older version of the file
      {"Thumb::URI=" + uri, "Thumb::MTime=" + mtime, "Thumb::Size=" + std::to_string(FileSize(file) + 1)},
      {"Thumb::URI=file:///elsewhere.bmp", "Thumb::MTime=" + mtime},
      {"Thumb::URI=" + uri},
      {"Thumb::URI=" + uri, "Thumb::MTime=" + mtime + "x"},
  };
  for (const auto& keys : stale) {
    SCOPED_TRACE(keys.back());
    WriteForeign(entry, "ff0000", keys);
    TThumbnailResult r = FindOrMakeThumbnail(cache_, file, TThumbnailSize::Normal);
    ASSERT_EQ(r.origin, TThumbnailOrigin::Made) << r.reason;
    EXPECT_TRUE(r.stored);
    // 400 x 300 scaled to fit 128 keeps the aspect ratio and gives 128 x 96.
    EXPECT_EQ(r.thumbnail.picture.Width(), 128);
    EXPECT_EQ(r.thumbnail.picture.Height(), 96);
    // The rebuilt entry is current now, and it is ours.
    auto found = cache_.Find(file, TThumbnailSize::Normal);
    ASSERT_TRUE(found);
    // The rebuilt entry no longer shows the outside red, and it records the source width and bit
    // depth.
    EXPECT_NE(Colour(found->picture, 5, 5), 0xff0000u);
    EXPECT_EQ(found->info.imageWidth, 400);
    EXPECT_EQ(found->info.bitsPerPixel, 24);
  }
}

TEST_F(ThumbnailCache, EntriesArePrivateAndWholeAndNeverOfThemselves) {
  const std::string file = Picture("small.bmp", 50, 40);
  ASSERT_EQ(FindOrMakeThumbnail(cache_, file, TThumbnailSize::Large).origin, TThumbnailOrigin::Made);
  const fs::path entry = cache_.EntryPath(file, TThumbnailSize::Large);
  struct stat st {};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Both the size folder and the cache root are private to the owner.
  for (const fs::path& dir : {entry.parent_path(), cache_.Root()}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // Never enlarged; no temporary files left behind.
  EXPECT_EQ(cache_.Find(file, TThumbnailSize::Large)->picture.Width(), 50);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  // A file inside the cache gets a picture but no entry of its own.
  const TThumbnailResult inner = FindOrMakeThumbnail(cache_, entry, TThumbnailSize::Normal);
  EXPECT_EQ(inner.origin, TThumbnailOrigin::Made);
  EXPECT_FALSE(inner.stored);
  EXPECT_FALSE(fs::exists(cache_.EntryPath(entry, TThumbnailSize::Normal)));

  // Root can read the file regardless of its mode, so the check runs only for other users.
  if (::geteuid() != 0) {
    // A file the user cannot read is not looked up, so its picture cannot leak.
    ::chmod(file.c_str(), 0);
    EXPECT_FALSE(cache_.Find(file, TThumbnailSize::Large));
  }
}

TEST_F(ThumbnailCache, FailuresAreRememberedUntilTheFileChanges) {
  const std::string file = src_.file("broken.png");
  // A PNG signature with junk after it, which cannot be decoded.
  test::WriteFile(file, {0x89, 'P', 'N', 'G', 1, 2, 3});
  TThumbnailResult r = FindOrMakeThumbnail(cache_, file, TThumbnailSize::Normal);
  EXPECT_EQ(r.origin, TThumbnailOrigin::Failed);
  EXPECT_TRUE(fs::exists(cache_.FailurePath(file)));
  EXPECT_TRUE(cache_.HasFailed(file));
  r = FindOrMakeThumbnail(cache_, file, TThumbnailSize::Normal);
  EXPECT_EQ(r.origin, TThumbnailOrigin::Failed);
  // The second call gives up at once with a reason that mentions the earlier failure.
  EXPECT_NE(r.reason.find("before"), std::string::npos) << r.reason;

  // Repaired (and so newer): made at once.
  Picture("repaired.png", 20, 20);
  fs::copy_file(src_.file("repaired.png"), file, fs::copy_options::overwrite_existing);
  // Moving the time 5 s ahead makes the whole-second MTime differ from the one recorded with the
  // failure, even if the copy lands in the same second.
  const auto later = fs::last_write_time(file) + std::chrono::seconds(5);
  fs::last_write_time(file, later);
  EXPECT_FALSE(cache_.HasFailed(file));
  EXPECT_EQ(FindOrMakeThumbnail(cache_, file, TThumbnailSize::Normal).origin, TThumbnailOrigin::Made);
  // Missing files are not remembered.
  EXPECT_EQ(FindOrMakeThumbnail(cache_, src_.file("none.png"), TThumbnailSize::Normal).origin, TThumbnailOrigin::Failed);
  EXPECT_FALSE(fs::exists(cache_.FailurePath(src_.file("none.png"))));
}

TEST_F(ThumbnailCache, TheCommandLineFillsTheCache) {
  const std::string a = Picture("a.bmp", 900, 600), b = Picture("b.bmp", 300, 700);
  const std::string junk = src_.file("junk.jpg");
  test::WriteFile(junk, std::vector<uint8_t>(64, 1));
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", home_.path().c_str(), 1);
  std::ostringstream out, err;
  const int status = RunCli({"thumbnail", "--size", "x-large", a, junk, b}, out, err);
  if (old) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  // Exit status 1 when some file fails: only the paths of the entries made are printed, in order,
  // and the junk file is named on the error stream.
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.str(), cache_.EntryPath(a, TThumbnailSize::XLarge).string() + "\n" +
                           cache_.EntryPath(b, TThumbnailSize::XLarge).string() + "\n");
  EXPECT_NE(err.str().find(junk), std::string::npos);
  auto pa = cache_.Find(a, TThumbnailSize::XLarge), pb = cache_.Find(b, TThumbnailSize::XLarge);
  ASSERT_TRUE(pa && pb);
  // 900 x 600 is limited by its width and 300 x 700 by its height, each to 512 pixels.
  EXPECT_EQ(pa->picture.Width(), 512);
  EXPECT_EQ(pb->picture.Height(), 512);

  std::ostringstream o2, e2;
  // An unknown size name is a usage error and returns 2.
  EXPECT_EQ(RunCli({"thumbnail", "--size", "huge", a}, o2, e2), 2);
}

}  // namespace
}  // namespace px::platform
