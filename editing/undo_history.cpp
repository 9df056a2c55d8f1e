/*
 * Keeps undo and redo stacks of whole-image snapshots. Before a new snapshot is taken or one is
 * restored, every other entry is written to an unnamed temporary file and its pixels are freed.
 * Push appends at the back of a stack and trims the oldest entries to the limit. Restore reads the
 * newest entry back through TEntry::Take, and can move the current image onto the opposite stack
 * under the restored entry's caption.
 */
#include "editing/undo_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace px::editing {

namespace {

// Order: a non-empty TMPDIR, then /var/tmp if it is a writable directory, then /tmp as the last
// resort.
std::string DefaultSpillFolder() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  struct stat st {};
  if (::stat("/var/tmp", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/var/tmp", W_OK) == 0) return "/var/tmp";
  return "/tmp";
}

// An unnamed file in `folder`, private to this process; -1 when none can be made.
int OpenAnonymousFile(const std::string& folder) {
#ifdef O_TMPFILE
  // O_TMPFILE makes a file with no name at all; where the kernel or file system refuses, the
  // mkostemp path below is used instead.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = folder + "/.pictoralynx-undo-XXXXXX";
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
  // than the string's storage.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd2 = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd2 < 0) return -1;
  ::unlink(buf.data());
  return fd2;
}

bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    // Each call is capped at 1 GiB (1 << 30), so a 3 GiB write takes at least three calls; short
    // writes advance the pointer and offset and loop.
    const ssize_t k = ::pwrite(fd, p, std::min<size_t>(n, size_t{1} << 30), at);
    // An interrupted call is retried; any other error, or a zero-byte write, ends the loop with
    // false.
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k, n -= static_cast<size_t>(k), at += k;
  }
  return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    // Same chunking and retry as WriteAll; a zero return means end of file before n bytes arrived,
    // which counts as failure.
    const ssize_t k = ::pread(fd, p, std::min<size_t>(n, size_t{1} << 30), at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k, n -= static_cast<size_t>(k), at += k;
  }
  return true;
}

// A 1×500 or 500×1 image counts as tiny, and so does 0×0.
bool Tiny(const TPxBitmap& b) { return b.Width() < 2 || b.Height() < 2; }

}  // namespace

// An entry is either in memory (image set, fd -1) or spilled (image empty, fd open, and the fields
// below describe the layout).
struct TUndoHistory::TEntry {
  std::string caption;
  TPxBitmap image;  // empty while spilled
  // The spilled form: pixels, then the alpha plane's.
  int fd = -1;
  int width = 0, height = 0;
  TPxPixelFormat format = pxNone;
  // Copied out at spill time so Take can rebuild an 8-bit paletted bitmap; only the first
  // paletteCount entries are used.
  std::array<TRGB, 256> palette{};
  int paletteCount = 0;
  bool hasAlpha = false;

  ~TEntry() {
    // Closing the last descriptor of the unlinked file lets the system reclaim its space.
    if (fd >= 0) ::close(fd);
  }

  bool Spill(const std::string& folder) {
    // An already spilled entry reports true; an empty, unspilled one reports false and gets no
    // file.
    if (fd >= 0 || image.IsEmpty()) return fd >= 0;
    const int f = OpenAnonymousFile(folder);
    if (f < 0) return false;
    const size_t bytes = image.SizeBytes();
    bool ok = WriteAll(f, image.Scanline(0), bytes, 0);
    // The alpha plane is written right after the colour pixels, at offset `bytes`, which is where
    // Take reads it.
    if (ok && image.HasAlpha()) ok = WriteAll(f, image.Alpha()->Scanline(0), image.Alpha()->SizeBytes(), static_cast<off_t>(bytes));
    // On any write failure the file is dropped and the entry stays in memory untouched.
    if (!ok) {
      ::close(f);
      return false;
    }
    fd = f;
    width = image.Width(), height = image.Height(), format = image.PixelFormat();
    palette = image.Palette(), paletteCount = image.PaletteCount();
    hasAlpha = image.HasAlpha();
    // The pixels are freed only after both writes succeeded and the layout was recorded.
    image.Free();
    image.RemoveAlpha();
    return true;
  }

  // The snapshot as a bitmap, read back when spilled. False when memory runs out or the
  // file cannot be read.
  bool Take(TPxBitmap& out) {
    // An in-memory entry hands its image over by move, so the entry is left empty.
    if (fd < 0) {
      out = std::move(image);
      return true;
    }
    TPxBitmap b;
    if (!b.Allocate(width, height, format)) return false;
    // Only px8p gets its palette back; other formats carry none.
    if (format == px8p) b.SetPalette(std::span<const TRGB>(palette.data(), static_cast<size_t>(paletteCount)));
    const size_t bytes = b.SizeBytes();
    if (!ReadAll(fd, b.Scanline(0), bytes, 0)) return false;
    if (hasAlpha) {
      auto a = std::make_unique<TPxBitmap>();
      // The alpha plane comes back as px8g of the same size.
      if (!a->Allocate(width, height, px8g) || !ReadAll(fd, a->Scanline(0), a->SizeBytes(), static_cast<off_t>(bytes)))
        return false;
      b.SetAlpha(std::move(a));
    }
    out = std::move(b);
    return true;
  }
};

// The limit is the per-stack entry count; the spill folder can be changed later with
// SetSpillFolder.
TUndoHistory::TUndoHistory(size_t limit) : limit_(limit), spillFolder_(DefaultSpillFolder()) {}
TUndoHistory::~TUndoHistory() = default;

void TUndoHistory::SetLimit(size_t limit) {
  // Both stacks lose their oldest entries from the front; a limit of 0 empties both.
  limit_ = limit;
  while (undo_.size() > limit_) undo_.pop_front();
  while (redo_.size() > limit_) redo_.pop_front();
}

// Spilling is best effort: an entry whose spill fails stays in memory.
void TUndoHistory::SpillAllBut(const TEntry* keep) {
  for (auto* stack : {&undo_, &redo_})
    for (auto& e : *stack)
      if (e.get() != keep) e->Spill(spillFolder_);
}

bool TUndoHistory::Push(std::deque<std::unique_ptr<TEntry>>& stack, std::unique_ptr<TEntry> entry) {
  // With a limit of 0 the entry is discarded and nothing is stored.
  if (limit_ == 0) return false;
  stack.push_back(std::move(entry));
  while (stack.size() > limit_) stack.pop_front();
  return true;
}

bool TUndoHistory::SaveUndo(const TPxBitmap& image, const std::string& caption) {
  // Tiny or empty images, or a zero limit, are not saved.
  if (Tiny(image) || image.IsEmpty() || limit_ == 0) return false;
  // The older snapshot leaves memory before the new one is taken: at most the image and
  // one snapshot are resident at any time.
  SpillAllBut(nullptr);
  auto e = std::make_unique<TEntry>();
  e->caption = caption;
  try {
    // A copy that cannot be allocated is reported as failure instead of throwing out of the
    // history.
    e->image = image;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A copy that came out empty is also treated as a failure.
  if (e->image.IsEmpty()) return false;
  return Push(undo_, std::move(e));
}

bool TUndoHistory::Restore(std::deque<std::unique_ptr<TEntry>>& from, std::deque<std::unique_ptr<TEntry>>* to,
                           TPxBitmap& image) {
  if (from.empty()) return false;
  // Everything except the entry about to be restored goes to disk, so memory holds the current
  // image plus that one snapshot.
  SpillAllBut(from.back().get());
  TPxBitmap restored;
  // If the read fails the stacks are left as they were, apart from the spills just done.
  if (!from.back()->Take(restored)) return false;
  std::unique_ptr<TEntry> done = std::move(from.back());
  from.pop_back();
  if (to && !Tiny(image) && !image.IsEmpty()) {
    auto e = std::make_unique<TEntry>();
    // The new entry on the opposite stack takes the restored entry's caption, so undoing "Blur"
    // offers "Blur" as the redo.
    e->caption = done->caption;
    e->image = std::move(image);  // the current image moves over, no copy
    Push(*to, std::move(e));
  }
  image = std::move(restored);
  return true;
}

bool TUndoHistory::Undo(TPxBitmap& image) { return Restore(undo_, &redo_, image); }
bool TUndoHistory::Redo(TPxBitmap& image) { return Restore(redo_, &undo_, image); }
// With no target stack the current image is simply overwritten.
bool TUndoHistory::RevertLast(TPxBitmap& image) { return Restore(undo_, nullptr, image); }

void TUndoHistory::DropLast() {
  // No-op on an empty undo stack.
  if (!undo_.empty()) undo_.pop_back();
}

void TUndoHistory::ClearRedo() { redo_.clear(); }

void TUndoHistory::Clear() {
  undo_.clear();
  redo_.clear();
}

std::string TUndoHistory::UndoCaption() const { return undo_.empty() ? std::string() : undo_.back()->caption; }
std::string TUndoHistory::RedoCaption() const { return redo_.empty() ? std::string() : redo_.back()->caption; }

// Spilled entries have empty images and add nothing; for each resident one, its pixel bytes and
// its alpha plane's count.
size_t TUndoHistory::ResidentBytes() const {
  size_t n = 0;
  for (const auto* stack : {&undo_, &redo_})
    for (const auto& e : *stack)
      if (!e->image.IsEmpty()) n += e->image.SizeBytes() + (e->image.HasAlpha() ? e->image.Alpha()->SizeBytes() : 0);
  return n;
}

}  // namespace px::editing
