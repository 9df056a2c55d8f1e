// PNM writer: P4 for bilevel images, P5 for gray, P6 with 8 or 16 bits per sample.

#include <cstring>
#include <string>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/pnm/pnm.h"

namespace px {

namespace {

// The enumerator order is the index into kMagic, kEnding and kBytesPerPixel in WritePnmStream, so
// a layout added or moved here needs its entries at the same place in all three.
enum class Layout { Bits, Gray8, Gray16, Rgb8, Rgb16FromBgr, Rgb16Native };

// "\n# line\n" per comment; line breaks inside a line would end the comment early and
// spill its text into the header, so they become blanks.
std::string CommentBlock(const std::vector<std::string>& comments) {
  std::string block;
  for (std::string line : comments) {
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    // Each comment opens on a fresh line, so with one comment "abc" a header reads "P6 \n#
    // abc\n640 480 255\n".
    block += "\n# " + line + "\n";
  }
  return block;
}

// Most significant byte first, as 16-bit PNM samples are stored: 0x1234 becomes 0x12, 0x34.
void PutU16BE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace

void WritePnmStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  // Formats the layouts below do not take directly are written from a true-colour copy.
  const TPxPixelFormat format = source.PixelFormat();
  TPxBitmap converted;
  const TPxBitmap* image = &source;
  // After this step the image is px1g, px24RGB, pxRGB48 or px16g, the formats the layout choice
  // below reads; a failed conversion surfaces as std::bad_alloc.
  if (format != px1g && format != px24RGB && format != pxRGB48 && format != px16g) {
    if (!ConvertPixelFormat(source, converted, px24RGB)) throw std::bad_alloc();
    image = &converted;
  }

  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  const TPxPixelFormat f = image->PixelFormat();
  Layout layout;
  // Tests run in order, so a request for 1-bit or 8-bit gray wins over the image's own format: a
  // px16g image with BitsPerSample 8 and SamplesPerPixel 1 becomes Gray8, while a pxRGB48 image
  // asked for 8 bits in 3 samples still goes out as Rgb16Native.
  if ((bps == 1 && spp == 1) || f == px1g) layout = Layout::Bits;
  else if (bps == 8 && spp == 1) layout = Layout::Gray8;
  else if (bps == 16 && spp == 3 && f == px24RGB) layout = Layout::Rgb16FromBgr;
  else if (f == pxRGB48) layout = Layout::Rgb16Native;
  else if (f == px16g) layout = Layout::Gray16;
  else layout = Layout::Rgb8;

  TPxBitmap bilevel;
  if (layout == Layout::Bits && f != px1g) {
    if (!ConvertPixelFormat(*image, bilevel, px1g)) throw std::bad_alloc();
    image = &bilevel;
  }
  if (layout == Layout::Rgb8 && f != px24RGB) {
    if (!ConvertPixelFormat(*image, converted, px24RGB)) throw std::bad_alloc();
    image = &converted;
  }

  const int w = image->Width(), h = image->Height();
  static const char* kMagic[] = {"P4 ", "P5 ", "P5 ", "P6 ", "P6 ", "P6 "};
  static const char* kEnding[] = {"\n", " 255\n", " 65535\n", " 255\n", " 65535\n", " 65535\n"};
  const int li = static_cast<int>(layout);
  TPxWriter out(stream);
  out.str(std::string(kMagic[li]) + CommentBlock(params.PNM_Comments) + std::to_string(w) + " " + std::to_string(h) +
          kEnding[li]);

  static const size_t kBytesPerPixel[] = {0, 1, 2, 3, 6, 6};
  const size_t rowBytes = layout == Layout::Bits ? (static_cast<size_t>(w) + 7) / 8 : static_cast<size_t>(w) * kBytesPerPixel[li];
  std::vector<uint8_t> row(rowBytes), bgr;
  if (layout == Layout::Gray8) bgr.resize(static_cast<size_t>(w) * 3);
  const int tail = w & 7;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = image->Scanline(y);
    switch (layout) {
      case Layout::Bits:
        // PBM stores 1 for black, so each byte is inverted, the same flip the PSD reader makes for
        // its 1 = black data.
        for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
        // Clears the padding bits the inversion set: w = 10 gives tail 2 and 0xFF00 >> 2 = 0x3FC0,
        // whose low byte 0xC0 keeps the two real pixels.
        if (tail) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> tail);
        break;
      case Layout::Gray8:
        RowToBgr(*image, y, bgr.data());
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = &bgr[3 * static_cast<size_t>(x)];
          // Weights red 21, green 71, blue 8 out of 100 on BGR bytes (p[2] is red); they sum to
          // 100, so white gives 255 and pure red 255 * 21 / 100 = 53.
          row[static_cast<size_t>(x)] = static_cast<uint8_t>((p[2] * 21 + p[1] * 71 + p[0] * 8) / 100);
        }
        break;
      case Layout::Gray16:
        for (int x = 0; x < w; ++x) {
          uint16_t v;
          std::memcpy(&v, src + 2 * static_cast<size_t>(x), 2);
          PutU16BE(&row[2 * static_cast<size_t>(x)], v);
        }
        break;
      case Layout::Rgb8:
        for (size_t i = 0; i < rowBytes; i += 3) {
          row[i] = src[i + 2];
          row[i + 1] = src[i + 1];
          row[i + 2] = src[i];
        }
        break;
      case Layout::Rgb16FromBgr:
        // Multiplying by 257 spreads 0..255 over 0..65535 (255 gives 65535, 128 gives 32896);
        // index 2 - c picks red, green, blue out of the BGR source.
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            PutU16BE(&row[6 * static_cast<size_t>(x) + 2 * static_cast<size_t>(c)],
                     static_cast<uint16_t>(src[3 * static_cast<size_t>(x) + 2 - static_cast<size_t>(c)] * 257));
        break;
      case Layout::Rgb16Native:
        // pxRGB48 samples are taken as already in red, green, blue order, the order the PSD reader
        // stores them in, so only the byte order changes.
        for (size_t i = 0; i < static_cast<size_t>(w) * 3; ++i) {
          uint16_t v;
          std::memcpy(&v, src + 2 * i, 2);
          PutU16BE(&row[2 * i], v);
        }
        break;
    }
    out.bytes(row);
    progress.ReportPart(y + 1, h);
    if (progress.Aborting()) return;
  }
}

}  // namespace px
