/*
 * Reads and writes PNG entries of the shared thumbnail cache, named by the MD5 of the file's URI.
 * Find and HasFailed stat the file first, then accept an entry only when its Thumb::URI,
 * Thumb::MTime and (if present) Thumb::Size text chunks match. Store and StoreFailure both go
 * through Write, which stamps those chunks from a fresh stat and puts the PNG in place through a
 * temporary file and rename. Failures are 1x1 pictures under a fail folder named with the program
 * version.
 */
#include "platform/thumbnails/thumbnail_cache.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "platform/registry/atomic_file.h"

namespace px::platform {

namespace fs = std::filesystem;

namespace {

// The order follows TThumbnailSize: PixelsOf, FolderNameOf and ParseThumbnailSize index this table
// by enum value, and SizeCovering relies on the sizes rising.
constexpr std::array<std::pair<const char*, int>, 4> kSizes = {
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// An xx-large RGBA picture stays well below this.
constexpr size_t kMaxEntryBytes = size_t{32} << 20;

// Failures are the program's own: another version may read what this one could not.
constexpr const char* kFailFolder = "pictoralynx-" PX_VERSION_TEXT;

// The modification time is kept in whole seconds and the size in bytes, as written to and compared
// with the text chunks.
struct TFileState {
  int64_t mtime = 0;
  int64_t size = 0;
};

// The file as it is now, when it is a file this user may read.
std::optional<TFileState> StateOf(const fs::path& file) {
  struct stat st {};
  // Directories, devices and files this user cannot read give nothing, so Find and HasFailed
  // answer no and Write refuses.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), R_OK) != 0) return std::nullopt;
  return TFileState{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_size)};
}

// When the path cannot be made absolute, the path as given is used. Normalising is lexical only,
// so symbolic links are not resolved and two links to one file get separate entries.
fs::path Absolute(const fs::path& file) {
  std::error_code ec;
  fs::path p = fs::absolute(file, ec);
  return (ec ? file : p).lexically_normal();
}

// The whole text must be a decimal integer; surrounding spaces, a leading '+' or trailing
// characters make it nothing.
std::optional<int64_t> ParseInteger(const std::string& text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// Pairs keywords with texts by index, up to the shorter of the two lists; for a repeated keyword
// the first one wins.
class TKeys {
 public:
  explicit TKeys(const TIOParamsVals& p) : p_(p) {}
  const std::string* Find(std::string_view key) const {
    for (size_t i = 0; i < p_.PNG_Keywords.size() && i < p_.PNG_Texts.size(); ++i)
      if (p_.PNG_Keywords[i] == key) return &p_.PNG_Texts[i];
    return nullptr;
  }
  int Integer(std::string_view key) const {
    const std::string* t = Find(key);
    const auto v = t ? ParseInteger(*t) : std::nullopt;
    // A value that is unparsable, not positive or beyond int range gives 0, the same "not
    // recorded" value TThumbnailInfo uses.
    return v && *v > 0 && *v <= INT32_MAX ? static_cast<int>(*v) : 0;
  }

 private:
  const TIOParamsVals& p_;
};

// The entry at `path` when it names `uri` at the file's current state.
bool IsCurrent(const TIOParamsVals& p, const std::string& uri, const TFileState& state) {
  // URI and MTime are both required, while Size is checked only when the entry has it. The URI
  // check means an entry found by hash still has to name this very file.
  const TKeys keys(p);
  const std::string* u = keys.Find("Thumb::URI");
  const std::string* m = keys.Find("Thumb::MTime");
  if (!u || !m || *u != uri) return false;
  const auto mtime = ParseInteger(*m);
  if (!mtime || *mtime != state.mtime) return false;
  if (const std::string* s = keys.Find("Thumb::Size")) {
    const auto size = ParseInteger(*s);
    if (!size || *size != state.size) return false;
  }
  return true;
}

// Every missing folder of `dir` is made private to the user; existing ones stay as they are.
bool MakeFolders(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // Parents are made first through recursion; the parent_path() != dir test ends it at the root.
  if (dir.has_parent_path() && dir.parent_path() != dir && !MakeFolders(dir.parent_path())) return false;
  // EEXIST counts as success, so a folder another process creates in between does no harm.
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

// A temporary file beside the entry (mkstemp makes it 0600), renamed over it when whole.
// No sync: a lost entry is made again, and a torn one cannot appear.
bool WriteEntry(const fs::path& path, std::span<const uint8_t> png) {
  if (!MakeFolders(path.parent_path())) return false;
  // The hidden ".<entry>.XXXXXX" name sits in the entry's own folder, so rename stays within one
  // file system and replaces the entry in one step.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string pattern = (path.parent_path() / name).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return false;
  bool ok = true;
  // The loop carries on after short writes and EINTR; a return of 0 counts as failure, so the loop
  // cannot spin.
  for (size_t done = 0; ok && done < png.size();) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close runs even after a failed write, so the descriptor is released either way.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(pattern.c_str(), path.c_str()) == 0;
  // On any failure only the temporary file is removed; an existing entry is left untouched.
  if (!ok) ::unlink(pattern.c_str());
  return ok;
}

std::string Md5Hex(const std::string& text) {
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.c_str(), static_cast<gssize>(text.size()));
  std::string hex = sum ? sum : "";
  g_free(sum);
  return hex;
}

// A file under the root gives a relative path that does not start with "..", e.g.
// ".../thumbnails/normal/x.png" against ".../thumbnails" gives "normal/x.png". The root itself
// gives "." and counts as inside.
bool Inside(const fs::path& file, const fs::path& folder) {
  const fs::path rel = file.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

int PixelsOf(TThumbnailSize size) { return kSizes[static_cast<size_t>(size)].second; }
const char* FolderNameOf(TThumbnailSize size) { return kSizes[static_cast<size_t>(size)].first; }

std::optional<TThumbnailSize> ParseThumbnailSize(std::string_view name) {
  for (size_t i = 0; i < kSizes.size(); ++i)
    if (name == kSizes[i].first) return static_cast<TThumbnailSize>(i);
  return std::nullopt;
}

// For example, 200 gives Large (256); anything above 1024 still gives XXLarge.
TThumbnailSize SizeCovering(int pixels) {
  for (size_t i = 0; i < kSizes.size(); ++i)
    if (pixels <= kSizes[i].second) return static_cast<TThumbnailSize>(i);
  return TThumbnailSize::XXLarge;
}

fs::path TThumbnailCache::DefaultRoot() {
  // Only an absolute XDG_CACHE_HOME is taken. Otherwise HOME is used, and "/" when HOME is unset
  // or empty.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return fs::path(cache) / "thumbnails";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".cache" / "thumbnails";
}

TThumbnailCache::TThumbnailCache(fs::path root) : root_(std::move(root)) {}

std::string TThumbnailCache::UriOf(const fs::path& file) {
  gchar* uri = g_filename_to_uri(Absolute(file).c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

fs::path TThumbnailCache::EntryPath(const fs::path& file, TThumbnailSize size) const {
  return root_ / FolderNameOf(size) / (Md5Hex(UriOf(file)) + ".png");
}

fs::path TThumbnailCache::FailurePath(const fs::path& file) const {
  return root_ / "fail" / kFailFolder / (Md5Hex(UriOf(file)) + ".png");
}

std::optional<TThumbnail> TThumbnailCache::Find(const fs::path& file, TThumbnailSize size) const {
  // The file is checked before the entry is read, so nothing comes back for a missing or
  // unreadable file even when an entry exists. Entries over 32 MiB are not read.
  const auto state = StateOf(file);
  if (!state) return std::nullopt;
  const std::optional<std::string> bytes = ReadWholeFile(EntryPath(file, size), kMaxEntryBytes);
  if (!bytes) return std::nullopt;
  TThumbnail t;
  TImageIO io(&t.picture);
  try {
    auto stream = TPxMemoryStream::View({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    io.LoadStreamAs(stream, ioPNG);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (io.Aborting || t.picture.IsEmpty() || !IsCurrent(io.Params, UriOf(file), *state)) return std::nullopt;
  // Entries written by other programs may hold other pixel formats; all are turned into px24RGB
  // here.
  if (t.picture.PixelFormat() != px24RGB && !ConvertPixelFormatInPlace(t.picture, px24RGB)) return std::nullopt;
  const TKeys keys(io.Params);
  t.info.imageWidth = keys.Integer("Thumb::Image::Width");
  t.info.imageHeight = keys.Integer("Thumb::Image::Height");
  t.info.bitsPerPixel = keys.Integer("X-Pictoralynx::BitsPerPixel");
  t.info.icc = io.Params.InputICC.data;
  return t;
}

// Only the PNG's header and text chunks are read, not its pixels.
bool TThumbnailCache::HasFailed(const fs::path& file) const {
  const auto state = StateOf(file);
  if (!state) return false;
  const std::optional<std::string> bytes = ReadWholeFile(FailurePath(file), kMaxEntryBytes);
  if (!bytes) return false;
  TPxBitmap picture;
  TImageIO io(&picture);
  try {
    auto stream = TPxMemoryStream::View({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
    io.ReadInfoFromStreamAs(stream, ioPNG);
  } catch (const std::exception&) {
    return false;
  }
  return !io.Aborting && IsCurrent(io.Params, UriOf(file), *state);
}

namespace {

bool Write(const fs::path& entry, const fs::path& file, const fs::path& root, const TPxBitmap& picture,
           const TThumbnailInfo& info) {
  const auto state = StateOf(file);
  // The state is taken at store time, so the entry records the file as it is now.
  if (!state || picture.IsEmpty() || Inside(Absolute(file), Absolute(root))) return false;
  // TImageIO takes a non-const bitmap, hence the copy of the caller's picture.
  TPxBitmap copy = picture;
  TImageIO io(&copy);
  TIOParamsVals& p = io.Params;
  auto key = [&p](const char* k, std::string v) {
    p.PNG_Keywords.emplace_back(k);
    p.PNG_Texts.push_back(std::move(v));
  };
  key("Thumb::URI", TThumbnailCache::UriOf(file));
  key("Thumb::MTime", std::to_string(state->mtime));
  key("Thumb::Size", std::to_string(state->size));
  if (info.imageWidth > 0 && info.imageHeight > 0) {
    key("Thumb::Image::Width", std::to_string(info.imageWidth));
    key("Thumb::Image::Height", std::to_string(info.imageHeight));
  }
  if (info.bitsPerPixel > 0) key("X-Pictoralynx::BitsPerPixel", std::to_string(info.bitsPerPixel));
  key("Software", "Pictoralynx");
  p.InputICC.data = info.icc;
  TPxMemoryStream png;
  try {
    io.SaveToStream(png, ioPNG);
  } catch (const std::exception&) {
    return false;
  }
  return !io.Aborting && WriteEntry(entry, png.Bytes());
}

}  // namespace

bool TThumbnailCache::Store(const fs::path& file, TThumbnailSize size, const TPxBitmap& picture,
                            const TThumbnailInfo& info) const {
  return Write(EntryPath(file, size), file, root_, picture, info);
}

// The one-pixel picture only carries the text chunks that HasFailed checks.
bool TThumbnailCache::StoreFailure(const fs::path& file) const {
  TPxBitmap dot;
  if (!dot.Allocate(1, 1, px24RGB)) return false;
  return Write(FailurePath(file), file, root_, dot, {});
}

}  // namespace px::platform
