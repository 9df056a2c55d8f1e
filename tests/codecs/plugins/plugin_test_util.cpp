/*
 * Builds byte images for plugin tests: little-endian 16- and 32-bit writers, a small container of
 * magic, width, height, format byte, sized payload and optional sized preview, TIFF directory
 * entries, and whole little-endian TIFF files with one uncompressed strip per directory. BuildTiff
 * lays a file out in two passes: it appends strip tags, places every directory after the 8-byte
 * header, patches the strip offsets to lie after all directories, then writes directories and
 * strips in that order. Gradient pixels, JPEG and BMP bytes come from the library's own writers
 * into memory streams.
 */
#include "tests/codecs/plugins/plugin_test_util.h"

#include <algorithm>
#include <atomic>

#include "codecs/bmp/bmp.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"
#include "codecs/jpeg/jpeg.h"
#include "tests/support/test_support.h"

namespace px::test {

// Writes the low byte first, as both the container and the TIFF files here use little-endian
// order.
void Put16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

std::vector<uint8_t> MakeTpx(int width, int height, int pixelFormat, const std::vector<uint8_t>& payload,
                             const std::vector<uint8_t>* preview, const char* magic) {
  // Exactly four bytes of magic are copied, so the string must hold at least four.
  std::vector<uint8_t> out(magic, magic + 4);
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  // The format takes one byte and three zeros, the same bytes as a 32-bit little-endian value for
  // formats below 256.
  out.insert(out.end(), {static_cast<uint8_t>(pixelFormat), 0, 0, 0});
  Put32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  // With no preview neither its size nor its bytes are written.
  if (preview) {
    Put32(out, static_cast<uint32_t>(preview->size()));
    out.insert(out.end(), preview->begin(), preview->end());
  }
  return out;
}

TPxTiffEntry TiffShort(uint16_t tag, std::vector<uint16_t> values) {
  // Type 3 is TIFF SHORT; the count is the number of values, not of bytes.
  TPxTiffEntry e{tag, 3, static_cast<uint32_t>(values.size()), {}};
  for (uint16_t v : values) Put16(e.value, v);
  return e;
}

TPxTiffEntry TiffLong(uint16_t tag, uint32_t value) {
  TPxTiffEntry e{tag, 4, 1, {}};
  Put32(e.value, value);
  return e;
}

TPxTiffEntry TiffRational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  TPxTiffEntry e{tag, 5, 1, {}};
  Put32(e.value, numerator);
  Put32(e.value, denominator);
  return e;
}

TPxTiffEntry TiffAscii(uint16_t tag, const std::string& text) {
  // TIFF ASCII counts include the terminating NUL, so "ab" has count 3.
  TPxTiffEntry e{tag, 2, static_cast<uint32_t>(text.size() + 1), {}};
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  return e;
}

TPxTiffEntry TiffBytes(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes) {
  // Bytes per value of the TIFF field types 1 to 12.
  static constexpr uint32_t kSize[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  // Unknown types are counted as one byte per value.
  const uint32_t size = type < 13 ? kSize[type] : 1;
  // The count is bytes divided by value size, rounded down: six bytes of type 3 give count 3.
  return TPxTiffEntry{tag, type, static_cast<uint32_t>(bytes.size() / size), std::move(bytes)};
}

TiffDir RgbImage(int width, int height, const std::vector<uint8_t>& rgb) {
  TiffDir d;
  // Width, length, 8-bit samples, no compression, RGB photometric, three samples and rows per
  // strip equal to the height, so the whole image is one strip.
  d.entries = {TiffLong(256, static_cast<uint32_t>(width)), TiffLong(257, static_cast<uint32_t>(height)),
               TiffShort(258, {8, 8, 8}),  TiffShort(259, {1}),
               TiffShort(262, {2}),        TiffShort(277, {3}),
               TiffLong(278, static_cast<uint32_t>(height))};
  d.strip = rgb;
  return d;
}

std::vector<uint8_t> BuildTiff(std::vector<TiffDir> dirs) {
  // Directory sizes do not depend on the offsets they hold, so lay out in two passes.
  for (auto& d : dirs) {
    if (d.strip.empty()) continue;
    // StripOffsets starts as 0 and is patched once all directory sizes are known; StripByteCounts
    // is final now.
    d.entries.push_back(TiffLong(273, 0));
    d.entries.push_back(TiffLong(279, static_cast<uint32_t>(d.strip.size())));
  }
  std::vector<size_t> dirAt;
  // The first directory follows the 8-byte header.
  size_t at = 8;
  for (const auto& d : dirs) {
    dirAt.push_back(at);
    at += TiffDirectorySize(d.entries);
    // Each directory starts on an even offset, as TIFF requires.
    at += at & 1;
  }
  // Strips follow all directories in directory order, and each StripOffsets entry is rewritten
  // with its strip's position.
  for (auto& d : dirs) {
    if (d.strip.empty()) continue;
    for (auto& e : d.entries)
      if (e.tag == 273) {
        e.value.clear();
        Put32(e.value, static_cast<uint32_t>(at));
      }
    at += d.strip.size();
  }
  std::vector<uint8_t> out = {'I', 'I', 42, 0};
  // The header points at the first directory, or holds 0 when there is none.
  Put32(out, dirs.empty() ? 0 : 8);
  for (size_t i = 0; i < dirs.size(); ++i) {
    // Padding with zeros moves the output to the directory's planned even offset.
    out.resize(dirAt[i]);
    // Each directory links to the next one, and the last links to 0.
    AppendTiffDirectory(dirs[i].entries, false, i + 1 < dirs.size() ? static_cast<uint32_t>(dirAt[i + 1]) : 0, out);
  }
  // The output is padded to the even offset at which the strip pass placed the first strip.
  out.resize(out.size() + (out.size() & 1));
  for (const auto& d : dirs) out.insert(out.end(), d.strip.begin(), d.strip.end());
  return out;
}

std::vector<uint8_t> RgbGradient(int width, int height, int seed) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 255 / std::max(1, width - 1)),
                             static_cast<uint8_t>(y * 255 / std::max(1, height - 1)),
                             static_cast<uint8_t>(seed * 37 + 20)});
  return rgb;
}

std::vector<uint8_t> MakeJpeg(int width, int height) {
  TPxBitmap bitmap = MakePattern(width, height);
  TIOParamsVals params;
  // The flag stays false, so the writer is never asked to stop.
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  TPxMemoryStream out;
  WriteJpegStream(out, bitmap, params, progress);
  return out.Buffer();
}

std::vector<uint8_t> MakeBmp(const TPxBitmap& bitmap) {
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  TPxMemoryStream out;
  WriteBmpStream(out, bitmap, params, false, progress);
  return out.Buffer();
}

}  // namespace px::test
