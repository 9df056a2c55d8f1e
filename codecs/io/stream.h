#pragma once
// Seekable byte streams over files and memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace px {

class TPxStream {
 public:
  virtual ~TPxStream() = default;
  // Reads up to n bytes; returns how many were read (less only at the end).
  virtual size_t Read(void* dst, size_t n) = 0;
  // Writes n bytes or throws TPxWriteError.
  virtual void Write(const void* src, size_t n) = 0;
  virtual void Seek(int64_t pos) = 0;  // absolute; positions past the end are allowed
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  virtual void Flush() {}

  // Reads exactly n bytes or throws TPxDataError.
  void ReadBuffer(void* dst, size_t n);
  int64_t Remaining() const {
    const int64_t r = Size() - Position();
    return r > 0 ? r : 0;
  }
};

// A stream over memory: owns a growable buffer, or views bytes it does not own (read-only).
class TPxMemoryStream final : public TPxStream {
 public:
  TPxMemoryStream() = default;
  explicit TPxMemoryStream(std::vector<uint8_t> data) : owned_(std::move(data)) {}
  static TPxMemoryStream View(std::span<const uint8_t> bytes);

  size_t Read(void* dst, size_t n) override;
  void Write(const void* src, size_t n) override;
  void Seek(int64_t pos) override { pos_ = pos < 0 ? 0 : pos; }
  int64_t Position() const override { return pos_; }
  int64_t Size() const override { return static_cast<int64_t>(Bytes().size()); }

  std::span<const uint8_t> Bytes() const { return view_.data() ? view_ : std::span<const uint8_t>(owned_); }
  std::vector<uint8_t>& Buffer() { return owned_; }

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> view_;
  int64_t pos_ = 0;
};

// A buffered stream over a file descriptor.
class TPxFileStream final : public TPxStream {
 public:
  enum class Mode { Read, Create, CreateNew, ReadWrite };
  // Throws EFOpenError (Read, ReadWrite) or EFCreateError (Create) with the system's reason.
  TPxFileStream(const std::filesystem::path& path, Mode mode);
  // Takes over an open, writable descriptor; `path` names it in messages.
  TPxFileStream(int fd, const std::filesystem::path& path);
  ~TPxFileStream() override;
  TPxFileStream(const TPxFileStream&) = delete;
  TPxFileStream& operator=(const TPxFileStream&) = delete;

  size_t Read(void* dst, size_t n) override;
  void Write(const void* src, size_t n) override;
  void Seek(int64_t pos) override;
  int64_t Position() const override { return pos_; }
  int64_t Size() const override;
  void Flush() override;
  // Flushes and forces the data to the disk (fsync); throws TPxWriteError on failure.
  void Sync();
  void Close();
  int Handle() const { return fd_; }

 private:
  void FillReadBuffer();
  void DropReadBuffer();
  int fd_ = -1;
  std::string path_;
  int64_t pos_ = 0;           // logical position
  int64_t fdPos_ = 0;         // where the descriptor stands
  mutable int64_t size_ = -1; // cached size for read-only streams
  bool writable_ = false;
  std::vector<uint8_t> rbuf_;
  int64_t rbufStart_ = 0;     // file offset of rbuf_[0]
  std::vector<uint8_t> wbuf_;
  int64_t wbufStart_ = 0;
};

// Reads a whole file into memory (throws EFOpenError).
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

}  // namespace px
