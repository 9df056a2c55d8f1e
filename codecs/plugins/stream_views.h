#pragma once
// Read-only stream adaptors used by the plug-in host.

#include <cstdint>
#include <vector>

#include "codecs/io/stream.h"

namespace px {

// Reads another stream through a buffer (1 MiB by default), so a library that asks for a
// few bytes at a time does not turn every request into a read of the file.
class TPxBufferedReadStream final : public TPxStream {
 public:
  explicit TPxBufferedReadStream(TPxStream& base, size_t capacity = size_t{1} << 20);
  size_t Read(void* dst, size_t n) override;
  void Write(const void* src, size_t n) override;
  void Seek(int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return size_; }

 private:
  TPxStream& base_;
  std::vector<uint8_t> buffer_;
  size_t capacity_;
  int64_t bufferStart_ = 0;
  int64_t pos_ = 0;
  int64_t size_ = 0;
};

// A part of another stream, seen as a stream of its own (positions count from `offset`).
class TPxWindowStream final : public TPxStream {
 public:
  TPxWindowStream(TPxStream& base, int64_t offset, int64_t length);
  size_t Read(void* dst, size_t n) override;
  void Write(const void* src, size_t n) override;
  void Seek(int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return length_; }

 private:
  TPxStream& base_;
  int64_t offset_, length_;
  int64_t pos_ = 0;
};

}  // namespace px
