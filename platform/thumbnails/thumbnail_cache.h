#pragma once
// The desktop's shared thumbnail cache: PNG pictures under $XDG_CACHE_HOME/thumbnails/
// {normal,large,x-large,xx-large}, named by the MD5 of the file's URI, each saying in its
// text chunks which file (Thumb::URI) and which version of it (Thumb::MTime) it shows.
// File managers read ours and we read theirs. A picture is used only while the file's
// modification time (and size, when recorded) still match; failures are remembered in
// fail/<program>/ so an unreadable file is not decoded again until it changes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/io/bitmap.h"

namespace px::platform {

enum class TThumbnailSize { Normal, Large, XLarge, XXLarge };

int PixelsOf(TThumbnailSize size);             // 128, 256, 512, 1024
const char* FolderNameOf(TThumbnailSize size);  // "normal", "large", "x-large", "xx-large"
std::optional<TThumbnailSize> ParseThumbnailSize(std::string_view name);
// The smallest size whose pictures are at least `pixels` along their longer side.
TThumbnailSize SizeCovering(int pixels);

// What a thumbnail says about the file it shows.
struct TThumbnailInfo {
  int imageWidth = 0, imageHeight = 0;  // of the file's image; 0 when not recorded
  int bitsPerPixel = 0;                 // ours only; 0 for other programs' entries
  std::vector<uint8_t> icc;             // the picture's RGB profile; empty: sRGB
};

struct TThumbnail {
  TPxBitmap picture;  // px24RGB, with an alpha plane when the picture has transparency
  TThumbnailInfo info;
};

class TThumbnailCache {
 public:
  // $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails.
  static std::filesystem::path DefaultRoot();
  explicit TThumbnailCache(std::filesystem::path root = DefaultRoot());
  const std::filesystem::path& Root() const { return root_; }

  // "file:///..." of the absolute path, escaped the way the desktop's file managers do.
  static std::string UriOf(const std::filesystem::path& file);
  std::filesystem::path EntryPath(const std::filesystem::path& file, TThumbnailSize size) const;
  std::filesystem::path FailurePath(const std::filesystem::path& file) const;

  // The stored picture when it is current for the file. Nothing for a file this user
  // cannot read (its picture must not leak through the cache).
  std::optional<TThumbnail> Find(const std::filesystem::path& file, TThumbnailSize size) const;
  // A failure recorded for the file as it is now.
  bool HasFailed(const std::filesystem::path& file) const;

  // Written to a temporary file and renamed into place, readable by the user only, in
  // folders only the user can enter. False when it could not be written, or when the file
  // lies inside the cache itself (no thumbnails of thumbnails).
  bool Store(const std::filesystem::path& file, TThumbnailSize size, const TPxBitmap& picture,
             const TThumbnailInfo& info) const;
  bool StoreFailure(const std::filesystem::path& file) const;

 private:
  std::filesystem::path root_;
};

}  // namespace px::platform
