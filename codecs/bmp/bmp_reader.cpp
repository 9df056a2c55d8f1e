// BMP reader: OS/2 1.x, Windows 3 and later headers; 1, 2, 4, 8, 16, 24 and 32 bits;
// RLE4, RLE8 and bit fields.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/limits.h"

namespace px {

namespace {

// Read accepts only kRGB, kRLE8, kRLE4, kBitFields and kAlphaBitFields. Any other value, kJPEG and
// kPNG included, goes to progress_.Fail as an unsupported variant.
enum Compression : uint32_t { kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kJPEG = 4, kPNG = 5, kAlphaBitFields = 6 };

// Pixels per metre to dots per inch, halves to even.
int PpmToDpi(int32_t ppm) { return static_cast<int>(std::nearbyint(ppm * 2.54 / 100.0)); }

// One colour channel described by a bit-field mask.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;  // position of the lowest set bit
  int bits = 0;   // consecutive set bits from there
  // A zero mask leaves bits at 0, so Get returns 0. For example, 0x03E0 gives shift 5 and bits 5.
  // countr_one stops at the first clear bit, so set bits above a gap in the mask are ignored.
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    bits = std::countr_one(m >> shift);
  }
  // The channel's value widened or narrowed to 8 bits. Narrower fields are shifted
  // up without replicating their low bits, so 5 bits of 31 read as 248.
  uint8_t Get(uint32_t pixel) const {
    if (!bits) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    // Worked example: a 5-bit field holding 31 becomes 31 << 3 = 248. A 10-bit field holding 1023
    // becomes 1023 >> 2 = 255.
    return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
  }
};

// Holds the values taken from the file and info headers. start is the stream position of the file
// header, and pixelOffset is counted from it.
struct Header {
  int64_t start = 0;
  uint32_t fileSize = 0, pixelOffset = 0;
  uint32_t headerSize = 0;
  int32_t width = 0, height = 0;
  bool topDown = false;
  uint16_t bits = 0;
  uint32_t compression = kRGB, imageSize = 0;
  std::vector<TRGB> palette;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool hasMasks = false;
  int64_t dataLength = 0;  // declared length of the pixel data; 0 = unknown
};

// Read runs the whole decode in order. ReadHeaders fills h_ and params_, then Read picks the
// output format and allocates bitmap_. It then builds ch_ from the masks, and Decode (or
// DecodeRle) writes the rows.
class BmpReader {
 public:
  BmpReader(TPxStream& s, TPxBitmap& bmp, TIOParamsVals& p, TPxProgress& pr, const TPxBmpReadOptions& o)
      : in_(s), bitmap_(bmp), params_(p), progress_(pr), options_(o) {}

  void Read(bool paramsOnly);

 private:
  void ReadHeaders();
  void ReadPalette(size_t count, size_t entrySize);
  bool Decode();
  void DecodeRle();
  // n counts rows in file order. Rows are stored bottom-up unless the height was negative, so with
  // height 10, n = 0 lands on row 9.
  int DestRow(int n) const { return h_.topDown ? n : h_.height - 1 - n; }
  void StoreIndices(int y, const uint8_t* indices, int count, int x0);
  void DecodeRow(int y, const uint8_t* src, TPxBitmap* alpha, bool& anyAlpha);

  TPxReader in_;
  TPxBitmap& bitmap_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  TPxBmpReadOptions options_;
  Header h_;
  // When set, pixels are stored as palette indices (px8p) instead of being expanded to BGR.
  bool native_ = false;
  bool monochrome_ = false;   // 1 bit decoded as px1g
  bool invertBits_ = false;   // palette (white, black)
  // Holds 256 entries, so any 8-bit index stays in range. Slots past the file's palette stay zero.
  std::array<TRGB, 256> colors_{};
  // Ordered red, green, blue, alpha, like Header::masks.
  Channel ch_[4];
};

void BmpReader::ReadPalette(size_t count, size_t entrySize) {
  h_.palette.clear();
  // A palette cut short by the end of the file keeps the entries that are there.
  for (size_t i = 0; i < count && in_.remaining() >= static_cast<int64_t>(entrySize); ++i) {
    uint8_t e[4] = {0, 0, 0, 0};
    // entrySize is 3 for the 12-byte header and 4 otherwise. The fourth byte of a 4-byte entry is
    // dropped.
    in_.bytes(std::span<uint8_t>(e, entrySize));
    h_.palette.push_back(TRGB{e[0], e[1], e[2]});
  }
}

void BmpReader::ReadHeaders() {
  h_.start = in_.pos();
  // Without a file header, the type defaults to the BMP signature so the check passes. fileSize
  // and pixelOffset then stay 0.
  uint16_t type = 0x4D42;
  if (!options_.noFileHeader) {
    type = in_.u16le();
    h_.fileSize = in_.u32le();
    in_.skip(4);
    h_.pixelOffset = in_.u32le();
  }
  if (type != 0x4D42) throw TPxDataError("not a BMP file");
  int64_t limit = options_.sizeLimit;
  // The limit is the caller's sizeLimit, then the header's fileSize, or else 0, meaning unknown.
  if (limit == 0 && h_.fileSize != 0) limit = h_.fileSize;

  h_.headerSize = in_.u32le();
  // Steps back over the size field, so both branches read from it. In hdr, the width sits at
  // offset 4.
  in_.seek(static_cast<uint64_t>(in_.pos() - 4));
  params_.ColorMap.clear();
  params_.ColorMapCount = 0;

  // The 12-byte header has 16-bit width and height, a 2-byte planes field that is skipped, no
  // compression, and a full 2^bits palette of 3-byte entries.
  if (h_.headerSize == 12) {
    in_.skip(4);
    h_.width = in_.u16le();
    h_.height = in_.u16le();
    in_.skip(2);
    h_.bits = in_.u16le();
    params_.BMP_Version = 2;
    params_.DpiX = params_.DpiY = DefaultDPI;
    if (h_.bits <= 8) ReadPalette(size_t{1} << h_.bits, 3);
  } else {
    if (h_.headerSize < 8) throw TPxDataError("BMP info header too small");
    uint8_t hdr[64] = {};
    // At most 64 bytes are kept, and anything longer is skipped. The other known sizes map to
    // versions as follows: 64 bytes gives 3, 40 gives 1, and the rest give 0.
    in_.bytes(std::span<uint8_t>(hdr, std::min<uint32_t>(h_.headerSize, 64)));
    if (h_.headerSize > 64) in_.skip(h_.headerSize - 64);
    params_.BMP_Version = h_.headerSize == 64 ? 3 : (h_.headerSize == 40 ? 1 : 0);
    h_.width = static_cast<int32_t>(LoadU32LE(hdr + 4));
    h_.height = static_cast<int32_t>(LoadU32LE(hdr + 8));
    if (h_.height < 0) {
      // INT32_MIN has no positive counterpart, so it cannot be turned into a top-down height.
      if (h_.height == INT32_MIN) throw TPxDataError("BMP height out of range");
      h_.topDown = true;
      h_.height = -h_.height;
    }
    h_.bits = LoadU16LE(hdr + 14);
    h_.compression = LoadU32LE(hdr + 16);
    h_.imageSize = LoadU32LE(hdr + 20);
    // Worked example: 3780 pixels per metre is 96.012, which rounds to 96 dpi. A zero result falls
    // back to DefaultDPI.
    params_.DpiX = PpmToDpi(static_cast<int32_t>(LoadU32LE(hdr + 24)));
    params_.DpiY = PpmToDpi(static_cast<int32_t>(LoadU32LE(hdr + 28)));
    if (params_.DpiX == 0) params_.DpiX = DefaultDPI;
    if (params_.DpiY == 0) params_.DpiY = DefaultDPI;
    uint32_t colors = LoadU32LE(hdr + 32);
    // A count above 256 is treated as unset. An unset count with 8 bits or fewer means a full
    // palette, for example 16 entries for 4 bits.
    if (colors > 256) colors = 0;
    if (colors == 0 && h_.bits <= 8) colors = 1u << h_.bits;

    // Bit-field masks live inside headers of 52 bytes and more; the 40-byte header
    // is followed by them, before the palette.
    if (h_.compression == kBitFields || h_.compression == kAlphaBitFields) {
      h_.hasMasks = true;
      if (h_.headerSize >= 52) {
        for (int i = 0; i < 3; ++i) h_.masks[i] = LoadU32LE(hdr + 40 + 4 * i);
        if (h_.headerSize >= 56) h_.masks[3] = LoadU32LE(hdr + 52);
      } else {
        // A 40-byte header keeps its masks right after the header. An alpha mask is read only for
        // kAlphaBitFields.
        const int n = h_.compression == kAlphaBitFields ? 4 : 3;
        for (int i = 0; i < n; ++i) h_.masks[i] = in_.u32le();
      }
    }
    if (colors) ReadPalette(colors, 4);
  }
  params_.BMP_Compression = (h_.compression == kRLE8 || h_.compression == kRLE4) ? 1 : 0;
  params_.SetColorMap(h_.palette);

  // With pixelOffset 0, the stream stays right after the palette.
  if (h_.pixelOffset != 0) in_.seek(static_cast<uint64_t>(h_.start) + h_.pixelOffset);
  const int64_t consumed = in_.pos() - h_.start;
  // If the limit reaches past the headers, the rest of the limit is the data length. For example,
  // a limit of 5000 with 1078 bytes consumed leaves 3922. Otherwise the header's imageSize is
  // used.
  h_.dataLength = (limit > consumed) ? limit - consumed : h_.imageSize;
}

// Clips the run to the image width, so a start at or past the width writes nothing. Non-native
// output is expanded through colors_ into blue, green, red byte order.
void BmpReader::StoreIndices(int y, const uint8_t* indices, int count, int x0) {
  uint8_t* row = bitmap_.Scanline(y);
  const int n = std::min(count, h_.width - x0);
  if (n <= 0) return;
  if (native_) {
    std::memcpy(row + x0, indices, static_cast<size_t>(n));
    return;
  }
  uint8_t* p = row + 3 * x0;
  for (int i = 0; i < n; ++i, p += 3) {
    const TRGB c = colors_[indices[i]];
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }
}

// src is one file row, padded to 4 bytes. y is the destination row that DestRow has already
// mapped.
void BmpReader::DecodeRow(int y, const uint8_t* src, TPxBitmap* alpha, bool& anyAlpha) {
  const int w = h_.width;
  uint8_t* row = bitmap_.Scanline(y);
  switch (h_.bits) {
    case 1:
      if (monochrome_) {
        const size_t n = bitmap_.RowLen();
        std::memcpy(row, src, n);
        // Clears the pad bits past the width. For example, w = 10 gives 0xFF00 >> 2, which keeps
        // the top 2 bits, 0xC0, of the last byte.
        if (w & 7) row[n - 1] &= static_cast<uint8_t>(0xFF00 >> (w & 7));
        return;
      }
      [[fallthrough]];
    case 2:
    case 4: {
      uint8_t indices[8];
      // Gives 8, 4 or 2 pixels per byte, taken from the most significant bits first. For example,
      // the 4-bit byte 0xAB gives indices 0xA then 0xB.
      const int per = 8 / h_.bits;
      const uint8_t maskBits = static_cast<uint8_t>((1 << h_.bits) - 1);
      for (int x = 0; x < w; x += per) {
        const uint8_t byte = src[x / per];
        const int n = std::min(per, w - x);
        for (int i = 0; i < n; ++i) indices[i] = (byte >> (8 - h_.bits * (i + 1))) & maskBits;
        StoreIndices(y, indices, n, x);
      }
      return;
    }
    case 8:
      StoreIndices(y, src, w, 0);
      return;
    case 16:
    case 32: {
      const int step = h_.bits / 8;
      // 32-bit data with no masks, or with 8-bit red, green and blue at the usual places, is
      // copied byte by byte. The fourth byte is taken as alpha without checking the alpha mask.
      const bool standard32 = h_.bits == 32 && (!h_.hasMasks || (h_.masks[0] == 0xFF0000 && h_.masks[1] == 0xFF00 && h_.masks[2] == 0xFF));
      uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
      if (standard32) {
        for (int x = 0; x < w; ++x) {
          row[3 * x] = src[4 * x];
          row[3 * x + 1] = src[4 * x + 1];
          row[3 * x + 2] = src[4 * x + 2];
          if (a) {
            a[x] = src[4 * x + 3];
            if (a[x]) anyAlpha = true;
          }
        }
        return;
      }
      for (int x = 0; x < w; ++x) {
        const uint32_t px = step == 2 ? LoadU16LE(src + 2 * x) : LoadU32LE(src + 4 * x);
        // ch_[2] is blue and goes to byte 0, which keeps the BGR order of px24RGB rows.
        row[3 * x] = ch_[2].Get(px);
        row[3 * x + 1] = ch_[1].Get(px);
        row[3 * x + 2] = ch_[0].Get(px);
        if (a) {
          a[x] = ch_[3].Get(px);
          if (a[x]) anyAlpha = true;
        }
      }
      return;
    }
    case 24:
      // 24-bit file rows are already in BGR order, so they are copied directly.
      std::memcpy(row, src, static_cast<size_t>(w) * 3);
      return;
  }
}

void BmpReader::DecodeRle() {
  // The whole remaining data is read first; a short file keeps what it holds.
  int64_t len = in_.remaining();
  // dataLength caps the read when it is known. some() may return fewer bytes, and the vector
  // shrinks to match.
  if (h_.dataLength > 0) len = std::min(len, h_.dataLength);
  std::vector<uint8_t> data(static_cast<size_t>(len));
  data.resize(in_.some(data));
  const bool rle8 = h_.compression == kRLE8;
  size_t i = 0;
  int x = 0, n = 0;  // column, and rows done in reading order
  // Returns -1 past the end of the data, which ends the loop at the next code.
  auto byte = [&]() -> int { return i < data.size() ? data[i++] : -1; };
  uint8_t run[256];
  while (n < h_.height) {
    const int c = byte();
    if (c < 0) break;
    const int v = byte();
    if (v < 0) break;
    if (c > 0) {
      // Builds an encoded run of c pixels. RLE4 alternates the high and low nibble, so c = 3 with
      // v = 0x12 gives 1, 2, 1. c is at most 255, so run holds it.
      for (int k = 0; k < c; ++k) run[k] = rle8 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((k & 1) ? v & 15 : v >> 4);
      // Pixels past the width are dropped, but x still advances.
      if (x < h_.width) StoreIndices(DestRow(n), run, c, x);
      x += c;
      continue;
    }
    if (v == 0) {  // end of row
      x = 0;
      ++n;
      progress_.ReportPart(n, h_.height);
      if (progress_.Aborting()) return;
    } else if (v == 1) {  // end of bitmap
      break;
    } else if (v == 2) {  // delta
      // A delta moves dx columns right and dy rows further in reading order. Skipped pixels keep
      // whatever the allocation left there.
      const int dx = byte(), dy = byte();
      if (dx < 0 || dy < 0) break;
      x += dx;
      n += dy;
    } else {  // absolute run of v pixels
      // RLE4 packs two pixels per byte, and absolute runs are padded to an even byte count. For
      // example, v = 5 in RLE4 uses 3 bytes and skips 4.
      const size_t bytes = rle8 ? static_cast<size_t>(v) : (static_cast<size_t>(v) + 1) / 2;
      const size_t padded = bytes + (bytes & 1);
      // A truncated absolute run ends decoding. Earlier rows are kept.
      if (i + bytes > data.size()) break;
      for (int k = 0; k < v; ++k)
        run[k] = rle8 ? data[i + static_cast<size_t>(k)]
                      : static_cast<uint8_t>((k & 1) ? data[i + static_cast<size_t>(k / 2)] & 15 : data[i + static_cast<size_t>(k / 2)] >> 4);
      if (x < h_.width && n < h_.height) StoreIndices(DestRow(n), run, v, x);
      x += v;
      i = std::min(data.size(), i + padded);
    }
  }
}

bool BmpReader::Decode() {
  // Each row is padded to a multiple of 4 bytes. For example, width 10 at 24 bits uses 30 bytes,
  // padded to 32.
  const size_t fileRowLen = ((static_cast<uint64_t>(h_.width) * h_.bits + 31) / 32) * 4;
  std::unique_ptr<TPxBitmap> alpha;
  // An alpha plane is made for 32-bit data or any alpha mask, unless ignoreAlpha is set. It is
  // filled with 255, so rows that are never decoded stay opaque.
  const bool alphaSource = !options_.ignoreAlpha && (h_.bits == 32 || ch_[3].bits > 0);
  if (alphaSource) {
    alpha = std::make_unique<TPxBitmap>();
    if (!alpha->Allocate(h_.width, h_.height, px8g)) throw std::bad_alloc();
    std::memset(alpha->Scanline(0), 255, alpha->SizeBytes());
  }
  bool anyAlpha = false;
  if (h_.compression == kRLE8 || h_.compression == kRLE4) {
    DecodeRle();
  } else {
    std::vector<uint8_t> row(fileRowLen);
    for (int n = 0; n < h_.height; ++n) {
      // A file cut short keeps the rows it holds.
      if (in_.some(row) != row.size()) {
        progress_.Fail("the file ends before the last row");
        break;
      }
      DecodeRow(DestRow(n), row.data(), alpha.get(), anyAlpha);
      progress_.ReportPart(n + 1, h_.height);
      if (progress_.Aborting()) break;
    }
  }
  // A white-then-black palette was decoded straight into px1g, so every bit is flipped. The pad
  // bits past the width are then cleared again.
  if (invertBits_) {
    for (int y = 0; y < bitmap_.Height(); ++y)
      for (auto& b : bitmap_.Row(y)) b = static_cast<uint8_t>(~b);
    if (h_.width & 7)
      for (int y = 0; y < bitmap_.Height(); ++y) bitmap_.Row(y).back() &= static_cast<uint8_t>(0xFF00 >> (h_.width & 7));
  }
  // All-zero fourth bytes mean "unused", not "transparent".
  if (alpha && anyAlpha) {
    // The plane is kept only if some value was nonzero. It is dropped again if every value turned
    // out to be 255.
    bitmap_.SetAlpha(std::move(alpha));
    if (bitmap_.AlphaIsFullyOpaque()) bitmap_.RemoveAlpha();
  }
  return true;
}

void BmpReader::Read(bool paramsOnly) {
  ReadHeaders();
  params_.Width = std::max(h_.width, 0);
  params_.Height = h_.height;
  params_.OriginalWidth = params_.Width;
  params_.OriginalHeight = params_.Height;
  switch (h_.bits) {
    case 1: case 2: case 4: case 8:
      params_.BitsPerSample = h_.bits;
      params_.SamplesPerPixel = 1;
      break;
    // 16-bit data is reported as 3 samples of 5 bits, whatever its masks are.
    case 16:
      params_.BitsPerSample = 5;
      params_.SamplesPerPixel = 3;
      break;
    case 24:
      params_.BitsPerSample = 8;
      params_.SamplesPerPixel = 3;
      break;
    case 32:
      params_.BitsPerSample = 8;
      params_.SamplesPerPixel = 4;
      break;
    default:
      break;
  }
  if (h_.width < 0) throw TPxDataError("negative BMP width");
  // A zero-sized image or a paramsOnly call stops here, with params_ already filled.
  if (h_.width == 0 || h_.height == 0 || paramsOnly) return;

  const bool rle = h_.compression == kRLE8 || h_.compression == kRLE4;
  const bool supportedBits = h_.bits == 1 || h_.bits == 2 || h_.bits == 4 || h_.bits == 8 || h_.bits == 16 ||
                             h_.bits == 24 || h_.bits == 32;
  // RLE8 needs 8 bits, RLE4 needs 4, and bit fields need 16 or 32. Other pairs are reported
  // through progress_.Fail instead of being thrown.
  const bool supportedCompression =
      h_.compression == kRGB || (h_.compression == kRLE8 && h_.bits == 8) || (h_.compression == kRLE4 && h_.bits == 4) ||
      ((h_.compression == kBitFields || h_.compression == kAlphaBitFields) && (h_.bits == 16 || h_.bits == 32));
  if (!supportedBits || !supportedCompression) {
    progress_.Fail("unsupported BMP variant (" + std::to_string(h_.bits) + " bits, compression " +
                   std::to_string(h_.compression) + ")");
    return;
  }

  // Decide the output format.
  native_ = params_.IsNativePixelFormat && h_.bits >= 2 && h_.bits <= 8;
  const auto& pal = h_.palette;
  // A 1-bit image with a black-then-white palette maps directly onto px1g. The reverse order also
  // uses px1g, but sets invertBits_ so Decode flips the bits.
  if (h_.bits == 1 && pal.size() == 2) {
    const TRGB black{}, white = RGBColor(255, 255, 255);
    if (pal[0] == black && pal[1] == white) monochrome_ = true;
    if (pal[0] == white && pal[1] == black) monochrome_ = invertBits_ = true;
  }
  // Other 1-bit palettes are stored as indices when native output is asked for. Otherwise they are
  // expanded to 24-bit.
  if (h_.bits == 1 && !monochrome_) native_ = params_.IsNativePixelFormat;
  // ReadPalette never reads more than 256 entries, so the copy fits colors_.
  std::copy(pal.begin(), pal.end(), colors_.begin());

  const TPxPixelFormat format = monochrome_ ? px1g : (native_ ? px8p : px24RGB);
  const uint64_t fileRowLen = ((static_cast<uint64_t>(h_.width) * h_.bits + 31) / 32) * 4;
  // RLE needs are estimated at one byte per pixel, and other data as padded rows times height. The
  // estimate is checked against the remaining stream bytes before allocating.
  const uint64_t needed = rle ? static_cast<uint64_t>(h_.width) * static_cast<uint64_t>(h_.height)
                              : fileRowLen * static_cast<uint64_t>(h_.height);
  if (!PlausibleAllocation(needed, in_.remaining(), rle ? 1024 : 64))
    throw TPxDataError("BMP size is larger than the file can hold");
  if (!bitmap_.Allocate(h_.width, h_.height, format)) {
    progress_.Fail("BMP image too large (" + std::to_string(h_.width) + " x " + std::to_string(h_.height) + ")");
    return;
  }
  // Only px8p output carries a palette. px1g and px24RGB hold the pixel values directly.
  if (native_) bitmap_.SetPalette(pal);

  uint32_t masks[4] = {h_.masks[0], h_.masks[1], h_.masks[2], h_.masks[3]};
  // 16-bit data without masks defaults to 5 bits each for red, green and blue, with no alpha.
  if (!h_.hasMasks && h_.bits == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  // A zero alpha mask gives a channel with 0 bits, so Decode makes no alpha plane for 16-bit data.
  for (int i = 0; i < 4; ++i) ch_[i] = Channel(masks[i]);
  Decode();
}

}  // namespace

void ReadBmpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress, bool paramsOnly,
                   const TPxBmpReadOptions& options) {
  BmpReader(stream, bitmap, params, progress, options).Read(paramsOnly);
}

}  // namespace px
