/*
 * Implements TPxBitmap storage: one block of rowLen × height bytes with rows padded only to whole
 * bytes, an optional px8g alpha plane of the same size held as its own TPxBitmap, and a fixed-size
 * palette. Allocate is where pixel blocks are obtained. It checks the decode limits and a
 * process-wide byte cap before calling the large-block allocator. The deleter returns the block
 * using the mapped flag that allocator reported. Copies reallocate and memcpy the pixels and
 * deep-copy the alpha plane; moves take both and leave the source empty.
 */
#include "codecs/io/bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "codecs/io/large_block.h"
#include "codecs/io/limits.h"

namespace px {

namespace {
// Process-wide cap of 4 GiB per pixel block. Relaxed ordering is enough because the value is read
// on its own.
std::atomic<size_t> gAllocationLimit{size_t{4} << 30};

// Pictures from 4 MiB on get a mapping of their own, aligned to huge pages.
constexpr size_t kMapFrom = size_t{4} << 20;
}  // namespace

int BitsPerPixel(TPxPixelFormat f) {
  // Indexed by enum value, so it follows the order pxNone..pxCIELab. Values outside that range
  // give 0 bits, which Allocate rejects.
  static constexpr int kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
  return (f >= pxNone && f <= pxCIELab) ? kBits[f] : 0;
}

const char* PixelFormatName(TPxPixelFormat f) {
  static constexpr const char* kNames[] = {"none", "px1g", "px8p", "px8g", "px16g", "px24RGB",
                                           "px32f", "pxCMYK", "pxRGB48", "pxCIELab"};
  return (f >= pxNone && f <= pxCIELab) ? kNames[f] : "?";
}

void TPxBitmap::PixelDeleter::operator()(uint8_t* p) const {
  FreeZeroedBlock(p, mapped);
}

size_t TPxBitmap::AllocationLimit() {
  const size_t own = gAllocationLimit.load(std::memory_order_relaxed);
  const TPxDecodeScope* decode = TPxDecodeScope::Current();
  // Inside a decode the smaller limit wins. For example, a 4 GiB cap and a decode maxBytes of 256
  // MiB allow 256 MiB.
  return decode ? static_cast<size_t>(std::min<uint64_t>(own, decode->Limits().maxBytes)) : own;
}
void TPxBitmap::SetAllocationLimit(size_t bytes) { gAllocationLimit.store(bytes, std::memory_order_relaxed); }

size_t TPxBitmap::RowLength(int width, TPxPixelFormat format) {
  if (width <= 0) return 0;
  const size_t bits = static_cast<size_t>(width) * static_cast<size_t>(BitsPerPixel(format));
  // Rounds bits up to bytes: 10 px1g pixels take 2 bytes and 3 px24RGB pixels take 9, with no
  // 4-byte padding.
  return (bits + 7) / 8;
}

bool TPxBitmap::Allocate(int width, int height, TPxPixelFormat format) {
  // Freeing first means a failed Allocate leaves the bitmap empty, without its old alpha plane.
  Free();
  if (width <= 0 || height <= 0 || format == pxNone || BitsPerPixel(format) == 0) return false;
  const size_t rowLen = RowLength(width, format);
  // Inside a decode the image's own limits speak first, with their clear reason.
  if (!DecodeSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                         (static_cast<uint64_t>(BitsPerPixel(format)) + 7) / 8))
    return false;
  // Dividing instead of multiplying avoids size_t overflow. With a 4 GiB limit and a height of
  // 65536, rows may be up to 65536 bytes.
  if (rowLen > AllocationLimit() / static_cast<size_t>(height)) return false;
  const auto [p, mapped] = AllocateZeroedBlock(rowLen * static_cast<size_t>(height), kMapFrom);
  if (!p) return false;
  // The mapped flag travels with the pointer so the block is freed the same way it was obtained.
  pixels_ = std::unique_ptr<uint8_t[], PixelDeleter>(p, PixelDeleter{mapped});
  width_ = width;
  height_ = height;
  format_ = format;
  rowLen_ = rowLen;
  return true;
}

void TPxBitmap::Free() {
  pixels_.reset();
  alpha_.reset();
  width_ = height_ = 0;
  rowLen_ = 0;
  format_ = pxNone;
}

TPxBitmap::TPxBitmap(const TPxBitmap& other)
    : palette_(other.palette_), paletteCount_(other.paletteCount_) {
  if (!other.IsEmpty()) {
    if (!Allocate(other.width_, other.height_, other.format_)) throw std::bad_alloc();
    std::memcpy(pixels_.get(), other.pixels_.get(), other.SizeBytes());
  }
  if (other.alpha_) alpha_ = std::make_unique<TPxBitmap>(*other.alpha_);
}

TPxBitmap& TPxBitmap::operator=(const TPxBitmap& other) {
  // The full copy is built first, so a bad_alloc leaves *this unchanged.
  if (this != &other) *this = TPxBitmap(other);
  return *this;
}

TPxBitmap::TPxBitmap(TPxBitmap&& other) noexcept { *this = std::move(other); }

TPxBitmap& TPxBitmap::operator=(TPxBitmap&& other) noexcept {
  if (this == &other) return *this;
  pixels_ = std::move(other.pixels_);
  alpha_ = std::move(other.alpha_);
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  format_ = std::exchange(other.format_, pxNone);
  rowLen_ = std::exchange(other.rowLen_, 0);
  // The fixed palette array is copied, while the source's count is zeroed so it reports no
  // entries.
  palette_ = other.palette_;
  paletteCount_ = std::exchange(other.paletteCount_, 0);
  return *this;
}

void TPxBitmap::SetPalette(std::span<const TRGB> entries) {
  const size_t n = std::min<size_t>(entries.size(), palette_.size());
  std::copy_n(entries.begin(), n, palette_.begin());
  // Entries beyond the palette's capacity are dropped, and unused slots are zero-filled.
  std::fill(palette_.begin() + static_cast<std::ptrdiff_t>(n), palette_.end(), TRGB{});
  paletteCount_ = static_cast<int>(n);
}

TPxBitmap& TPxBitmap::EnsureAlpha() {
  if (!alpha_) {
    alpha_ = std::make_unique<TPxBitmap>();
    // A new plane starts fully opaque (255). If allocation fails, the returned plane is empty.
    if (alpha_->Allocate(width_, height_, px8g))
      std::memset(alpha_->Scanline(0), 255, alpha_->SizeBytes());
  }
  return *alpha_;
}

void TPxBitmap::SetAlpha(std::unique_ptr<TPxBitmap> alpha) {
  // A plane of the wrong size or format is discarded, which also clears any existing alpha.
  if (alpha && (alpha->Width() != width_ || alpha->Height() != height_ || alpha->PixelFormat() != px8g))
    alpha.reset();
  alpha_ = std::move(alpha);
}

bool TPxBitmap::AlphaIsFullyOpaque() const {
  if (!alpha_) return true;
  for (int y = 0; y < alpha_->Height(); ++y) {
    auto row = alpha_->Row(y);
    if (std::any_of(row.begin(), row.end(), [](uint8_t a) { return a != 255; })) return false;
  }
  return true;
}

}  // namespace px
