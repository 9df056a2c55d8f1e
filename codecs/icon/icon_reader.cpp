// Icon and cursor reader: BMP-coded images of 1, 4, 8, 24 and 32 bits with their AND
// masks, and PNG-coded images through the registry's PNG reader.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/icon/icon.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/limits.h"

namespace px {

namespace {

// The eight-byte PNG file signature; an entry whose data starts with it is decoded as PNG.
constexpr uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// One directory entry. For icons the two 16-bit fields are planes and bit count, for cursors the
// hot spot's x and y. A width or height of 0 means the image header's value is used.
struct DirEntry {
  uint8_t width = 0, height = 0, colors = 0;
  uint16_t planesOrHotX = 0, bitsOrHotY = 0;
  uint32_t size = 0, offset = 0;
};

// The 40 bytes of BITMAPINFOHEADER an image starts with.
struct InfoHeader {
  uint32_t size = 0;
  int32_t width = 0, height = 0;
  uint16_t bits = 0;
  int32_t ppmX = 0, ppmY = 0;
  uint32_t colorsUsed = 0;
};

// Smallest b with 2^b >= n. Example: 16 gives 4, 17 gives 5, and 0 or 1 gives 0.
int CeilLog2(unsigned n) {
  int b = 0;
  while ((1u << b) < n) ++b;
  return b;
}

// Pixels per metre to DPI. Example: 3780 gives 3780/100*2.54 = 96.01, rounded to 96. Values below
// 1 give DefaultDPI.
int PpmToDpi(int32_t ppm) { return ppm < 1 ? DefaultDPI : static_cast<int>(std::lround(ppm / 100.0 * 2.54)); }

// Most significant bit first. Example: x=10 reads byte 1, shifted right by 5.
bool AndBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Per-call state. start_ is the stream position where the icon begins; every entry offset is taken
// relative to it.
class IconReader {
 public:
  IconReader(TPxStream& s, TPxBitmap& b, TIOParamsVals& p, TPxProgress& pr, bool cursor)
      : stream_(s), in_(s), bitmap_(b), params_(p), progress_(pr), cursor_(cursor) {}
  void Read(bool paramsOnly);

 private:
  void ReadEntryImage(const DirEntry& e, bool paramsOnly);
  void ReadPngImage(const DirEntry& e, bool paramsOnly);
  void DecodeRows(int bits, int w, int h, const std::vector<TRGB>& table);

  TPxStream& stream_;
  TPxReader in_;
  TPxBitmap& bitmap_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  bool cursor_;
  int64_t start_ = 0;
};

// The 6-byte header holds the image count at offset 4; the directory entries follow it directly.
void IconReader::Read(bool paramsOnly) {
  start_ = in_.pos();
  uint8_t head[6];
  in_.bytes(head);
  // Icons only: a BMP file is handed whole to the BMP reader, rewound to where it starts.
  if (!cursor_ && head[0] == 'B' && head[1] == 'M') {
    in_.seek(static_cast<uint64_t>(start_));
    TPxBmpReadOptions options;
    options.ignoreAlpha = !params_.BMP_HandleTransparency;
    ReadBmpStream(stream_, bitmap_, params_, progress_, paramsOnly, options);
    return;
  }
  const int count = LoadU16LE(head + 4);
  const int index = cursor_ ? params_.CUR_ImageIndex : params_.ICO_ImageIndex;
  if (index < 0 || index >= count) {
    // Reported, not passed over: the caller's bitmap would otherwise look like the image asked for.
    progress_.Fail(std::string(cursor_ ? "cursor" : "icon") + " image " + std::to_string(index) +
                   " is not in the file (" + std::to_string(count) + " images)");
    return;
  }
  // Cursors read entries up to the one asked for. Icons read at least min(count, 16), so the size
  // and depth lists cover the first 16. Example: count 20 with index 2 gives 16 entries, and with
  // index 18 gives 19.
  const int listed = cursor_ ? index + 1 : std::max(index + 1, std::min(count, 16));
  std::vector<DirEntry> entries(static_cast<size_t>(listed));
  for (DirEntry& e : entries) {
    e.width = in_.u8();
    e.height = in_.u8();
    e.colors = in_.u8();
    // Reserved byte.
    in_.u8();
    e.planesOrHotX = in_.u16le();
    e.bitsOrHotY = in_.u16le();
    e.size = in_.u32le();
    e.offset = in_.u32le();
  }
  // The lists are cleared first; entries with zero width or height stay {0,0}. Depth comes from
  // the bit count, else from the colour count (16 colours gives 4), else 24.
  if (!cursor_) {
    params_.ICO_SizeList.fill({0, 0});
    params_.ICO_DepthList.fill(0);
    for (size_t i = 0; i < entries.size() && i < 16; ++i) {
      const DirEntry& e = entries[i];
      if (!e.width || !e.height) continue;
      params_.ICO_SizeList[i] = {e.width, e.height};
      params_.ICO_DepthList[i] = e.bitsOrHotY ? e.bitsOrHotY : (e.colors ? CeilLog2(e.colors) : 24);
    }
  }
  const DirEntry& e = entries[static_cast<size_t>(index)];
  if (cursor_) {
    params_.CUR_XHotSpot = e.planesOrHotX;
    params_.CUR_YHotSpot = e.bitsOrHotY;
  }
  ReadEntryImage(e, paramsOnly);
}

// Reads e.size bytes, or everything left when size is 0 or larger than what remains. It decodes
// them on a copy of params and copies back only size, depth, resolution and colour map; everything
// else the PNG reader sets stays in the copy.
void IconReader::ReadPngImage(const DirEntry& e, bool paramsOnly) {
  const TPxFileFormatInfo* png = FormatRegistry().Find(ioPNG);
  if (!png || !FormatRegistry().CanRead(*png)) {
    progress_.Fail("this icon image is PNG-compressed and no PNG reader is available");
    return;
  }
  const int64_t available = in_.remaining();
  const int64_t length = e.size && e.size <= available ? e.size : available;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  // Shrinks to the bytes actually read, for a truncated file.
  data.resize(in_.some(data));
  TPxMemoryStream mem(std::move(data));
  TIOParamsVals sub = params_;
  png->ReadRoutine(mem, bitmap_, sub, paramsOnly, progress_);
  params_.Width = sub.Width;
  params_.Height = sub.Height;
  params_.OriginalWidth = sub.OriginalWidth;
  params_.OriginalHeight = sub.OriginalHeight;
  params_.BitsPerSample = sub.BitsPerSample;
  params_.SamplesPerPixel = sub.SamplesPerPixel;
  params_.DpiX = sub.DpiX;
  params_.DpiY = sub.DpiY;
  params_.SetColorMap(sub.ColorMap);
  // Cursors always get an alpha plane, as the header promises.
  if (cursor_ && !paramsOnly && !bitmap_.IsEmpty()) bitmap_.EnsureAlpha();
}

// Peeks 8 bytes for the PNG signature, then seeks back so either decoder starts at the entry's
// offset.
void IconReader::ReadEntryImage(const DirEntry& e, bool paramsOnly) {
  in_.seek(uint64_t(start_) + e.offset);
  uint8_t sig[8] = {};
  const size_t got = in_.some(sig);
  in_.seek(uint64_t(start_) + e.offset);
  if (got == 8 && std::memcmp(sig, kPngSignature, 8) == 0) return ReadPngImage(e, paramsOnly);

  // Fields are taken from their BITMAPINFOHEADER offsets: width 4, height 8, bit count 14,
  // resolution 24 and 28, colours used 32.
  InfoHeader ih;
  uint8_t raw[40];
  in_.bytes(raw);
  ih.size = LoadU32LE(raw);
  ih.width = static_cast<int32_t>(LoadU32LE(raw + 4));
  ih.height = static_cast<int32_t>(LoadU32LE(raw + 8));
  ih.bits = LoadU16LE(raw + 14);
  ih.ppmX = static_cast<int32_t>(LoadU32LE(raw + 24));
  ih.ppmY = static_cast<int32_t>(LoadU32LE(raw + 28));
  ih.colorsUsed = LoadU32LE(raw + 32);
  // Longer headers (V4, V5) put the colour table and rows after their own end.
  if (ih.size > 40) in_.skip(ih.size - 40);
  params_.DpiX = PpmToDpi(ih.ppmX);
  params_.DpiY = PpmToDpi(ih.ppmY);

  // The header's bit count wins, then the directory's (icons only, since for cursors that field is
  // the hot spot's y), then the colour count.
  int bits = cursor_ ? 0 : e.bitsOrHotY;
  if (ih.bits) bits = ih.bits;
  if (!bits && e.colors) bits = CeilLog2(e.colors);
  if (!bits) {
    progress_.Fail("the bit count of the icon image cannot be found");
    return;
  }
  // Icons deeper than 8 bits report 8 bits with 3 or 4 samples; cursors report the raw bit count
  // with 1 sample.
  if (cursor_) {
    params_.BitsPerSample = bits;
    params_.SamplesPerPixel = 1;
  } else if (bits > 8) {
    params_.BitsPerSample = 8;
    params_.SamplesPerPixel = bits == 32 ? 4 : 3;
  } else {
    params_.BitsPerSample = bits;
    params_.SamplesPerPixel = 1;
  }

  int w = e.width ? e.width : ih.width;
  // The header height counts the colour rows and the AND mask rows together, hence the halving: a
  // 32x64 header gives 32 rows.
  int h = e.height ? e.height : ih.height / 2;
  // The image header describes the rows that follow; where the directory disagrees with
  // it (in width, or in height: the rows would be misread), the header wins.
  const bool widthDiffers = e.width && ih.width && e.width != ih.width;
  const bool heightDiffers = e.height && ih.height > 1 && e.height != ih.height / 2;
  // The header overrides only within these bounds; outside them the directory's size stands.
  if (!cursor_ && (widthDiffers || heightDiffers) && ih.width > 0 && ih.width < 2048 && ih.height < 2048) {
    w = ih.width;
    h = ih.height / 2;
  }

  // Colour table: 2^bits entries (fewer when the header says so); cursors go by the
  // directory's colour count, and never beyond 256 entries.
  size_t tableSize = bits <= 8 ? size_t{1} << bits : 0;
  if (!cursor_ && ih.colorsUsed > 0 && ih.colorsUsed < tableSize) tableSize = ih.colorsUsed;
  if (cursor_ && e.colors) tableSize = e.colors == 255 ? 256 : e.colors;
  std::vector<TRGB> table(tableSize);
  // Four bytes per entry; the fourth is ignored.
  for (TRGB& c : table) {
    uint8_t q[4];
    in_.bytes(q);
    c = TRGB{q[0], q[1], q[2]};
  }
  params_.SetColorMap(table);
  params_.Width = params_.OriginalWidth = std::max(w, 0);
  params_.Height = params_.OriginalHeight = std::max(h, 0);
  // Size, depth and table are already in params; the pixel checks below are skipped.
  if (paramsOnly) return;

  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) {
    progress_.Fail("icon image size out of range");
    return;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    progress_.Fail("unsupported icon bit count " + std::to_string(bits));
    return;
  }
  DecodeRows(bits, w, h, table);
}

void IconReader::DecodeRows(int bits, int w, int h, const std::vector<TRGB>& table) {
  // Rows are padded to 4 bytes. Example: w=10 at 4 bits is 40 bits, so 8 bytes; its AND row is 4
  // bytes.
  const size_t colorRow = ((static_cast<size_t>(w) * static_cast<size_t>(bits) + 31) / 32) * 4;
  const size_t andRow = ((static_cast<size_t>(w) + 31) / 32) * 4;
  // Refuses before allocating when the colour rows cannot fit in what remains of the stream.
  if (!PlausibleAllocation(uint64_t{colorRow} * static_cast<uint64_t>(h), in_.remaining(), 1)) {
    progress_.Fail("icon image size is larger than the file can hold");
    return;
  }
  // 1-bit images stay bilevel; all others become 24-bit.
  if (!bitmap_.Allocate(w, h, bits == 1 ? px1g : px24RGB)) {
    progress_.Fail("icon image too large");
    return;
  }
  // The mask starts fully opaque; set AND bits or alpha bytes lower it.
  auto mask = std::make_unique<TPxBitmap>();
  if (!mask->Allocate(w, h, px8g)) throw std::bad_alloc();
  std::memset(mask->Scanline(0), 255, mask->SizeBytes());

  std::vector<uint8_t> colors(colorRow * static_cast<size_t>(h));
  // Only complete rows count; a trailing partial row is dropped.
  const int rows = static_cast<int>(in_.some(colors) / colorRow);
  // A missing or short AND mask leaves the pixels it does not cover opaque.
  std::vector<uint8_t> ands(andRow * static_cast<size_t>(h));
  const int andRows = static_cast<int>(in_.some(ands) / andRow);

  // Transparent palette pixels are painted in this colour. In 1-bit images against a white
  // background their bit is inverted instead: colour bit 0 with AND bit 1 becomes white.
  const TRGB background = cursor_ ? params_.CUR_Background : params_.ICO_Background;
  const bool whiteBackground = background == RGBColor(255, 255, 255);
  // An index past the table gives a default TRGB.
  auto color = [&](size_t i) { return i < table.size() ? table[i] : TRGB{}; };
  bool anyAlpha = false;
  for (int n = 0; n < rows; ++n) {
    const int y = h - 1 - n;  // bottom row first
    const uint8_t* src = &colors[colorRow * static_cast<size_t>(n)];
    const uint8_t* andBits = n < andRows ? &ands[andRow * static_cast<size_t>(n)] : nullptr;
    uint8_t* row = bitmap_.Scanline(y);
    uint8_t* m = mask->Scanline(y);
    for (int x = 0; x < w; ++x) {
      // 32-bit images take transparency from their alpha byte, not from the AND mask.
      const bool transparent = andBits && AndBit(andBits, x) && bits != 32;
      if (transparent) m[x] = 0;
      switch (bits) {
        case 1: {
          bool white = (src[x >> 3] >> (7 - (x & 7))) & 1;
          if (transparent && whiteBackground) white = !white;
          if (white) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          break;
        }
        case 4:
        case 8: {
          // Even x uses the high nibble: x=2 reads src[1] >> 4, and x=3 reads src[1] & 15.
          const size_t i = bits == 8 ? src[x] : ((x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4);
          const TRGB c = transparent ? background : color(i);
          row[3 * x] = c.b;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.r;
          break;
        }
        case 24:
          std::memcpy(row + 3 * x, src + 3 * x, 3);
          break;
        case 32:
          std::memcpy(row + 3 * x, src + 4 * x, 3);
          m[x] = src[4 * x + 3];
          if (m[x]) anyAlpha = true;
          break;
      }
    }
    progress_.ReportPart(n + 1, h);
    // After an abort the remaining rows stay as allocated.
    if (progress_.Aborting()) break;
  }
  // 32-bit images whose alpha bytes are all 0 take their transparency from the AND mask.
  if (bits == 32 && !anyAlpha && rows == h && andRows == h) {
    for (int n = 0; n < h; ++n) {
      uint8_t* m = mask->Scanline(h - 1 - n);
      for (int x = 0; x < w; ++x) m[x] = AndBit(&ands[andRow * static_cast<size_t>(n)], x) ? 0 : 255;
    }
  }
  // The rows read so far and the mask are kept even though the read is reported as failed.
  if (rows < h) progress_.Fail("the file ends before the last row");
  bitmap_.SetAlpha(std::move(mask));
  // Icons drop a mask that is fully opaque; cursors keep theirs.
  if (!cursor_ && bitmap_.AlphaIsFullyOpaque()) bitmap_.RemoveAlpha();
}

}  // namespace

void ReadIconStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  IconReader(stream, bitmap, params, progress, false).Read(paramsOnly);
}

void ReadCursorStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  IconReader(stream, bitmap, params, progress, true).Read(paramsOnly);
}

// Peeks at the header and restores the position. A BMP counts 1; fewer than 6 bytes gives 0.
int CountIconImages(TPxStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t head[6] = {};
  const size_t got = stream.Read(head, sizeof head);
  stream.Seek(pos);
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return 1;
  return got == 6 ? LoadU16LE(head + 4) : 0;
}

}  // namespace px
