/*
 * Two read-only views over a TPxStream. The buffered reader serves small reads from one window of
 * up to capacity bytes of the base. The window maps positions 0 to length onto offset to
 * offset+length of the base. Both keep their own position and seek the base before every base
 * read, and writes throw TPxWriteError.
 */
#include "codecs/plugins/stream_views.h"

#include <algorithm>
#include <cstring>

#include "codecs/io/errors.h"

namespace px {

// Capacity is at least 4096. Position and size are taken from the base once, so later growth of
// the base is not seen.
TPxBufferedReadStream::TPxBufferedReadStream(TPxStream& base, size_t capacity)
    : base_(base), capacity_(std::max<size_t>(capacity, 4096)), pos_(base.Position()), size_(base.Size()) {}

size_t TPxBufferedReadStream::Read(void* dst, size_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n && pos_ < size_) {
    // The buffer covers [bufferStart_, bufferEnd). A hit copies what the buffer holds and loops
    // for the rest.
    const int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(buffer_.size());
    if (pos_ >= bufferStart_ && pos_ < bufferEnd) {
      const size_t at = static_cast<size_t>(pos_ - bufferStart_);
      const size_t k = std::min(n - done, buffer_.size() - at);
      std::memcpy(out + done, buffer_.data() + at, k);
      done += k;
      pos_ += static_cast<int64_t>(k);
      continue;
    }
    base_.Seek(pos_);
    // A remainder of at least capacity_ bytes bypasses the buffer and leaves it as it was.
    if (n - done >= capacity_) {
      // Large requests go straight through.
      const size_t k = base_.Read(out + done, n - done);
      if (k == 0) break;
      done += k;
      pos_ += static_cast<int64_t>(k);
      continue;
    }
    buffer_.resize(capacity_);
    bufferStart_ = pos_;
    // A short read shrinks the buffer to what arrived; an empty one ends the read early.
    buffer_.resize(base_.Read(buffer_.data(), capacity_));
    if (buffer_.empty()) break;
  }
  return done;
}

void TPxBufferedReadStream::Write(const void*, size_t) { throw TPxWriteError("the stream is read-only"); }

TPxWindowStream::TPxWindowStream(TPxStream& base, int64_t offset, int64_t length)
    : base_(base), offset_(std::max<int64_t>(offset, 0)), length_(std::max<int64_t>(length, 0)) {}

size_t TPxWindowStream::Read(void* dst, size_t n) {
  if (pos_ >= length_) return 0;
  // Reads are clipped to the window: with length 100, pos 90 and n 50, 10 bytes are read.
  const size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - pos_));
  base_.Seek(offset_ + pos_);
  const size_t got = base_.Read(dst, k);
  pos_ += static_cast<int64_t>(got);
  return got;
}

void TPxWindowStream::Write(const void*, size_t) { throw TPxWriteError("the stream is read-only"); }

}  // namespace px
