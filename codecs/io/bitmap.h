#pragma once
// The in-memory image every codec reads into and writes from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace px {

// Numbering is part of the plug-in interface (pixel-format information item).
enum TPxPixelFormat : int {
  pxNone = 0,
  px1g = 1,      // 1 bit per pixel, most significant bit first, 1 = white
  px8p = 2,      // palette index
  px8g = 3,      // 8-bit gray
  px16g = 4,     // 16-bit gray, machine byte order
  px24RGB = 5,   // bytes blue, green, red
  px32f = 6,     // 32-bit float gray
  pxCMYK = 7,    // bytes C, M, Y, K stored inverted (255 = no ink)
  pxRGB48 = 8,   // 16-bit red, green, blue, machine byte order
  pxCIELab = 9,  // bytes L (0..255 = 0..100), a, b (signed)
};

// A colour as stored in px24RGB pixels and in the parameter set: blue, green, red.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
inline constexpr TRGB RGBColor(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

int BitsPerPixel(TPxPixelFormat f);
const char* PixelFormatName(TPxPixelFormat f);

class TPxBitmap {
 public:
  TPxBitmap() = default;
  // Copies throw std::bad_alloc when the pixels cannot be allocated (the target keeps
  // its old content); a moved-from bitmap is empty.
  TPxBitmap(const TPxBitmap& other);
  TPxBitmap& operator=(const TPxBitmap& other);
  TPxBitmap(TPxBitmap&& other) noexcept;
  TPxBitmap& operator=(TPxBitmap&& other) noexcept;

  // Allocates zeroed pixels. Fails (returns false, bitmap left empty) when the size
  // is not positive or the pixel memory would exceed AllocationLimit(). Drops alpha.
  bool Allocate(int width, int height, TPxPixelFormat format);
  void Free();

  int Width() const { return width_; }
  int Height() const { return height_; }
  TPxPixelFormat PixelFormat() const { return format_; }
  bool IsEmpty() const { return width_ == 0 || height_ == 0 || format_ == pxNone; }
  size_t RowLen() const { return rowLen_; }  // bytes per row, no padding
  size_t SizeBytes() const { return rowLen_ * static_cast<size_t>(height_); }

  uint8_t* Scanline(int y) { return pixels_.get() + rowLen_ * static_cast<size_t>(y); }
  const uint8_t* Scanline(int y) const { return pixels_.get() + rowLen_ * static_cast<size_t>(y); }
  std::span<uint8_t> Row(int y) { return {Scanline(y), rowLen_}; }
  std::span<const uint8_t> Row(int y) const { return {Scanline(y), rowLen_}; }

  // px1g helpers.
  bool GetBit(int x, int y) const { return (Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void SetBit(int x, int y, bool v) {
    uint8_t& byte = Scanline(y)[x >> 3];
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
    byte = v ? (byte | mask) : (byte & ~mask);
  }

  // Palette for px8p (256 entries, PaletteCount() in use).
  std::array<TRGB, 256>& Palette() { return palette_; }
  const std::array<TRGB, 256>& Palette() const { return palette_; }
  int PaletteCount() const { return paletteCount_; }
  void SetPalette(std::span<const TRGB> entries);

  // Optional alpha plane: a px8g bitmap of the same size, 0 transparent, 255 opaque.
  bool HasAlpha() const { return alpha_ != nullptr; }
  TPxBitmap* Alpha() { return alpha_.get(); }
  const TPxBitmap* Alpha() const { return alpha_.get(); }
  TPxBitmap& EnsureAlpha();  // creates a fully opaque plane when missing
  void SetAlpha(std::unique_ptr<TPxBitmap> alpha);  // must match the size
  void RemoveAlpha() { alpha_.reset(); }
  bool AlphaIsFullyOpaque() const;

  // Upper bound on the pixel memory of one bitmap, shared by all threads.
  static size_t AllocationLimit();
  static void SetAllocationLimit(size_t bytes);
  static size_t RowLength(int width, TPxPixelFormat format);

 private:
  // Small blocks come from the heap (mapped == 0), large ones from a mapping of their own.
  struct PixelDeleter {
    PixelDeleter() noexcept : mapped(0) {}
    explicit PixelDeleter(size_t length) noexcept : mapped(length) {}
    void operator()(uint8_t* p) const;
    size_t mapped;
  };
  int width_ = 0, height_ = 0;
  TPxPixelFormat format_ = pxNone;
  size_t rowLen_ = 0;
  std::unique_ptr<uint8_t[], PixelDeleter> pixels_;
  std::array<TRGB, 256> palette_{};
  int paletteCount_ = 0;
  std::unique_ptr<TPxBitmap> alpha_;
};

}  // namespace px
