/*
 * Connects TPxStream to OpenJPEG's stream callbacks and collects its error text. A Stream records
 * the stream's current position as base, so OpenJPEG's offsets count from there. Each callback
 * catches exceptions and returns OpenJPEG's failure value instead, keeping the first exception
 * message in ioError. ThreadsFor takes the worker count from a process-wide setting, or else from
 * the job size.
 */
#include "codecs/jpeg2000/opj_binding.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "codecs/jpeg2000/jpeg2000.h"

namespace px {

namespace {
// 0 means no explicit setting, so ThreadsFor decides by job size.
std::atomic<int> g_threads{0};
}  // namespace

// Negative requests are stored as 0, which restores the size-based choice.
void SetJ2000Threads(int threads) { g_threads.store(std::max(0, threads), std::memory_order_relaxed); }

namespace j2k {

int ThreadsFor(uint64_t samples) {
  const int chosen = g_threads.load(std::memory_order_relaxed);
  if (chosen > 0) return chosen;
  // Starting workers costs more than it saves on thumbnails and icons.
  if (samples < (uint64_t{1} << 20)) return 1;
  // hardware_concurrency may return 0 when it is unknown; the clamp turns that into 1 and caps
  // larger machines at 8 workers.
  const unsigned cpus = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cpus, 1u, 8u));
}

namespace {

void OnError(const char* msg, void* user) {
  auto* m = static_cast<Messages*>(user);
  try {
    // Only the first error is kept, with trailing newlines and spaces trimmed so it reads cleanly
    // after the colon the failure lambdas add. The catch keeps a failed allocation from crossing
    // OpenJPEG's C frames.
    if (m->error.empty() && msg) {
      m->error = msg;
      while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == ' ')) m->error.pop_back();
    }
  } catch (...) {
  }
}

void Ignore(const char*, void*) {}

StreamContext& Ctx(void* user) { return *static_cast<StreamContext*>(user); }

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T n, void* user) {
  StreamContext& c = Ctx(user);
  // Returning -1 signals end of stream to OpenJPEG, so an abort stops the decode at its next read.
  if (c.progress && c.progress->Aborting()) return static_cast<OPJ_SIZE_T>(-1);
  try {
    const size_t got = c.stream->Read(buffer, n);
    return got == 0 ? static_cast<OPJ_SIZE_T>(-1) : got;
  } catch (const std::exception& e) {
    if (c.ioError.empty()) c.ioError = e.what();
  } catch (...) {
  }
  return static_cast<OPJ_SIZE_T>(-1);
}

OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T n, void* user) {
  StreamContext& c = Ctx(user);
  try {
    c.stream->Write(buffer, n);
    return n;
  } catch (const std::exception& e) {
    if (c.ioError.empty()) c.ioError = e.what();
  } catch (...) {
  }
  return static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T SkipFn(OPJ_OFF_T n, void* user) {
  StreamContext& c = Ctx(user);
  try {
    const int64_t target = c.stream->Position() + n;
    // A target before base is refused. For example, base 100, position 120 and n -30 give 90.
    if (target < c.base) return -1;
    c.stream->Seek(target);
    return n;
  } catch (...) {
    return -1;
  }
}

OPJ_BOOL SeekFn(OPJ_OFF_T pos, void* user) {
  StreamContext& c = Ctx(user);
  if (pos < 0) return OPJ_FALSE;
  try {
    // Position 0 here is where the stream stood when the Stream was built.
    c.stream->Seek(c.base + pos);
    return OPJ_TRUE;
  } catch (...) {
    return OPJ_FALSE;
  }
}

}  // namespace

void Messages::Attach(opj_codec_t* codec) {
  opj_set_error_handler(codec, OnError, this);
  opj_set_warning_handler(codec, Ignore, nullptr);
  opj_set_info_handler(codec, Ignore, nullptr);
}

Stream::Stream(StreamContext& context, bool input) {
  context.base = context.stream->Position();
  // Our streams buffer themselves; a moderate chunk keeps OpenJPEG's copy small.
  stream_ = opj_stream_create(size_t{1} << 18, input ? OPJ_TRUE : OPJ_FALSE);
  if (!stream_) throw std::bad_alloc();
  // No free function is given, so the context must outlive this Stream.
  opj_stream_set_user_data(stream_, &context, nullptr);
  if (input) {
    opj_stream_set_read_function(stream_, ReadFn);
    // OpenJPEG is told only the bytes from base to the end.
    opj_stream_set_user_data_length(stream_, static_cast<OPJ_UINT64>(context.stream->Remaining()));
  } else {
    opj_stream_set_write_function(stream_, WriteFn);
  }
  opj_stream_set_skip_function(stream_, SkipFn);
  opj_stream_set_seek_function(stream_, SeekFn);
}

Stream::~Stream() {
  if (stream_) opj_stream_destroy(stream_);
}

}  // namespace j2k
}  // namespace px
