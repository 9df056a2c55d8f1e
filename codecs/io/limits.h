#pragma once
// How large an image a reader may decode, and the plausibility bounds checked before
// allocating from sizes a file header declares.

#include <cstdint>
#include <string>

namespace px {

// The largest image one decode may produce. A file can claim any size in a few bytes;
// refusing before allocating keeps a hostile header from taking the machine's memory.
struct TPxDecodeLimits {
  uint64_t maxPixels = uint64_t{1} << 28;  // 268 megapixels
  uint64_t maxBytes = uint64_t{2} << 30;   // 2 GiB of pixel memory for one decoded image
  friend bool operator==(const TPxDecodeLimits&, const TPxDecodeLimits&) = default;
};

// Process-wide; set at start-up from the settings or the command line.
TPxDecodeLimits DecodeLimits();
void SetDecodeLimits(const TPxDecodeLimits& limits);

// Active on the calling thread while TImageIO runs a reader (not in parameters-only mode):
// every bitmap allocated meanwhile is checked against the limits, and
// TPxBitmap::AllocationLimit() reports the smaller of its own bound and maxBytes, so
// readers that size their buffers by it follow the decode limit too.
class TPxDecodeScope {
 public:
  explicit TPxDecodeScope(const TPxDecodeLimits& limits);
  ~TPxDecodeScope();
  TPxDecodeScope(const TPxDecodeScope&) = delete;
  TPxDecodeScope& operator=(const TPxDecodeScope&) = delete;

  const TPxDecodeLimits& Limits() const { return limits_; }
  // The "image too large" text of the first refusal; empty when nothing was refused.
  const std::string& Refusal() const { return refusal_; }
  void Refuse(uint64_t width, uint64_t height);
  static TPxDecodeScope* Current();

 private:
  TPxDecodeLimits limits_;
  std::string refusal_;
  TPxDecodeScope* outer_;
};

// Checks a claimed size (bytesPerPixel as decoded, alpha included) against the limits of
// the current decode, recording the refusal there. Always true outside a decode.
// Readers over libraries that allocate the whole picture themselves call this with the
// header's size before handing the data over.
bool DecodeSizeAllowed(uint64_t width, uint64_t height, uint64_t bytesPerPixel);

// "image too large: W x H pixels (the limit is ...)".
std::string ImageTooLargeText(uint64_t width, uint64_t height, const TPxDecodeLimits& limits);

// True when a decoder may allocate `bytesNeeded` for data of which `bytesAvailable`
// bytes exist, given the format's largest sensible expansion `ratio` (1 for raw data).
// Truncated files still decode what they hold; a tiny file cannot claim gigabytes.
inline bool PlausibleAllocation(uint64_t bytesNeeded, int64_t bytesAvailable, uint64_t ratio) {
  constexpr uint64_t kSlack = uint64_t{1} << 22;  // small images are always fine
  const uint64_t avail = bytesAvailable > 0 ? static_cast<uint64_t>(bytesAvailable) : 0;
  if (avail > (UINT64_MAX - kSlack) / (ratio ? ratio : 1)) return true;
  return bytesNeeded <= avail * (ratio ? ratio : 1) + kSlack;
}

}  // namespace px
