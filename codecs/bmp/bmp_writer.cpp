// BMP writer: 1, 4, 8, 24 and 32 bits, optional RLE4/RLE8, three header versions.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/exact_palette.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/quantizer.h"

namespace px {

namespace {

// Worked example: 96 dpi is 3779.53 pixels per metre, which rounds to 3780.
int32_t DpiToPpm(int dpi) { return static_cast<int32_t>(std::nearbyint(dpi / 2.54 * 100.0)); }

// Run-length coding of one row of indices (RLE8 or RLE4), ending with end-of-row.
class RleRowEncoder {
 public:
  explicit RleRowEncoder(bool rle4) : rle4_(rle4) {}

  // Two or more equal indices become an encoded run of up to 255 pixels. Other pixels collect as a
  // pending literal stretch, which is flushed before each run, at 255 pixels and at the row's end.
  // RLE4 indices must fit in 4 bits.
  void Encode(const uint8_t* idx, int w, std::vector<uint8_t>& out) {
    int pendingStart = 0, pending = 0;
    int x = 0;
    while (x < w) {
      if (x + 1 < w && idx[x] == idx[x + 1]) {
        Flush(idx + pendingStart, pending, out);
        pending = 0;
        int n = 2;
        while (x + n < w && n < 255 && idx[x + n] == idx[x]) ++n;
        out.push_back(static_cast<uint8_t>(n));
        // In RLE4, the run byte repeats the index in both nibbles, so index 3 gives 0x33.
        out.push_back(rle4_ ? static_cast<uint8_t>(idx[x] << 4 | idx[x]) : idx[x]);
        x += n;
        pendingStart = x;
        continue;
      }
      if (pending == 255) {
        Flush(idx + pendingStart, pending, out);
        pending = 0;
        pendingStart = x;
      }
      ++pending;
      ++x;
    }
    Flush(idx + pendingStart, pending, out);
    // The pair 0, 0 marks the end of the row.
    out.push_back(0);
    out.push_back(0);
  }

 private:
  // Counts 1 and 2 after a zero byte are escape codes, so one or two literal pixels are written as
  // encoded runs instead. Absolute runs are padded to an even byte count. For example, five RLE4
  // pixels take 3 bytes plus one zero.
  void Flush(const uint8_t* p, int a, std::vector<uint8_t>& out) {
    while (a > 0) {
      const int n = std::min(a, 255);
      if (n == 1) {
        out.push_back(1);
        out.push_back(rle4_ ? static_cast<uint8_t>(p[0] << 4) : p[0]);
      } else if (n == 2) {
        if (rle4_) {
          out.push_back(2);
          out.push_back(static_cast<uint8_t>(p[0] << 4 | p[1]));
        } else {
          out.insert(out.end(), {1, p[0], 1, p[1]});
        }
      } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(n));
        size_t bytes = 0;
        if (rle4_) {
          for (int i = 0; i < n; i += 2) {
            out.push_back(static_cast<uint8_t>(p[i] << 4 | (i + 1 < n ? p[i + 1] : 0)));
            ++bytes;
          }
        } else {
          out.insert(out.end(), p, p + n);
          bytes = static_cast<size_t>(n);
        }
        if (bytes & 1) out.push_back(0);
      }
      p += n;
      a -= n;
    }
  }
  bool rle4_;
};

}  // namespace

void WriteBmpStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, bool handleTransparency,
                    TPxProgress& progress) {
  TPxWriter out(stream);
  const int w = source.Width(), h = source.Height();
  // Version 2 writes the 12-byte header, version 3 the 64-byte one, and versions 0 and 1 the
  // 40-byte one.
  const int version = std::clamp(params.BMP_Version, 0, 3);
  const bool core = version == 2;

  int bits;
  // A BitsPerSample of 1 or 4 is kept as asked. Otherwise one sample gives 8 bits, an alpha
  // channel gives 32, and anything else gives 24.
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4) bits = params.BitsPerSample;
  else if (params.SamplesPerPixel == 1) bits = 8;
  else if (source.HasAlpha()) bits = 32;
  else bits = 24;

  // Palette pictures keep their own colours at the smallest depth that holds them (1, 4
  // or 8 bits; run-length coding needs 4 or 8); the quantiser runs only when they do not
  // fit the depth asked for.
  std::optional<TPxExactPalette> exact;
  if (bits <= 8) {
    // Tries to index the picture's own colours with at most 2^bits entries, ignoring alpha. If
    // that works, bits drops to the smallest depth that holds them.
    exact = ExactPalette(source, params.ColorMap, {.maxEntries = 1 << bits, .ignoreAlpha = true});
    if (exact) {
      const bool wantRle = version != 2 && params.BMP_Compression == 1;
      bits = wantRle ? exact->SmallestDepth({4, 8}) : exact->SmallestDepth({1, 4, 8});
    }
  }
  // Run-length coding needs the info header and 4 or 8 bits. The 12-byte header has no compression
  // field.
  const bool rle = !core && params.BMP_Compression == 1 && (bits == 4 || bits == 8);

  // Palette and indices for the paletted depths.
  std::vector<TRGB> palette;
  const TPxBitmap* bilevel = &source;
  TPxBitmap converted;
  std::unique_ptr<TPxQuantizer> quantizer;
  if (exact) {
    palette = exact->colors;
  } else if (bits == 1) {
    // px1g rows are copied raw. Their 1 bits mean white, which matches palette entry 1.
    if (source.PixelFormat() == px1g) {
      palette = {RGBColor(0, 0, 0), RGBColor(255, 255, 255)};
    } else {
      if (!ConvertPixelFormat(source, converted, px1g)) throw std::bad_alloc();
      bilevel = &converted;
      palette = {RGBColor(0, 0, 0), RGBColor(255, 255, 255)};
    }
  } else if (bits <= 8) {
    // Other paletted depths are quantised to 2^bits colours, and each row is mapped through the
    // quantizer below.
    quantizer = std::make_unique<TPxQuantizer>(source, 1 << bits);
    palette = quantizer->Palette();
  }
  // The palette is sized to exactly 2^bits entries, so it matches colorsUsed in the header.
  if (bits <= 8) palette.resize(size_t{1} << bits);
  if (!palette.empty()) params.SetColorMap(palette);

  // Headers, patched at the end.
  const int64_t start = out.pos();
  out.u16le(0x4D42);
  // The file size, the reserved bytes and the pixel offset are written as zeros and patched once
  // the data is written.
  out.zeros(12);
  const int64_t infoPos = out.pos();
  const uint32_t colorsUsed = bits <= 8 ? (1u << bits) : 0;
  if (core) {
    out.u32le(12);
    out.u16le(static_cast<uint16_t>(w));
    out.u16le(static_cast<uint16_t>(h));
    out.u16le(1);
    out.u16le(static_cast<uint16_t>(bits));
  } else {
    out.u32le(version == 3 ? 64 : 40);
    out.u32le(static_cast<uint32_t>(w));
    // A positive height means bottom-up rows, which is why row n is taken from source row h - 1 -
    // n.
    out.u32le(static_cast<uint32_t>(h));
    out.u16le(1);
    out.u16le(static_cast<uint16_t>(bits));
    // Writes 2 for RLE4, 1 for RLE8 and 0 for uncompressed rows.
    out.u32le(rle ? (bits == 4 ? 2 : 1) : 0);
    out.u32le(0);  // image size, patched
    out.u32le(static_cast<uint32_t>(DpiToPpm(params.DpiX)));
    out.u32le(static_cast<uint32_t>(DpiToPpm(params.DpiY)));
    out.u32le(colorsUsed);
    out.u32le(bits == 32 ? 1u : (bits == 24 ? 16777216u : colorsUsed));
    // Zero-fills the rest of the 64-byte header.
    if (version == 3) out.zeros(24);
  }
  for (const TRGB& c : palette) {
    out.u8(c.b);
    out.u8(c.g);
    out.u8(c.r);
    // Entries are 3 bytes after the 12-byte header and 4 bytes, with a zero, otherwise.
    if (!core) out.u8(0);
  }

  const int64_t dataPos = out.pos();
  // Each row is padded to a multiple of 4 bytes. For example, 10 pixels at 4 bits take 5 bytes,
  // padded to 8.
  const size_t rowLen = ((static_cast<size_t>(w) * static_cast<size_t>(bits) + 31) / 32) * 4;
  std::vector<uint8_t> row(rowLen), bgr(static_cast<size_t>(w) * 3), indices(static_cast<size_t>(w));
  std::vector<uint8_t> packed;
  RleRowEncoder encoder(bits == 4);
  for (int n = 0; n < h; ++n) {
    const int y = h - 1 - n;
    // The row is cleared for each line, because the 1- and 4-bit paths only OR bits in and the
    // padding must stay zero.
    std::fill(row.begin(), row.end(), 0);
    if (bits == 1 && !exact) {
      std::memcpy(row.data(), bilevel->Scanline(y), bilevel->RowLen());
    } else if (bits == 1) {
      const uint8_t* idx = exact->Row(y);
      for (int x = 0; x < w; ++x)
        if (idx[x]) row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    } else if (bits <= 8) {
      if (exact) {
        std::memcpy(indices.data(), exact->Row(y), static_cast<size_t>(w));
      } else {
        RowToBgr(source, y, bgr.data());
        quantizer->MapRow(bgr.data(), w, indices.data());
      }
      if (rle) {
        packed.clear();
        encoder.Encode(indices.data(), w, packed);
        out.bytes(packed);
      } else if (bits == 8) {
        std::memcpy(row.data(), indices.data(), static_cast<size_t>(w));
      } else {
        // Even columns go to the high nibble and odd columns to the low nibble.
        for (int x = 0; x < w; ++x) row[static_cast<size_t>(x >> 1)] |= static_cast<uint8_t>((x & 1) ? indices[static_cast<size_t>(x)] & 15 : indices[static_cast<size_t>(x)] << 4);
      }
    } else if (bits == 24) {
      if (source.PixelFormat() == px24RGB) std::memcpy(row.data(), source.Scanline(y), static_cast<size_t>(w) * 3);
      else RowToBgr(source, y, row.data());
    } else {
      RowToBgr(source, y, bgr.data());
      const uint8_t* a = source.HasAlpha() ? source.Alpha()->Scanline(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        row[4 * static_cast<size_t>(x)] = bgr[3 * static_cast<size_t>(x)];
        row[4 * static_cast<size_t>(x) + 1] = bgr[3 * static_cast<size_t>(x) + 1];
        row[4 * static_cast<size_t>(x) + 2] = bgr[3 * static_cast<size_t>(x) + 2];
        // The alpha byte is copied only when handleTransparency is set and the source has alpha.
        // Otherwise it is written as 255.
        row[4 * static_cast<size_t>(x) + 3] = (handleTransparency && a) ? a[x] : 255;
      }
    }
    // RLE rows were already written through packed, so only fixed-length rows are written here.
    if (!rle) out.bytes(row);
    progress.ReportPart(n + 1, h);
    if (progress.Aborting()) return;
  }
  if (rle) {
    // The pair 0, 1 marks the end of the bitmap.
    out.u8(0);
    out.u8(1);
  }

  const int64_t end = out.pos();
  // Patches the file size at offset 2 and the pixel offset at 10. The image size at infoPos + 20
  // is patched only for the info header. The stream is then returned to the end.
  out.seek(start + 2);
  out.u32le(static_cast<uint32_t>(end - start));
  out.seek(start + 10);
  out.u32le(static_cast<uint32_t>(dataPos - start));
  if (!core) {
    out.seek(infoPos + 20);
    out.u32le(static_cast<uint32_t>(end - dataPos));
  }
  out.seek(end);
}

}  // namespace px
