/*
 * Keeps the process-wide decode limits in relaxed atomics and a per-thread stack of decode scopes
 * linked through each scope's outer pointer; DecodeSizeAllowed checks sizes against the innermost
 * scope on the calling thread.
 */
#include "codecs/io/limits.h"

#include <atomic>

namespace px {

namespace {
std::atomic<uint64_t> gMaxPixels{TPxDecodeLimits{}.maxPixels};
std::atomic<uint64_t> gMaxBytes{TPxDecodeLimits{}.maxBytes};
thread_local TPxDecodeScope* tCurrent = nullptr;

std::string Mebibytes(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }
}  // namespace

TPxDecodeLimits DecodeLimits() {
  return {gMaxPixels.load(std::memory_order_relaxed), gMaxBytes.load(std::memory_order_relaxed)};
}

void SetDecodeLimits(const TPxDecodeLimits& limits) {
  // A zero is stored as 1, so a stored limit is never zero.
  gMaxPixels.store(limits.maxPixels ? limits.maxPixels : 1, std::memory_order_relaxed);
  gMaxBytes.store(limits.maxBytes ? limits.maxBytes : 1, std::memory_order_relaxed);
}

// Scopes nest per thread and must end in reverse order of creation, because the destructor
// restores whichever scope was current at construction.
TPxDecodeScope::TPxDecodeScope(const TPxDecodeLimits& limits) : limits_(limits), outer_(tCurrent) { tCurrent = this; }
TPxDecodeScope::~TPxDecodeScope() { tCurrent = outer_; }
TPxDecodeScope* TPxDecodeScope::Current() { return tCurrent; }

void TPxDecodeScope::Refuse(uint64_t width, uint64_t height) {
  if (refusal_.empty()) refusal_ = ImageTooLargeText(width, height, limits_);
}

std::string ImageTooLargeText(uint64_t width, uint64_t height, const TPxDecodeLimits& limits) {
  return "image too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels (the limit is " +
         std::to_string(limits.maxPixels) + " pixels and " + Mebibytes(limits.maxBytes) + " per image)";
}

bool DecodeSizeAllowed(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
  TPxDecodeScope* scope = tCurrent;
  if (!scope) return true;
  // 128-bit arithmetic keeps width times height times bytes per pixel from wrapping; with the
  // defaults, 20000 x 20000 is 400 million pixels and is refused.
  unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
  const unsigned __int128 bytes = pixels * (bytesPerPixel ? bytesPerPixel : 1);
  if (pixels <= scope->Limits().maxPixels && bytes <= scope->Limits().maxBytes) return true;
  scope->Refuse(width, height);
  return false;
}

}  // namespace px
