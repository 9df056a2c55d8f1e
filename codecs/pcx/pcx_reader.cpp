// PCX reader: 1, 2, 4 and 8 bits in one plane, 1-bit planes (2 to 16 colours), 8-bit RGB
// and RGBA planes; raw or run-length lines.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/limits.h"
#include "codecs/pcx/pcx.h"

namespace px {

namespace {

// Fields of the 128-byte header as ParseHeader reads them. Width and height are derived from the
// window corners, so a damaged header can make them zero or negative; ReadPcxStream checks for
// that before decoding.
struct Header {
  uint8_t manufacturer = 0, version = 0, encoding = 0, bits = 0, planes = 0;
  int width = 0, height = 0;
  uint16_t dpiX = 0, dpiY = 0, bytesPerLine = 0;
  std::array<TRGB, 16> palette{};
};

// How the plane lines of a row make pixels.
enum class Layout {
  Unsupported,
  Mono,    // 1 bit, 1 plane: copied, 1 = white
  Packed,  // 2 or 4 bits, 1 plane: indices into the header palette
  Planar,  // 1 bit, 2 to 4 planes: bit p of each pixel from plane p, header palette
  Index8,  // 8 bits, 1 plane: indices into the trailing 256-colour palette
  Rgb,     // 8 bits, 3 planes
  Rgba,    // 8 bits, 4 planes
};

// The single-plane cases are tested first, so 8 bits in 1 plane is Index8 and never Rgb. Any other
// pair, for example 4 bits in 2 planes or 1 bit in 5 planes, is Unsupported.
Layout LayoutOf(int bits, int planes) {
  if (planes == 1) {
    if (bits == 1) return Layout::Mono;
    if (bits == 2 || bits == 4) return Layout::Packed;
    if (bits == 8) return Layout::Index8;
  }
  if (bits == 1 && planes >= 2 && planes <= 4) return Layout::Planar;
  if (bits == 8 && planes == 3) return Layout::Rgb;
  if (bits == 8 && planes == 4) return Layout::Rgba;
  return Layout::Unsupported;
}

// Plane lines from raw or run-length data. Runs may continue into the next line.
class LineDecoder {
 public:
  LineDecoder(std::span<const uint8_t> data, bool rle) : data_(data), rle_(rle) {}

  // Fills dst; false when the data ends first.
  bool Next(std::span<uint8_t> dst) {
    const size_t n = dst.size();
    if (!rle_) {
      if (data_.size() - pos_ < n) return false;
      std::memcpy(dst.data(), data_.data() + pos_, n);
      pos_ += n;
      return true;
    }
    // A byte of 192 or more is a count, its value minus 192, and the next byte is the value to
    // repeat: 0xC5 0x20 gives five 0x20 bytes. Run bytes a line cannot take stay in run_ and fill
    // the start of the next call.
    size_t i = 0;
    while (i < n) {
      if (run_ > 0) {
        const size_t k = std::min(run_, n - i);
        std::memset(dst.data() + i, value_, k);
        run_ -= k;
        i += k;
        continue;
      }
      if (pos_ >= data_.size()) return false;
      const uint8_t c = data_[pos_++];
      if (c < 192) {
        dst[i++] = c;
        continue;
      }
      if (pos_ >= data_.size()) return false;
      value_ = data_[pos_++];
      // A count byte of exactly 192 makes an empty run: the pair is consumed and writes nothing.
      run_ = c - 192u;
    }
    return true;
  }

 private:
  std::span<const uint8_t> data_;
  bool rle_;
  size_t pos_ = 0;
  size_t run_ = 0;
  uint8_t value_ = 0;
};

// h must point at all 128 header bytes. Width is Xmax at offset 8 minus Xmin at offset 4, plus 1:
// Xmin 0 and Xmax 639 give 640, and Xmax below Xmin gives zero or less.
Header ParseHeader(const uint8_t* h) {
  Header hd;
  hd.manufacturer = h[0];
  hd.version = h[1];
  hd.encoding = h[2];
  hd.bits = h[3];
  hd.width = LoadU16LE(h + 8) - LoadU16LE(h + 4) + 1;
  hd.height = LoadU16LE(h + 10) - LoadU16LE(h + 6) + 1;
  hd.dpiX = LoadU16LE(h + 12);
  hd.dpiY = LoadU16LE(h + 14);
  for (int i = 0; i < 16; ++i) hd.palette[static_cast<size_t>(i)] = RGBColor(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
  hd.planes = h[65];
  hd.bytesPerLine = LoadU16LE(h + 66);
  return hd;
}

// Bytes go blue, green, red, the order of the 24-bit rows.
void PutColor(uint8_t* p, TRGB c) {
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

}  // namespace

void ReadPcxStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress,
                   int64_t length) {
  TPxReader in(stream);
  const int64_t start = in.pos();
  // The image ends at start + length, but never past the stream; a length of 0 runs it to the
  // stream's end.
  const int64_t end = length > 0 ? std::min(start + length, in.size()) : in.size();
  uint8_t raw[128];
  in.bytes(raw);
  const Header h = ParseHeader(raw);
  // Manufacturer byte 10 marks PCX. Encoding 0 is raw and 1 is run-length; any other value is
  // refused.
  if (h.manufacturer != 10 || h.bits > 8 || h.encoding > 1) {
    progress.Fail("not a PCX image or an unsupported PCX encoding");
    return;
  }
  // Only dpiX is tested: when it is zero both axes take the default, and otherwise both are copied
  // as they are.
  if (h.dpiX == 0) {
    params.DpiX = params.DpiY = DefaultDPI;
  } else {
    params.DpiX = h.dpiX;
    params.DpiY = h.dpiY;
  }

  const Layout layout = LayoutOf(h.bits, h.planes);
  std::array<TRGB, 256> colors{};
  // Colours 0 to 15 start as the header palette, so Packed and Planar indices look up the same
  // table that Index8 fills.
  std::copy(h.palette.begin(), h.palette.end(), colors.begin());
  params.BitsPerSample = h.bits;
  params.SamplesPerPixel = h.planes;
  if (layout == Layout::Index8) {
    // The 256-colour palette is the last 768 bytes of the image.
    if (end - 768 < start + 128) throw TPxDataError("PCX file too short for its palette");
    in.seek(static_cast<uint64_t>(end - 768));
    uint8_t pal[768];
    in.bytes(pal);
    for (int i = 0; i < 256; ++i) colors[static_cast<size_t>(i)] = RGBColor(pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]);
    params.SetColorMap({colors.begin(), colors.end()});
  } else if (layout == Layout::Planar) {
    // 1-bit planes make one index of `planes` bits.
    params.BitsPerSample = h.planes;
    params.SamplesPerPixel = 1;
    params.SetColorMap({h.palette.begin(), h.palette.begin() + (1 << h.planes)});
  } else if (h.bits < 8 && h.planes == 1) {
    // The header holds 16 entries; 5 to 7 bits claim more than there are.
    const size_t entries = std::min<size_t>(size_t{1} << h.bits, h.palette.size());
    params.SetColorMap({h.palette.begin(), h.palette.begin() + static_cast<std::ptrdiff_t>(entries)});
  } else {
    params.SetColorMap({});
  }
  // Negative sizes from the header are reported as 0.
  params.Width = params.OriginalWidth = std::max(h.width, 0);
  params.Height = params.OriginalHeight = std::max(h.height, 0);
  params.PCX_Version = h.version;
  // Everything above is filled even when only parameters are wanted; the checks below apply only
  // to decoding.
  if (paramsOnly) return;

  if (h.width <= 0 || h.height <= 0) {
    progress.Fail("PCX image has no pixels");
    return;
  }
  if (layout == Layout::Unsupported) {
    progress.Fail("unsupported PCX layout (" + std::to_string(h.bits) + " bits x " + std::to_string(h.planes) + " planes)");
    return;
  }
  // Each plane line must hold width times bits: 640 pixels at 1 bit need 80 bytes. The product is
  // taken in 64 bits so it cannot overflow.
  if (h.bytesPerLine == 0 || uint64_t{h.bytesPerLine} * 8 < uint64_t(h.width) * h.bits) {
    progress.Fail("PCX bytes per line too small for the width");
    return;
  }
  const size_t lineLen = h.bytesPerLine;
  const int64_t dataLen = std::max<int64_t>(end - (start + 128), 0);
  const uint64_t decoded = uint64_t{lineLen} * h.planes * static_cast<uint64_t>(h.height);
  // The decoded size is compared with the bytes present before anything large is allocated, with
  // 64 passed as the factor for run-length data and 1 for raw lines.
  if (!PlausibleAllocation(decoded, dataLen, h.encoding ? 64 : 1)) {
    progress.Fail("PCX size is larger than the file can hold");
    return;
  }
  // Mono rows are copied bit for bit into a 1-bit grey bitmap; every other layout is expanded to
  // 24-bit colour.
  if (!bitmap.Allocate(h.width, h.height, layout == Layout::Mono ? px1g : px24RGB)) {
    progress.Fail("PCX image too large (" + std::to_string(h.width) + " x " + std::to_string(h.height) + ")");
    return;
  }
  // Rgba gets a separate 8-bit plane, set to 255 first so rows that are never reached stay opaque.
  std::unique_ptr<TPxBitmap> alpha;
  if (layout == Layout::Rgba) {
    alpha = std::make_unique<TPxBitmap>();
    if (!alpha->Allocate(h.width, h.height, px8g)) throw std::bad_alloc();
    std::memset(alpha->Scanline(0), 255, alpha->SizeBytes());
  }

  // The palette read moved the position, so it goes back to just after the header.
  in.seek(static_cast<uint64_t>(start + 128));
  std::vector<uint8_t> data(static_cast<size_t>(dataLen));
  // Fewer bytes than asked may arrive; the vector shrinks to those, and the decoder reports the
  // shortfall row by row.
  data.resize(in.some(data));
  LineDecoder decoder(data, h.encoding == 1);
  // One row holds each plane's line back to back; plane(p) points at line p.
  std::vector<uint8_t> lines(lineLen * h.planes);
  auto plane = [&](int p) { return lines.data() + lineLen * static_cast<size_t>(p); };
  const int w = h.width;
  for (int y = 0; y < h.height; ++y) {
    progress.ReportPart(y, h.height);
    if (progress.Aborting()) break;
    bool complete = true;
    // Planes are decoded in order, and a run may carry over from one plane's line into the next.
    for (int p = 0; p < h.planes && complete; ++p) complete = decoder.Next({plane(p), lineLen});
    if (!complete) {
      progress.Fail("the file ends before the last row");
      // Rows already decoded stay in the bitmap.
      break;
    }
    uint8_t* row = bitmap.Scanline(y);
    switch (layout) {
      case Layout::Mono:
        std::memcpy(row, lines.data(), bitmap.RowLen());
        // Padding bits past the width in the last byte are cleared. Width 10 leaves 2 bits: 0xFF00
        // >> 2 is 0x3FC0, which as a byte is 0xC0.
        if (w & 7) row[bitmap.RowLen() - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
        break;
      case Layout::Packed: {
        const int bits = h.bits, mask = (1 << bits) - 1;
        for (int x = 0; x < w; ++x) {
          const int bit = x * bits;
          // Pixel x starts bits * x bits from the top of the line. With 4 bits and x = 3 that is
          // bit 12, so byte 1 with a shift of 8 - 4 - 4 = 0, the low nibble.
          PutColor(row + 3 * x, colors[static_cast<size_t>((lines[static_cast<size_t>(bit >> 3)] >> (8 - bits - (bit & 7))) & mask)]);
        }
        break;
      }
      case Layout::Planar:
        for (int x = 0; x < w; ++x) {
          int index = 0;
          // Plane p supplies bit p of the index: bits 1, 0, 1 from planes 0, 1, 2 make index 5.
          for (int p = 0; p < h.planes; ++p) index |= ((plane(p)[x >> 3] >> (7 - (x & 7))) & 1) << p;
          PutColor(row + 3 * x, colors[static_cast<size_t>(index)]);
        }
        break;
      case Layout::Index8:
        for (int x = 0; x < w; ++x) PutColor(row + 3 * x, colors[lines[static_cast<size_t>(x)]]);
        break;
      case Layout::Rgb:
      case Layout::Rgba:
        for (int x = 0; x < w; ++x) {
          // Planes 0, 1 and 2 are red, green and blue; the row stores blue first.
          row[3 * x] = plane(2)[x];
          row[3 * x + 1] = plane(1)[x];
          row[3 * x + 2] = plane(0)[x];
        }
        if (alpha) std::memcpy(alpha->Scanline(y), plane(3), static_cast<size_t>(w));
        break;
      case Layout::Unsupported:
        break;
    }
  }
  if (alpha) {
    bitmap.SetAlpha(std::move(alpha));
    // An alpha plane that is 255 throughout is dropped, so such images come out as plain RGB.
    if (bitmap.AlphaIsFullyOpaque()) bitmap.RemoveAlpha();
  }
  // The final report is skipped when aborting.
  if (!progress.Aborting()) progress.ReportPart(h.height, h.height);
}

}  // namespace px
