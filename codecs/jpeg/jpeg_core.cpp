/*
 * Connects libjpeg to TPxStream. The error manager turns libjpeg's fatal exit into a longjmp back
 * to the Call wrappers, recording the code and text, and counts warnings silently. The source
 * manager refills a 64 KiB buffer from the stream; when data run out or the stream throws, it
 * records where and feeds a fake end-of-image marker. The destination manager buffers output and
 * records stream exceptions instead of letting them cross libjpeg. JpegDataLength measures the
 * JPEG data by walking its markers without decoding.
 */
#include "codecs/jpeg/jpeg_core.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "codecs/io/errors.h"

#include <jerror.h>

namespace px {

namespace {

constexpr size_t kBufferSize = 65536;

// libjpeg's message table with printf conversions replaced by "?", built once.
const std::vector<std::string>& MessageTable() {
  // A function-local static, so the table is built once on first use, and C++ makes that
  // initialization thread-safe.
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t;
    jpeg_error_mgr err{};
    jpeg_std_error(&err);
    for (int code = 0; code <= err.last_jpeg_message; ++code) {
      const char* text = err.jpeg_message_table[code];
      std::string out;
      for (const char* p = text ? text : ""; *p; ++p) {
        if (*p != '%') {
          out += *p;
          continue;
        }
        if (p[1] == '%') {
          out += '%';
          ++p;
          continue;
        }
        // Skip flags, width, precision and length up to the conversion letter.
        ++p;
        while (*p && !std::strchr("diouxXeEfgGcsp", *p)) ++p;
        out += '?';
        // A conversion cut off by the end of the string stops the scan; otherwise the loop's ++p
        // would step past the terminator.
        if (!*p) break;
      }
      t.push_back(std::move(out));
    }
    return t;
  }();
  return table;
}

// Stays valid for the whole run; safe to use on the way to a longjmp.
const char* MessageCString(int code) {
  const auto& table = MessageTable();
  // Code 0 and codes beyond the table both give "Corrupted".
  if (code <= 0 || code >= static_cast<int>(table.size())) return "Corrupted";
  return table[static_cast<size_t>(code)].c_str();
}

}  // namespace

std::string JpegMessageText(int code) { return MessageCString(code); }

namespace jpegdetail {
namespace {

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // snprintf into the fixed buffer truncates long text instead of allocating, since nothing may
  // need a destructor before the jump.
  err->failCode = err->pub.msg_code;
  // Nothing with a destructor may live in this frame: the longjmp skips it.
  std::snprintf(err->failText, sizeof err->failText, "%s", MessageCString(err->pub.msg_code));
  // Jumps back to the setjmp in Call, which then returns false.
  std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Negative levels are warnings: they are counted and the last code is kept. Trace levels are
  // ignored, and nothing is printed because OutputMessage does nothing.
  if (level < 0) {
    ++err->warnings;
    err->lastCode = err->pub.msg_code;
  }
}

void OutputMessage(j_common_ptr) {}

void ResetErrorManager(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Clears the warning state whenever libjpeg resets its error manager.
  err->warnings = 0;
  err->lastCode = 0;
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  size_t n = 0;
  try {
    // Stream exceptions are caught here, because they must not unwind through libjpeg's C frames.
    n = src->stream->Read(src->buffer.data(), src->buffer.size());
  } catch (...) {
    src->readError = true;  // the stream's failure ends the data like a truncation
    n = 0;
  }
  if (n == 0) {
    // The first empty fill marks empty input. The row at which data ran out is recorded only the
    // first time, since later fills keep landing here.
    if (src->startOfData) src->emptyAtStart = true;
    if (!src->endedEarly) {
      src->endedEarly = true;
      src->endedAtRow = cinfo->output_scanline;
    }
    // WARNMS reaches EmitMessage, so a truncation counts as a warning.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // A fake end-of-image marker lets a truncated file end cleanly.
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    // Each later fill returns the same two fake bytes, so libjpeg keeps seeing the end of the
    // image.
    n = 2;
  }
  src->pub.next_input_byte = src->buffer.data();
  src->pub.bytes_in_buffer = n;
  src->startOfData = false;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  if (count <= 0) return;
  // The loop ends because each refill supplies at least two bytes.
  while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInput(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void InitDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
  dst->pub.next_output_byte = dst->buffer.data();
  dst->pub.free_in_buffer = dst->buffer.size();
}

void Flush(DestinationManager* dst, size_t n) {
  // After the first failure, later flushes are dropped; the exception text is kept for Error().
  if (dst->writeFailed || n == 0) return;
  try {
    dst->stream->Write(dst->buffer.data(), n);
  } catch (const std::exception& e) {
    dst->writeFailed = true;
    dst->writeError = e.what();
  }
}

boolean EmptyOutput(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
  // libjpeg calls this only when the buffer is full, so the whole buffer is written.
  Flush(dst, dst->buffer.size());
  dst->pub.next_output_byte = dst->buffer.data();
  dst->pub.free_in_buffer = dst->buffer.size();
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestinationManager*>(cinfo->dest);
  // Only the used part of the buffer is written.
  Flush(dst, dst->buffer.size() - dst->pub.free_in_buffer);
  dst->pub.next_output_byte = dst->buffer.data();
  dst->pub.free_in_buffer = dst->buffer.size();
}

}  // namespace

void InitErrorManager(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.reset_error_mgr = ResetErrorManager;
}

}  // namespace jpegdetail

// ---- decoder ----

TPxJpegDecoder::TPxJpegDecoder() {
  jpegdetail::InitErrorManager(err_);
  cinfo_.err = &err_.pub;
  // Call catches a libjpeg failure during creation, and it is rethrown as bad_alloc. The error
  // manager is installed first because creation may already report errors through it.
  if (!Call([&] { jpeg_create_decompress(&cinfo_); })) throw std::bad_alloc();
  src_.buffer.resize(kBufferSize);
  src_.pub.init_source = jpegdetail::InitSource;
  src_.pub.fill_input_buffer = jpegdetail::FillInput;
  src_.pub.skip_input_data = jpegdetail::SkipInput;
  src_.pub.resync_to_restart = jpeg_resync_to_restart;
  src_.pub.term_source = jpegdetail::TermSource;
}

TPxJpegDecoder::~TPxJpegDecoder() { jpeg_destroy_decompress(&cinfo_); }

std::string TPxJpegDecoder::Error() const { return err_.failCode ? std::string(err_.failText) : std::string(); }

// Resets the end-of-data flags for each stream, so ReadTables and ReadHeader each start fresh. An
// empty buffer forces a fill on the first read.
void TPxJpegDecoder::AttachSource(TPxStream& stream) {
  src_.stream = &stream;
  src_.pub.next_input_byte = nullptr;
  src_.pub.bytes_in_buffer = 0;
  src_.startOfData = true;
  src_.emptyAtStart = false;
  src_.endedEarly = false;
  src_.endedAtRow = 0;
  cinfo_.src = &src_.pub;
}

bool TPxJpegDecoder::ReadTables(TPxStream& tables) {
  AttachSource(tables);
  // FALSE lets a stream that holds only tables be accepted.
  return Call([&] { jpeg_read_header(&cinfo_, FALSE); });
}

bool TPxJpegDecoder::KeepMarkers() {
  return Call([&] {
    // A length of 0xFFFF keeps each marker's whole payload.
    jpeg_save_markers(&cinfo_, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo_, JPEG_APP0 + m, 0xFFFF);
  });
}

bool TPxJpegDecoder::ReadHeader(TPxStream& image) {
  AttachSource(image);
  return Call([&] { jpeg_read_header(&cinfo_, TRUE); });
}

bool TPxJpegDecoder::Start() { return Call([&] { jpeg_start_decompress(&cinfo_); }); }

int TPxJpegDecoder::ReadRows(uint8_t** rows, int n) {
  int got = 0;
  const bool ok = Call([&] {
    // jpeg_read_scanlines may return fewer rows than asked, so it loops. It stops at
    // output_height, so asking past the end returns fewer than n.
    while (got < n && cinfo_.output_scanline < cinfo_.output_height)
      got += static_cast<int>(jpeg_read_scanlines(&cinfo_, rows + got, static_cast<JDIMENSION>(n - got)));
  });
  // After a longjmp the count of rows already read is discarded and -1 returned.
  return ok ? got : -1;
}

bool TPxJpegDecoder::Finish() { return Call([&] { jpeg_finish_decompress(&cinfo_); }); }

// ---- encoder ----

TPxJpegEncoder::TPxJpegEncoder(TPxStream& out) {
  jpegdetail::InitErrorManager(err_);
  cinfo_.err = &err_.pub;
  if (!Call([&] { jpeg_create_compress(&cinfo_); })) throw std::bad_alloc();
  dst_.stream = &out;
  dst_.buffer.resize(kBufferSize);
  dst_.pub.init_destination = jpegdetail::InitDestination;
  dst_.pub.empty_output_buffer = jpegdetail::EmptyOutput;
  dst_.pub.term_destination = jpegdetail::TermDestination;
  cinfo_.dest = &dst_.pub;
}

TPxJpegEncoder::~TPxJpegEncoder() { jpeg_destroy_compress(&cinfo_); }

std::string TPxJpegEncoder::Error() const {
  if (err_.failCode) return err_.failText;
  // A libjpeg error takes precedence over a stream failure; an empty exception message gets a
  // default text.
  if (dst_.writeFailed) return dst_.writeError.empty() ? "write failed" : dst_.writeError;
  return {};
}

bool TPxJpegEncoder::WriteRows(uint8_t** rows, int n) {
  const bool ok = Call([&] { jpeg_write_scanlines(&cinfo_, rows, static_cast<JDIMENSION>(n)); });
  // A stream failure does not stop libjpeg, so the flag is checked after the call.
  return ok && !dst_.writeFailed;
}

bool TPxJpegEncoder::Finish() {
  const bool ok = Call([&] { jpeg_finish_compress(&cinfo_); });
  return ok && !dst_.writeFailed;
}

// ---- data length ----

int64_t JpegDataLength(TPxStream& stream) {
  // Looks for 0xFF followed by a code and stops after EOI (0xD9), which is counted. C0 to CF and
  // DA to FE carry a 2-byte big-endian length whose payload is skipped. Other codes, and entropy
  // data, are read byte by byte.
  const int64_t start = stream.Position();
  uint8_t buf[8192];
  size_t have = 0, at = 0;
  int64_t consumed = 0;  // bytes taken from the buffer so far, relative to start
  bool end = false;
  auto next = [&](int& byte) -> bool {
    if (at == have) {
      have = stream.Read(buf, sizeof buf);
      at = 0;
      if (have == 0) return false;
    }
    byte = buf[at++];
    ++consumed;
    return true;
  };
  int b = 0;
  while (!end && next(b)) {
    if (b != 0xFF) continue;
    int code = 0;
    if (!next(code)) break;
    if (code == 0xD9) break;
    if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
      int hi = 0, lo = 0;
      if (!next(hi) || !next(lo)) break;
      // The length includes its own two bytes; for example 00 10 gives 14 payload bytes. A length
      // of 2 or less leaves nothing to skip.
      const int64_t len = (hi << 8 | lo) - 2;
      if (len <= 0) continue;
      // Skip the segment, partly inside the buffer, the rest by seeking.
      const int64_t inBuffer = static_cast<int64_t>(have - at);
      if (len <= inBuffer) {
        at += static_cast<size_t>(len);
        consumed += len;
      } else {
        // Past the stream's end, only the bytes up to the end are counted and the scan stops. For
        // example, start 100, consumed 50, len 1000 and size 500 give consumed 400 and a seek to
        // 500.
        const int64_t target = start + consumed + len;
        const int64_t size = stream.Size();
        consumed += std::min(len, size - (start + consumed));
        stream.Seek(std::min(target, size));
        have = at = 0;
        if (target >= size) end = true;
      }
    }
  }
  // The caller's position is restored whatever the scan consumed.
  stream.Seek(start);
  return consumed;
}

}  // namespace px
