/*
 * Converts bitmap pixels between formats through a shared 8-bit blue, green, red row. RowToBgr
 * expands one scanline of any source format, and the file-local BgrToRow packs such a row into a
 * target format. ConvertPixelFormat runs them row by row into a newly allocated bitmap. It reads
 * 8/16-bit gray pairs directly and sends palette targets through a TPxQuantizer, then copies the
 * alpha plane and moves the result into dst. The in-place variant and the aliasing case go through
 * a temporary, so the source is never overwritten while it is read. FindTwoColors reuses RowToBgr
 * to test for two-colour images.
 */
#include "codecs/io/pixel_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/io/color.h"
#include "codecs/io/quantizer.h"

namespace px {

// Writes width * 3 bytes into bgr for row y, always in blue, green, red order; gray formats put
// the same value in all three channels.
void RowToBgr(const TPxBitmap& src, int y, uint8_t* bgr) {
  const int w = src.Width();
  const uint8_t* row = src.Scanline(y);
  switch (src.PixelFormat()) {
    case px1g:
      for (int x = 0; x < w; ++x) {
        // Pixels are packed eight per byte with the leftmost in bit 7, so x = 9 reads byte 1
        // shifted right by 6. A set bit becomes 255 and a clear bit becomes 0.
        const uint8_t v = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
      }
      break;
    case px8p: {
      const auto& pal = src.Palette();
      for (int x = 0; x < w; ++x) {
        // Each index byte selects its palette entry directly.
        const TRGB c = pal[row[x]];
        bgr[3 * x] = c.b;
        bgr[3 * x + 1] = c.g;
        bgr[3 * x + 2] = c.r;
      }
      break;
    }
    case px8g:
      for (int x = 0; x < w; ++x) bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = row[x];
      break;
    case px16g:
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        // Only the high byte of the 16-bit sample is kept, so 0x8080 becomes 0x80.
        bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case px24RGB:
      // px24RGB scanlines are copied unchanged, so their bytes already sit in the blue, green, red
      // order produced here.
      std::memcpy(bgr, row, static_cast<size_t>(w) * 3);
      break;
    case px32f:
      for (int x = 0; x < w; ++x) {
        float f;
        std::memcpy(&f, row + 4 * x, 4);
        // Scales 0..1 to 0..255 with rounding before ClampByte; 0.5 gives 128.
        const uint8_t v = ClampByte(static_cast<int>(f * 255.0f + 0.5f));
        bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = v;
      }
      break;
    case pxCMYK:
      // Stored inverted: 255 means no ink.
      for (int x = 0; x < w; ++x)
        CmykInkToBgr(255 - row[4 * x], 255 - row[4 * x + 1], 255 - row[4 * x + 2], 255 - row[4 * x + 3], bgr + 3 * x);
      break;
    case pxRGB48:
      for (int x = 0; x < w; ++x) {
        uint16_t c[3];
        std::memcpy(c, row + 6 * x, 6);
        bgr[3 * x] = static_cast<uint8_t>(c[2] >> 8);
        bgr[3 * x + 1] = static_cast<uint8_t>(c[1] >> 8);
        // The 16-bit samples are stored red first, so they are reversed into blue, green, red,
        // keeping the high byte of each.
        bgr[3 * x + 2] = static_cast<uint8_t>(c[0] >> 8);
      }
      break;
    case pxCIELab:
      // L stays unsigned while a and b are reinterpreted as signed bytes.
      for (int x = 0; x < w; ++x)
        LabToBgr(row[3 * x], static_cast<int8_t>(row[3 * x + 1]), static_cast<int8_t>(row[3 * x + 2]), bgr + 3 * x);
      break;
    default:
      // Formats not listed here come out as black.
      std::memset(bgr, 0, static_cast<size_t>(w) * 3);
  }
}

namespace {

// Packs a BGR row for every format RowToBgr reads except px8p, which ConvertPixelFormat sends
// through the quantiser. out must hold a full scanline of format f, and unlisted formats leave it
// untouched.
void BgrToRow(const uint8_t* bgr, int w, TPxPixelFormat f, uint8_t* out) {
  switch (f) {
    case px1g:
      std::memset(out, 0, (static_cast<size_t>(w) + 7) / 8);
      // Gray is thresholded at 128, and bits are placed in the same leftmost-in-bit-7 order
      // RowToBgr reads. The row is zeroed first because bits are only ever ORed in.
      for (int x = 0; x < w; ++x)
        if (GrayOf(bgr + 3 * x) >= 128) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case px8g:
      for (int x = 0; x < w; ++x) out[x] = GrayOf(bgr + 3 * x);
      break;
    case px16g:
      for (int x = 0; x < w; ++x) {
        // Multiplying by 257 spreads 0..255 over the full 16-bit range: 255 becomes 65535 and 128
        // becomes 32896.
        const uint16_t v = static_cast<uint16_t>(GrayOf(bgr + 3 * x) * 257);
        std::memcpy(out + 2 * x, &v, 2);
      }
      break;
    case px24RGB:
      std::memcpy(out, bgr, static_cast<size_t>(w) * 3);
      break;
    case px32f:
      for (int x = 0; x < w; ++x) {
        const float v = GrayOf(bgr + 3 * x) / 255.0f;
        std::memcpy(out + 4 * x, &v, 4);
      }
      break;
    case pxCMYK:
      for (int x = 0; x < w; ++x) {
        uint8_t ink[4];
        BgrToCmykInk(bgr + 3 * x, ink);
        // Ink is stored inverted to match RowToBgr's reading, so no ink is written as 255.
        for (int i = 0; i < 4; ++i) out[4 * x + i] = static_cast<uint8_t>(255 - ink[i]);
      }
      break;
    case pxRGB48:
      for (int x = 0; x < w; ++x) {
        const uint16_t c[3] = {static_cast<uint16_t>(bgr[3 * x + 2] * 257), static_cast<uint16_t>(bgr[3 * x + 1] * 257),
                               static_cast<uint16_t>(bgr[3 * x] * 257)};
        std::memcpy(out + 6 * x, c, 6);
      }
      break;
    case pxCIELab:
      // Rarely wanted; an approximation through gray keeps L meaningful.
      for (int x = 0; x < w; ++x) {
        out[3 * x] = GrayOf(bgr + 3 * x);
        // Zero a and b carry no colour, so every pixel is stored as a neutral tone whose L is its
        // gray value.
        out[3 * x + 1] = out[3 * x + 2] = 0;
      }
      break;
    default:
      break;
  }
}

}  // namespace

// If the source is dst itself, the in-place variant handles it and converts into a temporary. An
// empty source frees dst and fails, and an unchanged format is a plain assignment.
bool ConvertPixelFormat(const TPxBitmap& src, TPxBitmap& dst, TPxPixelFormat target) {
  if (&src == &dst) return ConvertPixelFormatInPlace(dst, target);
  if (src.IsEmpty()) {
    dst.Free();
    return false;
  }
  if (src.PixelFormat() == target) {
    dst = src;
    return true;
  }
  TPxBitmap out;
  if (!out.Allocate(src.Width(), src.Height(), target)) return false;
  const int w = src.Width();
  if (target == px8p) {
    // The palette is built from the whole source before any row is mapped, so every row uses the
    // same set of at most 256 entries.
    TPxQuantizer q(src, 256);
    out.SetPalette(q.Palette());
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    for (int y = 0; y < src.Height(); ++y) {
      RowToBgr(src, y, bgr.data());
      q.MapRow(bgr.data(), w, out.Scanline(y));
    }
  } else if (src.PixelFormat() == px16g && target == px8g) {
    // These two gray pairs convert samples directly, without expanding each row to BGR.
    for (int y = 0; y < src.Height(); ++y) {
      const uint8_t* in = src.Scanline(y);
      uint8_t* o = out.Scanline(y);
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, in + 2 * x, 2);
        o[x] = static_cast<uint8_t>(v >> 8);
      }
    }
  } else if (src.PixelFormat() == px8g && target == px16g) {
    for (int y = 0; y < src.Height(); ++y) {
      const uint8_t* in = src.Scanline(y);
      uint8_t* o = out.Scanline(y);
      for (int x = 0; x < w; ++x) {
        const uint16_t v = static_cast<uint16_t>(in[x] * 257);
        std::memcpy(o + 2 * x, &v, 2);
      }
    }
  } else {
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    for (int y = 0; y < src.Height(); ++y) {
      RowToBgr(src, y, bgr.data());
      BgrToRow(bgr.data(), w, target, out.Scanline(y));
    }
  }
  // A new alpha bitmap is copy-constructed from the source's alpha bitmap.
  if (src.HasAlpha()) out.SetAlpha(std::make_unique<TPxBitmap>(*src.Alpha()));
  // dst is replaced only after conversion succeeded, so an allocation failure leaves it as it was.
  dst = std::move(out);
  return true;
}

bool ConvertPixelFormatInPlace(TPxBitmap& bitmap, TPxPixelFormat target) {
  if (bitmap.PixelFormat() == target) return true;
  TPxBitmap out;
  // Building the result in a separate bitmap lets the source be read throughout; on failure the
  // bitmap is left unchanged.
  if (!ConvertPixelFormat(bitmap, out, target)) return false;
  bitmap = std::move(out);
  return true;
}

// Collects distinct colours in row order and returns false at the third. On true, count is 0, 1 or
// 2, and only that many of first and second were set. An empty bitmap gives true with count 0.
bool FindTwoColors(const TPxBitmap& bitmap, TRGB& first, TRGB& second, int& count) {
  count = 0;
  std::vector<uint8_t> bgr(static_cast<size_t>(bitmap.Width()) * 3);
  for (int y = 0; y < bitmap.Height(); ++y) {
    RowToBgr(bitmap, y, bgr.data());
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TRGB c{bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]};
      // first and second may still hold the caller's values, so each comparison is guarded by
      // count.
      if (count >= 1 && c == first) continue;
      if (count >= 2 && c == second) continue;
      if (count == 0) first = c;
      else if (count == 1) second = c;
      else return false;
      ++count;
    }
  }
  return true;
}

}  // namespace px
