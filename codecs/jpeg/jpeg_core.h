#pragma once
// The layer between libjpeg and our streams: error, source and destination managers,
// and small wrappers whose calls into libjpeg never let a longjmp or a C++ exception
// cross the other language's frames. Shared by the JPEG codec, the memory API used by
// the TIFF codec and the EXIF thumbnail coder.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/io/stream.h"

namespace px {

// A libjpeg failure reported to a caller that asked for exceptions (the writer).
class EIEJpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// libjpeg's message for a code with every parameter shown as "?"; "Corrupted" for codes
// outside the table.
std::string JpegMessageText(int code);

namespace jpegdetail {

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  int warnings = 0;
  int lastCode = 0;    // code of the last message libjpeg emitted
  int failCode = 0;    // code of the fatal error, 0 when none
  char failText[200] = {};
};

struct SourceManager {
  jpeg_source_mgr pub;
  TPxStream* stream = nullptr;
  std::vector<uint8_t> buffer;
  bool startOfData = true;
  bool emptyAtStart = false;  // the very first fill found no byte
  bool readError = false;     // the stream threw; treated as the end of data
  bool endedEarly = false;    // the data ran out before the end-of-image marker
  unsigned endedAtRow = 0;    // the output row being decoded then
};

struct DestinationManager {
  jpeg_destination_mgr pub;
  TPxStream* stream = nullptr;
  std::vector<uint8_t> buffer;
  bool writeFailed = false;
  std::string writeError;
};

void InitErrorManager(ErrorManager& err);

}  // namespace jpegdetail

// One decompression: owns the libjpeg object, its error manager and a stream source.
class TPxJpegDecoder {
 public:
  TPxJpegDecoder();
  ~TPxJpegDecoder();
  TPxJpegDecoder(const TPxJpegDecoder&) = delete;
  TPxJpegDecoder& operator=(const TPxJpegDecoder&) = delete;

  jpeg_decompress_struct& Info() { return cinfo_; }

  // Runs f (calls into libjpeg only; nothing with a destructor may live inside) and
  // returns false when libjpeg failed, with the reason in Error().
  template <class F>
  bool Call(F&& f) {
    if (setjmp(err_.jump)) return false;
    f();
    return true;
  }

  // Reads a tables-only JPEG stream (TIFF JPEGTables) from `tables`.
  bool ReadTables(TPxStream& tables);
  // Attaches `image` as the source and reads its header (an image is required).
  bool ReadHeader(TPxStream& image);
  // Keeps COM and APP0..APP15 markers (call before ReadHeader).
  bool KeepMarkers();
  // Caps libjpeg's own working memory (coefficient buffers of progressive images).
  void LimitMemory(size_t bytes) { cinfo_.mem->max_memory_to_use = static_cast<long>(bytes); }
  bool Start();
  // Reads up to n rows; the number read, or -1 after an error.
  int ReadRows(uint8_t** rows, int n);
  bool Finish();

  int Warnings() const { return err_.warnings; }
  int LastMessageCode() const { return err_.lastCode; }
  int ErrorCode() const { return err_.failCode; }
  std::string Error() const;
  bool InputWasEmpty() const { return src_.emptyAtStart; }
  // The data ended before its end-of-image marker (libjpeg's premature-end warning): the
  // rows from EndedAtRow() on are grey filler, not the picture.
  bool EndedEarly() const { return src_.endedEarly; }
  unsigned EndedAtRow() const { return src_.endedAtRow; }

 private:
  void AttachSource(TPxStream& stream);
  jpeg_decompress_struct cinfo_{};
  jpegdetail::ErrorManager err_;
  jpegdetail::SourceManager src_;
};

// One compression into a stream.
class TPxJpegEncoder {
 public:
  explicit TPxJpegEncoder(TPxStream& out);
  ~TPxJpegEncoder();
  TPxJpegEncoder(const TPxJpegEncoder&) = delete;
  TPxJpegEncoder& operator=(const TPxJpegEncoder&) = delete;

  jpeg_compress_struct& Info() { return cinfo_; }

  template <class F>
  bool Call(F&& f) {
    if (setjmp(err_.jump)) return false;
    f();
    return true;
  }

  // Writes rows; false after a libjpeg error (see Error()) or a failed stream write.
  bool WriteRows(uint8_t** rows, int n);
  // Flushes the last buffer.
  bool Finish();

  bool WriteFailed() const { return dst_.writeFailed; }
  int ErrorCode() const { return err_.failCode; }
  std::string Error() const;

 private:
  jpeg_compress_struct cinfo_{};
  jpegdetail::ErrorManager err_;
  jpegdetail::DestinationManager dst_;
};

// Bytes from the stream's position to the end of the JPEG data (end-of-image marker
// included, or the end of the stream); the position is restored.
int64_t JpegDataLength(TPxStream& stream);

}  // namespace px
