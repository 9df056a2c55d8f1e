// WBMP reader and writer.

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/limits.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/wbmp/wbmp.h"

namespace px {

namespace {

// Seven bits per byte, most significant group first, bit 7 on every byte but the last.
uint32_t ReadMultiByte(TPxReader& in) {
  // Stops after four bytes even if bit 7 is still set, so at most 28 bits arrive; bytes 0x81 0x00
  // give 1 << 7 | 0 = 128.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = in.u8();
    v = v << 7 | (b & 0x7Fu);
    if (!(b & 0x80)) break;
  }
  return v;
}

// Collects 7-bit groups least significant first, then emits them in reverse with bit 7 set on all
// but the final byte; 128 becomes 0x81 0x00, and 0 becomes a single 0x00.
void WriteMultiByte(TPxWriter& out, uint32_t v) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n-- > 0) out.u8(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

// Nearest-neighbour scaling of a bilevel image.
TPxBitmap ScaleBits(const TPxBitmap& src, int w, int h) {
  TPxBitmap out;
  if (!out.Allocate(w, h, px1g)) throw std::bad_alloc();
  for (int y = 0; y < h; ++y) {
    // Each target pixel takes the source pixel at x * srcWidth / w, computed in 64 bits; shrinking
    // 510 wide to 255 maps x = 10 to 20.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * src.Height() / h);
    for (int x = 0; x < w; ++x)
      if (src.GetBit(static_cast<int>(static_cast<int64_t>(x) * src.Width() / w), sy)) out.SetBit(x, y, true);
  }
  return out;
}

}  // namespace

void ReadWbmpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  TPxReader in(stream);
  const uint32_t type = ReadMultiByte(in);
  const uint32_t fixedHeader = ReadMultiByte(in);
  const uint32_t width = ReadMultiByte(in);
  const uint32_t height = ReadMultiByte(in);
  // All four header fields are read before any is checked, so a rejected header has already
  // consumed them.
  if (type != 0 || fixedHeader != 0) {
    progress.Fail("unsupported WBMP type " + std::to_string(type));
    return;
  }
  if (width == 0 || height == 0) {
    progress.Fail("WBMP width or height is 0");
    return;
  }
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = params.OriginalWidth = static_cast<int>(width);
  params.Height = params.OriginalHeight = static_cast<int>(height);
  params.DpiX = params.DpiY = DefaultDPI;
  params.SetColorMap({});
  if (paramsOnly) return;

  const uint64_t rowLen = (uint64_t{width} + 7) / 8;
  // Rejects dimensions whose packed rows exceed what the stream still holds, before anything is
  // allocated.
  if (!PlausibleAllocation(rowLen * height, in.remaining(), 1)) {
    progress.Fail("WBMP size is larger than the file can hold");
    return;
  }
  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), px1g)) {
    progress.Fail("WBMP image too large");
    return;
  }
  // Number of pixels in a partial last byte of each row; a width of 10 gives 2.
  const int tail = static_cast<int>(width & 7);
  for (int y = 0; y < static_cast<int>(height); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    // A short row is zeroed rather than left half filled before the read fails.
    if (in.some({row, rowLen}) != rowLen) {
      std::memset(row, 0, rowLen);
      progress.Fail("the file ends before the last row");
      return;
    }
    // Clears the padding bits: with tail 2, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps only
    // the two leftmost pixels.
    if (tail) row[rowLen - 1] &= static_cast<uint8_t>(0xFF00 >> tail);
    progress.ReportPart(y + 1, height);
    if (progress.Aborting()) return;
  }
}

void WriteWbmpStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  TPxBitmap converted;
  const TPxBitmap* image = &source;
  if (source.PixelFormat() != px1g) {
    if (!ConvertPixelFormat(source, converted, px1g)) throw std::bad_alloc();
    image = &converted;
  }
  int w = image->Width(), h = image->Height();
  if (w > 255 || h > 255) {
    // Larger side 255; a sliver keeps at least one pixel on its short side.
    if (h < w) {
      // For example, 600 by 300 becomes 255 by 127, while 1000 by 2 would give 0 and is raised to
      // 1.
      h = std::max(1, static_cast<int>(int64_t{h} * 255 / w));
      w = 255;
    } else {
      w = std::max(1, static_cast<int>(int64_t{w} * 255 / h));
      h = 255;
    }
    // ScaleBits finishes reading *image, which may be converted itself, before the returned bitmap
    // replaces converted.
    converted = ScaleBits(*image, w, h);
    image = &converted;
  }
  TPxWriter out(stream);
  // Type 0 and fixed header 0, the only pair the reader accepts.
  WriteMultiByte(out, 0);
  WriteMultiByte(out, 0);
  WriteMultiByte(out, static_cast<uint32_t>(w));
  WriteMultiByte(out, static_cast<uint32_t>(h));
  for (int y = 0; y < h; ++y) {
    out.bytes(image->Row(y));
    progress.ReportPart(y + 1, h);
    if (progress.Aborting()) return;
  }
}

void RegisterWbmpCodec() {
  TPxCodec codec;
  codec.fileType = ioWBMP;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadWbmpStream(s, b, p, paramsOnly, pr);
  };
  codec.write = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr) { WriteWbmpStream(s, b, p, pr); };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
