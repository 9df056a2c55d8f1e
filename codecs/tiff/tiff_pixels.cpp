/*
 * Turns decoded TIFF sample rows into bitmap pixels, and undoes the TIFF predictors on decoded
 * rows. PixelLayout describes how samples are stored and names what cannot be handled, and
 * TargetFormat picks the bitmap format. RowConverter chooses one conversion path in its
 * constructor, then each Convert call writes a span of a row into the bitmap and its optional
 * alpha plane. Common 8-bit, bilevel and 16-bit RGB layouts have direct paths; other layouts are
 * unpacked to 16-bit-range samples and written by Generic. The predictor functions rewrite a row
 * in place, keeping the file's byte order.
 */
#include "codecs/tiff/tiff_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/io/byte_reader.h"
#include "codecs/io/color.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PX_TIFF_X86 1
#endif

namespace px::tiff {

namespace {

#ifdef PX_TIFF_X86
// Five pixels per 16-byte shuffle; the 16th byte stored is the next pixel's first byte
// and is overwritten by the next step.
__attribute__((target("ssse3"))) size_t SwapRedBlueSsse3(const uint8_t* s, uint8_t* d, size_t pixels) {
  // Each byte index picks a source byte. The first three (2, 1, 0) swap red and blue of the first
  // pixel, and so on for five pixels; index 15 passes the sixth pixel's first byte through
  // unchanged.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t i = 0;
  // The i + 6 bound keeps the 16-byte load and store inside the row. For example, with 11 pixels
  // the steps run at 0 and 5 and return 10, leaving pixel 10, including the byte the last store
  // put there, to the scalar loop.
  for (; i + 6 <= pixels; i += 5)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * i)), order));
  return i;
}

// Four pixels of four samples to twelve bytes; the four bytes stored past them are
// overwritten by the next step.
__attribute__((target("ssse3"))) size_t RgbaToBgrSsse3(const uint8_t* s, uint8_t* d, size_t pixels) {
  // A -1 index zeroes the byte, so the last four bytes stored are zeros.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t i = 0;
  // Each step reads 16 bytes and writes 16, of which 12 are kept. With 10 pixels the steps run at
  // 0 and 4 and return 8, so the scalar loop does pixels 8 and 9.
  for (; i + 6 <= pixels; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * i),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), order));
  return i;
}

// Tested once, when this file's statics are initialized, so each call only branches on a stored
// flag.
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

// Writes packed RGB in the bitmap's blue-first order. The vector routine returns how many pixels
// it did, and the loop finishes the rest.
void SwapRedBlue(const uint8_t* s, uint8_t* d, size_t pixels) {
  size_t i = 0;
#ifdef PX_TIFF_X86
  if (kHaveSsse3) i = SwapRedBlueSsse3(s, d, pixels);
#endif
  for (; i < pixels; ++i) {
    d[3 * i] = s[3 * i + 2];
    d[3 * i + 1] = s[3 * i + 1];
    d[3 * i + 2] = s[3 * i];
  }
}

// Drops the fourth sample and writes blue, green and red. As in SwapRedBlue, the loop covers
// whatever the vector step left.
void RgbaToBgr(const uint8_t* s, uint8_t* d, size_t pixels) {
  size_t i = 0;
#ifdef PX_TIFF_X86
  if (kHaveSsse3) i = RgbaToBgrSsse3(s, d, pixels);
#endif
  for (; i < pixels; ++i) {
    d[3 * i] = s[4 * i + 2];
    d[3 * i + 1] = s[4 * i + 1];
    d[3 * i + 2] = s[4 * i];
  }
}

// Counts only the colour samples the photometric model needs, not extra samples such as alpha.
// Every model not listed counts as one sample.
int PixelLayout::ColorSamples() const {
  switch (photometric) {
    case kRGB: case kYCbCr: case kCIELab: return 3;
    case kSeparated: return 4;
    default: return 1;
  }
}

uint64_t PixelLayout::RowBytes(uint64_t pixels) const {
  if (Subsampled()) {
    // Subsampled rows are counted in whole blocks of subH pixels, each holding subH * subV luma
    // bytes plus Cb and Cr, and the count covers all subV rows of the band. For example, 5 pixels
    // at 2 x 2 are 3 blocks of 6, so 18 bytes.
    const uint64_t blocks = (pixels + static_cast<uint64_t>(subH) - 1) / static_cast<uint64_t>(subH);
    return blocks * static_cast<uint64_t>(subH * subV + 2) * static_cast<uint64_t>(bits) / 8;
  }
  // A planar row holds one plane, so one sample per pixel, and packed bits round up to whole
  // bytes. For example, 10 one-bit pixels take 2 bytes, and 3 pixels of 3 x 12 bits take 14 (108
  // bits rounded up).
  const uint64_t samples = pixels * static_cast<uint64_t>(planar ? 1 : spp);
  return (samples * static_cast<uint64_t>(bits) + 7) / 8;
}

// An empty string means the layout is handled; otherwise the text names the first reason found.
std::string PixelLayout::Unsupported() const {
  if (bits < 1 || bits > 32) {
    // Depths outside 1..32 pass only as 64-bit floating point.
    if (!(bits == 64 && sampleFormat == 3)) return "unsupported sample size (" + std::to_string(bits) + " bits)";
  }
  if (sampleFormat == 3 && bits != 32 && bits != 64) return "unsupported floating-point sample size";
  if (spp < ColorSamples()) return "too few samples per pixel for the colour model";
  switch (photometric) {
    case kWhiteIsZero: case kBlackIsZero: case kRGB: case kSeparated: case kCIELab: case kMask: break;
    case kPalette:
      if (bits > 16) return "palette images of more than 16 bits";
      break;
    case kYCbCr:
      if (Subsampled()) {
        if (bits != 8 || planar) return "subsampled YCbCr other than 8-bit contiguous";
        if ((subH != 1 && subH != 2 && subH != 4) || (subV != 1 && subV != 2 && subV != 4))
          return "unsupported YCbCr subsampling";
      }
      break;
    default:
      return "unsupported photometric interpretation " + std::to_string(photometric);
  }
  return "";
}

TPxPixelFormat TargetFormat(const PixelLayout& l, bool native) {
  // Single-sample 1-bit images become 1-bit bitmaps whether or not native formats are asked for;
  // palette images are excluded.
  if (l.spp == 1 && l.bits == 1 && l.photometric != kPalette) return px1g;
  if (native) {
    if (l.photometric == kPalette && l.bits == 8) return px8p;
    if ((l.photometric == kWhiteIsZero || l.photometric == kBlackIsZero) && l.sampleFormat != 3) {
      if (l.bits == 8) return px8g;
      if (l.bits == 16) return px16g;
    }
    // CMYK keeps its inks only with at least four samples; 16-bit inks are later cut to their high
    // byte in that format.
    if (l.photometric == kSeparated && (l.bits == 8 || l.bits == 16) && l.spp >= 4) return pxCMYK;
    if (l.photometric == kRGB && l.bits == 16 && l.sampleFormat != 3) return pxRGB48;
  }
  // Without native, or when nothing above matches, the result is 24-bit colour.
  return px24RGB;
}

RowConverter::RowConverter(const PixelLayout& layout, TPxBitmap& bitmap, TPxBitmap* alpha)
    : l_(layout), bmp_(bitmap), alpha_(alpha), format_(bitmap.PixelFormat()) {
  // Alpha is dropped when its sample index is out of range or there is no alpha bitmap, so the
  // paths need only test alphaSample >= 0.
  if (l_.alphaSample >= l_.spp) l_.alphaSample = -1;
  if (!alpha_) l_.alphaSample = -1;
  const bool gray = l_.photometric == kWhiteIsZero || l_.photometric == kBlackIsZero;
  const bool plainInts = l_.sampleFormat != 3 && !l_.gray12In16;
  // The tests run in order and the first match wins: subsampled YCbCr, then bilevel, then planar
  // or non-integer data to Generic, then the 8-bit and 16-bit fast paths. A layout matching none,
  // e.g. 16-bit gray, keeps the path_ it had before this body ran.
  if (l_.Subsampled()) {
    path_ = Path::YCbCrBlocks;
  } else if (format_ == px1g && l_.bits == 1 && l_.spp == 1) {
    path_ = Path::Bilevel;
  } else if (l_.planar || !plainInts) {
    path_ = Path::Generic;
  } else if (l_.bits == 8 && l_.photometric == kRGB && format_ == px24RGB) {
    path_ = Path::Rgb8;
  } else if (l_.bits == 8 && gray && l_.spp <= 2 && (format_ == px24RGB || format_ == px8g)) {
    path_ = Path::Gray8;
  } else if (l_.bits == 8 && l_.photometric == kPalette && l_.spp == 1 && (format_ == px24RGB || format_ == px8p)) {
    path_ = Path::Palette8;
  } else if (l_.bits == 8 && l_.photometric == kSeparated && (format_ == px24RGB || format_ == pxCMYK) &&
             l_.alphaSample < 0) {
    // This path has no alpha step, so CMYK with an alpha sample does not take it.
    path_ = Path::Cmyk8;
  } else if (l_.bits == 16 && l_.photometric == kRGB && format_ == pxRGB48) {
    path_ = Path::Rgb16Native;
  }
}

void RowConverter::Convert(const uint8_t* const* planes, int count, int y, int x) {
  // Spans starting at or past the right edge, or on a row below the last, are ignored, and a span
  // running past the right edge is cut. For example, x = 60 with count 10 on a 64-wide bitmap
  // converts 4 pixels.
  if (count <= 0 || y >= bmp_.Height() || x >= bmp_.Width()) return;
  count = std::min(count, bmp_.Width() - x);
  const uint8_t* src = planes[0];
  uint8_t* a = alpha_ && l_.alphaSample >= 0 ? alpha_->Scanline(y) + x : nullptr;
  const int spp = l_.spp;
  switch (path_) {
    case Path::Rgb8: {
      uint8_t* d = bmp_.Scanline(y) + 3 * x;
      // Three samples take the vector swap, and four drop the fourth into alpha when there is an
      // alpha plane. Other counts step spp samples per pixel.
      if (spp == 3) {
        SwapRedBlue(src, d, static_cast<size_t>(count));
      } else if (spp == 4) {
        RgbaToBgr(src, d, static_cast<size_t>(count));
        if (a)
          for (int i = 0; i < count; ++i) a[i] = src[4 * i + 3];
      } else {
        for (int i = 0; i < count; ++i, src += spp, d += 3) {
          d[0] = src[2];
          d[1] = src[1];
          d[2] = src[0];
        }
        if (a) {
          const uint8_t* s = planes[0] + l_.alphaSample;
          for (int i = 0; i < count; ++i, s += spp) a[i] = *s;
        }
      }
      return;
    }
    case Path::Gray8: {
      // White-is-zero gray is inverted by XOR with 0xFF, which equals 255 minus the value, e.g.
      // 0x20 becomes 0xDF.
      const uint8_t flip = l_.photometric == kWhiteIsZero ? 0xFF : 0x00;
      if (format_ == px8g) {
        uint8_t* d = bmp_.Scanline(y) + x;
        // A straight copy is possible only for one sample without inversion.
        if (spp == 1 && !flip) std::memcpy(d, src, static_cast<size_t>(count));
        else
          for (int i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(src[i * spp] ^ flip);
      } else {
        uint8_t* d = bmp_.Scanline(y) + 3 * x;
        for (int i = 0; i < count; ++i, d += 3) d[0] = d[1] = d[2] = static_cast<uint8_t>(src[i * spp] ^ flip);
      }
      if (a)
        for (int i = 0; i < count; ++i) a[i] = src[i * spp + l_.alphaSample];
      return;
    }
    case Path::Palette8: {
      // Into an 8-bit palette bitmap the indices are copied unchanged.
      if (format_ == px8p) {
        std::memcpy(bmp_.Scanline(y) + x, src, static_cast<size_t>(count));
        return;
      }
      uint8_t* d = bmp_.Scanline(y) + 3 * x;
      const TRGB* pal = l_.palette.data();
      const size_t n = l_.palette.size();
      for (int i = 0; i < count; ++i, d += 3) {
        // An index past the palette's size gives a zeroed colour instead of reading beyond the
        // palette.
        const TRGB c = src[i] < n ? pal[src[i]] : TRGB{};
        d[0] = c.b;
        d[1] = c.g;
        d[2] = c.r;
      }
      return;
    }
    case Path::Bilevel: {
      uint8_t* d = bmp_.Scanline(y);
      const bool invert = l_.photometric == kWhiteIsZero;
      // When the span starts on a byte boundary, whole bytes are copied (inverted for
      // white-is-zero). Otherwise each bit goes through SetBit with the same inversion.
      if ((x & 7) == 0) {
        const size_t n = (static_cast<size_t>(count) + 7) / 8;
        uint8_t* out = d + x / 8;
        if (invert)
          for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~src[i]);
        else
          std::memcpy(out, src, n);
        // Bits past this span are the next tile's (set bit by bit later) or padding.
        const int tail = count & 7;
        // The mask keeps the top tail bits of the last byte. For example, count 13 leaves tail 5,
        // and the last byte keeps its top five bits (0xF8) while its low three are cleared.
        if (tail) out[n - 1] = static_cast<uint8_t>(out[n - 1] & ~(0xFF >> tail));
      } else {
        for (int i = 0; i < count; ++i) {
          const bool bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
          bmp_.SetBit(x + i, y, bit != invert);
        }
      }
      return;
    }
    case Path::Cmyk8: {
      if (format_ == pxCMYK) {
        uint8_t* d = bmp_.Scanline(y) + 4 * x;
        for (int i = 0; i < count; ++i, src += spp, d += 4) {
          // The CMYK bitmap stores each ink inverted, 255 minus the file's value.
          d[0] = static_cast<uint8_t>(255 - src[0]);
          d[1] = static_cast<uint8_t>(255 - src[1]);
          d[2] = static_cast<uint8_t>(255 - src[2]);
          d[3] = static_cast<uint8_t>(255 - src[3]);
        }
      } else {
        uint8_t* d = bmp_.Scanline(y) + 3 * x;
        // For 24-bit output CmykInkToBgr turns the four inks into blue, green and red, stepping
        // spp samples per pixel.
        for (int i = 0; i < count; ++i, src += spp, d += 3) CmykInkToBgr(src[0], src[1], src[2], src[3], d);
      }
      return;
    }
    case Path::Rgb16Native: {
      uint16_t* d = reinterpret_cast<uint16_t*>(bmp_.Scanline(y)) + 3 * x;
      for (int i = 0; i < count; ++i, src += 2 * spp, d += 3) {
        // Samples are read in the file's byte order and written as native 16-bit red, green and
        // blue, in that order.
        for (int c = 0; c < 3; ++c) d[c] = l_.bigEndian ? LoadU16BE(src + 2 * c) : LoadU16LE(src + 2 * c);
      }
      if (a) {
        // Alpha keeps the high byte of its 16-bit sample, at offset 0 in big-endian data and 1 in
        // little-endian data, e.g. 0x12AB gives 0x12.
        const uint8_t* s = planes[0] + 2 * l_.alphaSample + (l_.bigEndian ? 0 : 1);
        for (int i = 0; i < count; ++i, s += 2 * spp) a[i] = *s;
      }
      return;
    }
    case Path::YCbCrBlocks:
      YCbCrBlocks(src, count, y, x);
      return;
    case Path::Generic:
      Generic(planes, count, y, x);
      return;
  }
}

namespace {

// n samples of `bits` each from a packed row, `stride` apart in `out`.
void UnpackSamples(const uint8_t* src, int n, int bits, bool bigEndian, int sampleFormat, uint32_t* out, int stride) {
  // Whole-byte depths are read directly in the file's byte order. 32-bit floats and 64-bit doubles
  // are clamped to 0..1 and scaled to 0..65535 here, with NaN as 0; e.g. 0.5 gives 32768.
  switch (bits) {
    case 8:
      for (int i = 0; i < n; ++i) out[i * stride] = src[i];
      return;
    case 16:
      for (int i = 0; i < n; ++i) out[i * stride] = bigEndian ? LoadU16BE(src + 2 * i) : LoadU16LE(src + 2 * i);
      return;
    case 24:
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = src + 3 * i;
        out[i * stride] = bigEndian ? (uint32_t{p[0]} << 16 | p[1] << 8 | p[2]) : (uint32_t{p[2]} << 16 | p[1] << 8 | p[0]);
      }
      return;
    case 32:
      for (int i = 0; i < n; ++i) {
        const uint32_t v = bigEndian ? LoadU32BE(src + 4 * i) : LoadU32LE(src + 4 * i);
        if (sampleFormat == 3) {
          float f;
          std::memcpy(&f, &v, 4);
          out[i * stride] = static_cast<uint32_t>(std::clamp(std::isnan(f) ? 0.0f : f, 0.0f, 1.0f) * 65535.0f + 0.5f);
        } else {
          out[i * stride] = v;
        }
      }
      return;
    case 64:
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = src + 8 * i;
        // The double is assembled from two 32-bit words: the high word is first in big-endian data
        // and second in little-endian data.
        const uint64_t hi = bigEndian ? LoadU32BE(p) : LoadU32LE(p + 4);
        const uint64_t lo = bigEndian ? LoadU32BE(p + 4) : LoadU32LE(p);
        const uint64_t v = hi << 32 | lo;
        double d;
        std::memcpy(&d, &v, 8);
        out[i * stride] = static_cast<uint32_t>(std::clamp(std::isnan(d) ? 0.0 : d, 0.0, 1.0) * 65535.0 + 0.5);
      }
      return;
    default: {
      // Other depths are a bit stream, most significant bit first.
      uint64_t bitPos = 0;
      for (int i = 0; i < n; ++i, bitPos += static_cast<uint64_t>(bits)) {
        uint32_t v = 0;
        int need = bits;
        uint64_t pos = bitPos;
        while (need > 0) {
          const int inByte = 8 - static_cast<int>(pos & 7);
          const int take = std::min(inByte, need);
          // Each step takes as many bits as remain in the current byte, up to what the sample
          // still needs. For example, at 12 bits the second sample takes the low 4 bits of byte 1,
          // then all of byte 2.
          const uint32_t chunk = (src[pos >> 3] >> (inByte - take)) & ((1u << take) - 1);
          v = v << take | chunk;
          need -= take;
          pos += static_cast<uint64_t>(take);
        }
        out[i * stride] = v;
      }
    }
  }
}

}  // namespace

// Brings an unpacked sample to 0..65535, so the writers can take either the whole value or its
// high byte.
uint32_t RowConverter::Normalize(uint32_t v) const {
  if (l_.sampleFormat == 3) return v;  // already scaled while unpacking
  // 12-bit gray held in 16-bit samples is multiplied by 16, e.g. 4095 becomes 65520. The clamp
  // catches values wider than 12 bits.
  if (l_.gray12In16) return std::min<uint32_t>(v << 4, 65535);
  const int bits = l_.bits;
  if (bits == 16) return v;
  // Deeper integers keep their top 16 bits, e.g. 24-bit samples shift right by 8.
  if (bits > 16) return v >> (bits - 16);
  const uint32_t max = (1u << bits) - 1;
  // Shallower samples are scaled with rounding so their maximum maps to 65535. For example, at 4
  // bits 15 gives 65535 and 1 gives 4369.
  return (v * 65535u + max / 2) / max;
}

void RowConverter::Unpack(const uint8_t* const* planes, int count) {
  const int spp = l_.spp;
  // samples_ is reused across calls and holds count * spp values, pixel by pixel, whether the row
  // was packed or planar.
  samples_.resize(static_cast<size_t>(count) * static_cast<size_t>(spp));
  if (!l_.planar) {
    UnpackSamples(planes[0], count * spp, l_.bits, l_.bigEndian, l_.sampleFormat, samples_.data(), 1);
  } else {
    // Planar rows come as one pointer per sample, and each plane's samples are interleaved into
    // samples_ with stride spp.
    for (int s = 0; s < spp; ++s)
      UnpackSamples(planes[s], count, l_.bits, l_.bigEndian, l_.sampleFormat, samples_.data() + s, spp);
  }
  if (l_.photometric == kPalette) return;  // indices stay as they are
  for (auto& v : samples_) v = Normalize(v);
}

// Handles every layout without a direct path. Unpack gives samples in 16-bit range (palette
// indices untouched), then each pixel is written according to its photometric model and the bitmap
// format.
void RowConverter::Generic(const uint8_t* const* planes, int count, int y, int x) {
  Unpack(planes, count);
  const int spp = l_.spp;
  const uint32_t* s = samples_.data();
  uint8_t* row = bmp_.Scanline(y);
  uint8_t* a = alpha_ && l_.alphaSample >= 0 ? alpha_->Scanline(y) + x : nullptr;
  const bool whiteIsZero = l_.photometric == kWhiteIsZero;
  for (int i = 0; i < count; ++i, s += spp) {
    const int px = x + i;
    switch (l_.photometric) {
      case kWhiteIsZero:
      case kBlackIsZero:
      case kMask: {
        // White-is-zero is inverted in 16-bit range. The bitmap then takes the whole value, its
        // high byte, or a bit set from half scale (32768) up.
        const uint32_t g = whiteIsZero ? 65535 - s[0] : s[0];
        switch (format_) {
          case px16g: reinterpret_cast<uint16_t*>(row)[px] = static_cast<uint16_t>(g); break;
          case px8g: row[px] = static_cast<uint8_t>(g >> 8); break;
          case px1g: bmp_.SetBit(px, y, g >= 32768); break;
          default: row[3 * px] = row[3 * px + 1] = row[3 * px + 2] = static_cast<uint8_t>(g >> 8);
        }
        break;
      }
      case kPalette: {
        const uint32_t idx = s[0];
        if (format_ == px8p) {
          // Indices above 255 are clamped to 255 for an 8-bit palette bitmap.
          row[px] = static_cast<uint8_t>(std::min<uint32_t>(idx, 255));
        } else {
          const TRGB c = idx < l_.palette.size() ? l_.palette[idx] : TRGB{};
          uint8_t* d = row + 3 * px;
          d[0] = c.b;
          d[1] = c.g;
          d[2] = c.r;
        }
        break;
      }
      case kRGB:
        // The 48-bit format holds red first, while the 24-bit format holds blue first.
        if (format_ == pxRGB48) {
          uint16_t* d = reinterpret_cast<uint16_t*>(row) + 3 * px;
          d[0] = static_cast<uint16_t>(s[0]);
          d[1] = static_cast<uint16_t>(s[1]);
          d[2] = static_cast<uint16_t>(s[2]);
        } else {
          uint8_t* d = row + 3 * px;
          d[0] = static_cast<uint8_t>(s[2] >> 8);
          d[1] = static_cast<uint8_t>(s[1] >> 8);
          d[2] = static_cast<uint8_t>(s[0] >> 8);
        }
        break;
      case kSeparated:
        if (format_ == pxCMYK) {
          uint8_t* d = row + 4 * px;
          for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(255 - (s[c] >> 8));
        } else {
          CmykInkToBgr(static_cast<uint8_t>(s[0] >> 8), static_cast<uint8_t>(s[1] >> 8), static_cast<uint8_t>(s[2] >> 8),
                       static_cast<uint8_t>(s[3] >> 8), row + 3 * px);
        }
        break;
      case kYCbCr:
        YCbCrToBgr(static_cast<uint8_t>(s[0] >> 8), static_cast<uint8_t>(s[1] >> 8), static_cast<uint8_t>(s[2] >> 8),
                   row + 3 * px);
        break;
      case kCIELab:
        // The a and b channels are taken from the high byte read as signed.
        LabToBgr(static_cast<uint8_t>(s[0] >> 8), static_cast<int8_t>(s[1] >> 8), static_cast<int8_t>(s[2] >> 8),
                 row + 3 * px);
        break;
    }
    // Alpha is the high byte of its normalized sample.
    if (a) a[i] = static_cast<uint8_t>(s[l_.alphaSample] >> 8);
  }
}

void RowConverter::YCbCrBlocks(const uint8_t* src, int count, int y, int x) {
  // Each block: subH x subV luma samples, then Cb and Cr.
  const int h = l_.subH, v = l_.subV;
  // One call fills up to subV rows from y, cut at the bitmap's bottom, with blocks laid left to
  // right and luma sample (i, j) of a block at j * subH + i. For example, at 2 x 2 a block is 6
  // bytes: four luma values row by row, then the Cb and Cr shared by all four pixels.
  const int blockBytes = h * v + 2;
  const int rows = std::min(v, bmp_.Height() - y);
  for (int bx = 0; bx * h < count; ++bx) {
    const uint8_t* block = src + static_cast<size_t>(bx) * static_cast<size_t>(blockBytes);
    const uint8_t cb = block[h * v], cr = block[h * v + 1];
    for (int j = 0; j < rows; ++j) {
      uint8_t* row = bmp_.Scanline(y + j);
      for (int i = 0; i < h; ++i) {
        const int px = x + bx * h + i;
        // Pixels past the span or past the right edge are skipped, which cuts a partial last block
        // short.
        if (bx * h + i >= count || px >= bmp_.Width()) break;
        YCbCrToBgr(block[j * h + i], cb, cr, row + 3 * px);
      }
    }
  }
}

namespace {

// 16-bit differencing for the usual sample counts: the running sums stay in registers
// and the byte order is fixed at compile time.
template <int kSpp, bool kBigEndian>
void UndoPredictor16(uint8_t* row, uint64_t samples) {
  // sum holds the last decoded value of each of the kSpp interleaved samples. Each difference is
  // added with 16-bit wraparound and written back in the file's byte order.
  uint16_t sum[kSpp];
  for (int c = 0; c < kSpp; ++c) sum[c] = kBigEndian ? LoadU16BE(row + 2 * c) : LoadU16LE(row + 2 * c);
  for (uint64_t i = kSpp; i < samples; i += kSpp)
    for (int c = 0; c < kSpp; ++c) {
      uint8_t* p = row + 2 * (i + static_cast<uint64_t>(c));
      sum[c] = static_cast<uint16_t>(sum[c] + (kBigEndian ? LoadU16BE(p) : LoadU16LE(p)));
      p[kBigEndian ? 0 : 1] = static_cast<uint8_t>(sum[c] >> 8);
      p[kBigEndian ? 1 : 0] = static_cast<uint8_t>(sum[c]);
    }
}

}  // namespace

void UndoHorizontalPredictor(uint8_t* row, uint64_t pixels, int spp, int bits, bool bigEndian) {
  // A row of one pixel has nothing to undo.
  if (pixels < 2) return;
  const uint64_t n = pixels * static_cast<uint64_t>(spp);
  const uint64_t s = static_cast<uint64_t>(spp);
  switch (bits) {
    case 8:
      // The running sums stay in registers for the usual sample counts.
      if (spp == 1) {
        uint8_t v = row[0];
        for (uint64_t i = 1; i < n; ++i) row[i] = v = static_cast<uint8_t>(v + row[i]);
      } else if (spp == 3) {
        uint8_t r = row[0], g = row[1], b = row[2];
        for (uint64_t i = 3; i < n; i += 3) {
          row[i] = r = static_cast<uint8_t>(r + row[i]);
          row[i + 1] = g = static_cast<uint8_t>(g + row[i + 1]);
          row[i + 2] = b = static_cast<uint8_t>(b + row[i + 2]);
        }
      } else if (spp == 4) {
        uint32_t v = LoadU32LE(row);  // four byte lanes added without carries between them
        for (uint64_t i = 4; i < n; i += 4) {
          const uint32_t d = LoadU32LE(row + i);
          // Adding the low 7 bits of each lane cannot carry into the next lane, and the top bit is
          // then set by XOR. For example, lane 0xF0 plus 0x20 gives 0x90 ^ 0x80 = 0x10, the sum
          // mod 256.
          v = ((v & 0x7F7F7F7Fu) + (d & 0x7F7F7F7Fu)) ^ ((v ^ d) & 0x80808080u);
          row[i] = static_cast<uint8_t>(v);
          row[i + 1] = static_cast<uint8_t>(v >> 8);
          row[i + 2] = static_cast<uint8_t>(v >> 16);
          row[i + 3] = static_cast<uint8_t>(v >> 24);
        }
      } else {
        // Other sample counts add, byte by byte, the sample spp places back.
        for (uint64_t i = s; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
      }
      break;
    case 16:
      // The sign of the switch value encodes byte order, so one switch picks among the six
      // specialized loops, e.g. 3 samples in big-endian data give -3.
      switch (spp * (bigEndian ? -1 : 1)) {
        case 1: UndoPredictor16<1, false>(row, n); break;
        case 3: UndoPredictor16<3, false>(row, n); break;
        case 4: UndoPredictor16<4, false>(row, n); break;
        case -1: UndoPredictor16<1, true>(row, n); break;
        case -3: UndoPredictor16<3, true>(row, n); break;
        case -4: UndoPredictor16<4, true>(row, n); break;
        default:
          for (uint64_t i = s; i < n; ++i) {
            uint8_t* p = row + 2 * i;
            const uint8_t* q = row + 2 * (i - s);
            const uint16_t v = static_cast<uint16_t>((bigEndian ? LoadU16BE(p) : LoadU16LE(p)) +
                                                     (bigEndian ? LoadU16BE(q) : LoadU16LE(q)));
            p[bigEndian ? 0 : 1] = static_cast<uint8_t>(v >> 8);
            p[bigEndian ? 1 : 0] = static_cast<uint8_t>(v);
          }
      }
      break;
    case 32:
      // 32-bit sums wrap mod 2^32 and are written back in the file's byte order.
      for (uint64_t i = s; i < n; ++i) {
        uint8_t* p = row + 4 * i;
        const uint8_t* q = row + 4 * (i - s);
        const uint32_t v = (bigEndian ? LoadU32BE(p) : LoadU32LE(p)) + (bigEndian ? LoadU32BE(q) : LoadU32LE(q));
        for (int b = 0; b < 4; ++b) p[bigEndian ? 3 - b : b] = static_cast<uint8_t>(v >> (8 * b));
      }
      break;
    default:
      break;  // other depths carry no predictor
  }
}

}  // namespace px::tiff

namespace px::tiff {

// Undoes the floating-point predictor: the row's bytes are first summed with a stride of spp, then
// reordered from byte planes back to one sample after another.
void UndoFloatPredictor(uint8_t* row, uint64_t pixels, int spp, int bits, bool bigEndian, std::vector<uint8_t>& scratch) {
  const uint64_t bps = static_cast<uint64_t>(bits) / 8;
  const uint64_t n = pixels * static_cast<uint64_t>(spp) * bps;
  const uint64_t stride = static_cast<uint64_t>(spp);
  // Depths below 8 bits, and rows of at most spp bytes, have nothing to undo.
  if (bps == 0 || n <= stride) return;
  // The difference step works on bytes, not samples: each byte adds the byte spp places before it,
  // with wraparound.
  for (uint64_t i = stride; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
  // The bytes were stored as planes, most significant first; back to the file's order.
  scratch.assign(row, row + n);
  // scratch holds a copy of the row, so the planes can be read while the row is rewritten. Byte b
  // of sample j comes from plane b in big-endian data and from plane bps - 1 - b in little-endian
  // data; e.g. with two 32-bit little-endian samples, row[0] takes scratch[6].
  const uint64_t samples = n / bps;
  for (uint64_t j = 0; j < samples; ++j)
    for (uint64_t b = 0; b < bps; ++b) row[bps * j + b] = scratch[(bigEndian ? b : bps - 1 - b) * samples + j];
}

}  // namespace px::tiff
