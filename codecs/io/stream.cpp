/*
 * Implements the byte streams. A memory stream works over an owned growable vector or a borrowed
 * read-only span. A POSIX descriptor stream has a separate read buffer and write buffer. The file
 * stream keeps its logical position pos_ apart from the descriptor's offset fdPos_ and seeks the
 * descriptor only when a read or write needs it. Reading first flushes pending writes, and writing
 * first drops the read buffer. As a result, reads see earlier writes and no stale read data
 * survives a write.
 */
#include "codecs/io/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "codecs/io/errors.h"

namespace px {

namespace {
constexpr size_t kReadBufferSize = 64 * 1024;
constexpr size_t kWriteBufferSize = 256 * 1024;
// Reads with at least this many bytes still to go bypass the read buffer.
constexpr size_t kDirectReadThreshold = 32 * 1024;
}  // namespace

void TPxStream::ReadBuffer(void* dst, size_t n) {
  // Any short count, at end of data or after a failed file read, becomes TPxDataError.
  if (Read(dst, n) != n) throw TPxDataError("unexpected end of data");
}

TPxMemoryStream TPxMemoryStream::View(std::span<const uint8_t> bytes) {
  TPxMemoryStream s;
  s.view_ = bytes;
  // A null span would make the stream look owning. Pointing it at an empty literal keeps
  // view_.data() non-null, which marks the stream read-only for Bytes and Write.
  if (!s.view_.data()) s.view_ = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(""), 0);
  return s;
}

size_t TPxMemoryStream::Read(void* dst, size_t n) {
  const auto bytes = Bytes();
  // Positions at or past the end, which Seek allows, read nothing.
  if (pos_ >= static_cast<int64_t>(bytes.size())) return 0;
  const size_t avail = bytes.size() - static_cast<size_t>(pos_);
  const size_t k = std::min(n, avail);
  if (k) std::memcpy(dst, bytes.data() + pos_, k);
  pos_ += static_cast<int64_t>(k);
  return k;
}

void TPxMemoryStream::Write(const void* src, size_t n) {
  if (view_.data()) throw TPxWriteError("stream is read-only");
  const size_t end = static_cast<size_t>(pos_) + n;
  // Writing past the end grows the buffer and zero-fills the gap. At position 10 in a 4-byte
  // buffer, writing 2 bytes makes it 12 bytes with bytes 4..9 zero.
  if (end > owned_.size()) owned_.resize(end);
  if (n) std::memcpy(owned_.data() + pos_, src, n);
  pos_ = static_cast<int64_t>(end);
}

TPxFileStream::TPxFileStream(const std::filesystem::path& path, Mode mode) : path_(path.string()) {
  // The descriptor is not inherited across exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
  }
  // The 0666 mode matters only when a file is created, and the process umask reduces it.
  fd_ = ::open(path_.c_str(), flags, 0666);
  int err = fd_ < 0 ? errno : 0;
  if (fd_ >= 0) {
    struct stat st {};
    // open can succeed on a directory, so the descriptor is closed and the case is reported as
    // EISDIR like any open failure.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      err = EISDIR;
    }
  }
  if (fd_ < 0) {
    const std::string reason = std::strerror(err);
    // Creating modes throw EFCreateError and the others throw EFOpenError; both carry errno.
    if (mode == Mode::Create || mode == Mode::CreateNew)
      throw EFCreateError("Cannot create file \"" + path_ + "\". " + reason, err);
    throw EFOpenError("Cannot open file \"" + path_ + "\". " + reason, err);
  }
  writable_ = mode != Mode::Read;
}

// The descriptor is treated as writable and is closed by this stream's Close.
TPxFileStream::TPxFileStream(int fd, const std::filesystem::path& path) : fd_(fd), path_(path.string()), writable_(true) {}

TPxFileStream::~TPxFileStream() {
  try {
    // Flush inside Close can throw; the destructor swallows it.
    Close();
  } catch (...) {
  }
}

void TPxFileStream::Close() {
  if (fd_ < 0) return;
  // Pending writes go out before the descriptor closes; if Flush throws, the descriptor stays
  // open.
  Flush();
  ::close(fd_);
  fd_ = -1;
}

int64_t TPxFileStream::Size() const {
  // A read-only file's size is fetched once and then cached.
  if (!writable_ && size_ >= 0) return size_;
  struct stat st {};
  int64_t s = (fd_ >= 0 && ::fstat(fd_, &st) == 0) ? static_cast<int64_t>(st.st_size) : 0;
  // Buffered writes that extend past the file's current end count toward the size before they
  // reach the disk.
  if (!wbuf_.empty()) s = std::max<int64_t>(s, wbufStart_ + static_cast<int64_t>(wbuf_.size()));
  if (!writable_) size_ = s;
  return s;
}

void TPxFileStream::DropReadBuffer() {
  rbuf_.clear();
  rbufStart_ = 0;
}

void TPxFileStream::FillReadBuffer() {
  rbuf_.resize(kReadBufferSize);
  // The descriptor is repositioned only when it differs from the logical position, so sequential
  // refills need no seek.
  if (fdPos_ != pos_) {
    if (::lseek(fd_, pos_, SEEK_SET) < 0) {
      rbuf_.clear();
      return;
    }
    fdPos_ = pos_;
  }
  ssize_t got;
  do {
    got = ::read(fd_, rbuf_.data(), rbuf_.size());
  } while (got < 0 && errno == EINTR);
  // A read error is treated like end of file: the buffer ends up empty, and Read takes that as the
  // end.
  if (got < 0) got = 0;
  rbuf_.resize(static_cast<size_t>(got));
  rbufStart_ = pos_;
  // The descriptor now sits got bytes past the start of the buffer.
  fdPos_ += got;
}

size_t TPxFileStream::Read(void* dst, size_t n) {
  if (fd_ < 0 || n == 0) return 0;
  // Pending writes are flushed first so that this read sees them.
  Flush();
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n) {
    // Serve from the buffer when the position lies inside it.
    if (!rbuf_.empty() && pos_ >= rbufStart_ && pos_ < rbufStart_ + static_cast<int64_t>(rbuf_.size())) {
      const size_t off = static_cast<size_t>(pos_ - rbufStart_);
      const size_t k = std::min(n - done, rbuf_.size() - off);
      std::memcpy(out + done, rbuf_.data() + off, k);
      done += k;
      pos_ += static_cast<int64_t>(k);
      continue;
    }
    // Requests of 32 KiB or more go straight into the caller's memory instead of through the 64
    // KiB buffer.
    if (n - done >= kDirectReadThreshold) {
      // Large reads go straight into the caller's memory.
      if (fdPos_ != pos_) {
        if (::lseek(fd_, pos_, SEEK_SET) < 0) break;
        fdPos_ = pos_;
      }
      ssize_t got;
      do {
        got = ::read(fd_, out + done, n - done);
      } while (got < 0 && errno == EINTR);
      // Zero means end of file. An error also ends the read, and the bytes gathered so far are
      // returned.
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      pos_ += got;
      fdPos_ += got;
      continue;
    }
    FillReadBuffer();
    // An empty refill means end of file or an error, so the short count is returned.
    if (rbuf_.empty()) break;
  }
  return done;
}

void TPxFileStream::Write(const void* src, size_t n) {
  if (fd_ < 0 || !writable_) throw TPxWriteError("stream is not writable: " + path_);
  // The read buffer may hold bytes this write overwrites, so it is dropped.
  DropReadBuffer();
  // The write buffer covers one contiguous range, so a write anywhere else, such as after a Seek,
  // flushes it first.
  if (!wbuf_.empty() && pos_ != wbufStart_ + static_cast<int64_t>(wbuf_.size())) Flush();
  if (wbuf_.empty()) wbufStart_ = pos_;
  const auto* in = static_cast<const uint8_t*>(src);
  // With 200 KiB pending, a 100 KiB write would pass 256 KiB. The 200 KiB are flushed and the 100
  // KiB buffered, while a write of 256 KiB or more goes directly to the descriptor.
  if (wbuf_.size() + n > kWriteBufferSize) {
    Flush();
    wbufStart_ = pos_;
    if (n >= kWriteBufferSize) {
      if (fdPos_ != pos_) {
        if (::lseek(fd_, pos_, SEEK_SET) < 0) throw TPxWriteError("seek failed: " + path_);
        fdPos_ = pos_;
      }
      size_t done = 0;
      while (done < n) {
        const ssize_t w = ::write(fd_, in + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          // A write that returns 0 is reported as ENOSPC.
          const int err = w < 0 ? errno : ENOSPC;
          throw TPxWriteError(std::string("write failed: ") + std::strerror(err));
        }
        done += static_cast<size_t>(w);
      }
      pos_ += static_cast<int64_t>(n);
      fdPos_ = pos_;
      return;
    }
  }
  wbuf_.insert(wbuf_.end(), in, in + n);
  pos_ += static_cast<int64_t>(n);
}

void TPxFileStream::Flush() {
  if (wbuf_.empty() || fd_ < 0) return;
  // The buffer is written at its own start, which can differ from the descriptor's offset after
  // reads or direct writes.
  if (fdPos_ != wbufStart_) {
    if (::lseek(fd_, wbufStart_, SEEK_SET) < 0) throw TPxWriteError("seek failed: " + path_);
    fdPos_ = wbufStart_;
  }
  size_t done = 0;
  while (done < wbuf_.size()) {
    const ssize_t w = ::write(fd_, wbuf_.data() + done, wbuf_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int err = w < 0 ? errno : ENOSPC;
      // The buffer is cleared before throwing, so a failed flush drops the pending bytes instead
      // of keeping them for another attempt.
      wbuf_.clear();
      throw TPxWriteError(std::string("write failed: ") + std::strerror(err));
    }
    done += static_cast<size_t>(w);
  }
  fdPos_ += static_cast<int64_t>(done);
  wbuf_.clear();
}

void TPxFileStream::Seek(int64_t pos) {
  if (pos < 0) pos = 0;
  // Only the logical position moves; the descriptor follows on the next read or write that needs
  // it.
  pos_ = pos;
}

void TPxFileStream::Sync() {
  Flush();
  if (fd_ >= 0 && ::fsync(fd_) != 0) {
    const int err = errno;
    throw TPxWriteError(std::string("fsync failed: ") + std::strerror(err));
  }
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  TPxFileStream f(path, TPxFileStream::Mode::Read);
  // The vector is sized from Size and then shrunk to the count Read actually returned.
  std::vector<uint8_t> data(static_cast<size_t>(f.Size()));
  data.resize(f.Read(data.data(), data.size()));
  return data;
}

}  // namespace px
