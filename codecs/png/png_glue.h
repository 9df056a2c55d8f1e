#pragma once
// libpng's error and I/O callbacks over our streams. A libpng error longjmps back into
// Call(), so neither a longjmp nor a C++ exception crosses the other language's frames.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <png.h>

#include "codecs/io/stream.h"

namespace px::pngdetail {

struct Context {
  TPxStream* stream = nullptr;
  bool ioFailed = false;  // a short read or a failed write
  size_t allocationLimit = SIZE_MAX;
  char error[160] = {};
};

inline void OnError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
  if (ctx && !ctx->error[0]) std::snprintf(ctx->error, sizeof ctx->error, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

inline void OnWarning(png_structp, png_const_charp) {}

inline void OnRead(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  size_t got = 0;
  try {
    got = ctx->stream->Read(data, length);
  } catch (...) {
    got = 0;
  }
  if (got != length) {
    ctx->ioFailed = true;
    png_error(png, "the PNG data ends early");
  }
}

inline void OnWrite(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  if (ctx->ioFailed) return;
  try {
    ctx->stream->Write(data, length);
  } catch (const std::exception& e) {
    ctx->ioFailed = true;
    std::snprintf(ctx->error, sizeof ctx->error, "%s", e.what());
  }
}

inline void OnFlush(png_structp) {}

// libpng zeroes what it allocates for a chunk before reading it, so a chunk length that
// the file cannot back must be refused here rather than after a huge memset.
inline png_voidp OnMalloc(png_structp png, png_alloc_size_t size) {
  auto* ctx = static_cast<Context*>(png_get_mem_ptr(png));
  if (ctx && size > ctx->allocationLimit) return nullptr;
  return std::malloc(size);
}

inline void OnFree(png_structp, png_voidp p) { std::free(p); }

// Runs f (libpng calls only; nothing with a destructor may live inside); false when
// libpng reported an error.
template <class F>
bool Call(png_structp png, F&& f) {
  if (setjmp(png_jmpbuf(png))) return false;
  f();
  return true;
}

}  // namespace px::pngdetail
