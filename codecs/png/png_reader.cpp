// PNG reader: libpng's transformations bring every colour type and depth to px1g or
// px24RGB (or the native gray and palette formats), alpha into the alpha plane.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/io/limits.h"
#include "codecs/metadata/exif.h"
#include "codecs/png/png.h"
#include "codecs/png/png_glue.h"

namespace px {

namespace {

using pngdetail::Call;
using pngdetail::Context;

// Owns libpng's read and info structs and frees both on every return path, passing info only when
// it was created.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStructs() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// A bKGD value of the file's bit depth as 8 bits.
uint8_t To8Bits(png_uint_16 v, int depth) {
  // 16-bit values keep their high byte. Values at depths below 8 are clamped to the depth's
  // maximum and scaled to 0–255: value 2 at depth 2 gives 2*255/3 = 170.
  if (depth == 16) return static_cast<uint8_t>(v >> 8);
  if (depth >= 8) return static_cast<uint8_t>(v);
  const int max = (1 << depth) - 1;
  return static_cast<uint8_t>(std::min<int>(v, max) * 255 / max);
}

constexpr uint64_t kMaxDeflateRatio = 1033;

// Channels as stored in the file; palette and gray both count as one.
int FileChannels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Bytes of the filtered rows the image data inflates to.
uint64_t InflatedBytes(png_uint_32 width, png_uint_32 height, int depth, int channels, int interlace) {
  const uint64_t bitsPerPixel = static_cast<uint64_t>(depth) * static_cast<uint64_t>(channels);
  // Each row is its packed bits rounded up to whole bytes, plus one filter byte: width 10 at 1 bit
  // per pixel gives 2 + 1 = 3 bytes. An empty pass adds nothing.
  auto rows = [&](uint64_t w, uint64_t h) { return w && h ? h * ((w * bitsPerPixel + 7) / 8 + 1) : 0; };
  if (interlace == PNG_INTERLACE_NONE) return rows(width, height);
  uint64_t total = 0;
  // Adam7 has seven passes, each a smaller image with its own rows and filter bytes.
  for (int pass = 0; pass < 7; ++pass) total += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
  return total;
}

// Converts pixels per metre to dots per inch, rounded: 2835 gives 72.
int PpmToDpi(png_uint_32 ppm) { return static_cast<int>(std::nearbyint(ppm / 100.0 * 2.54)); }

}  // namespace

bool IsPngStream(TPxStream& stream) {
  const int64_t at = stream.Position();
  uint8_t sig[8] = {};
  const size_t n = stream.Read(sig, 8);
  stream.Seek(at);
  // A stream shorter than 8 bytes is not taken as PNG, even when its first four bytes match.
  return n == 8 && sig[0] == 0x89 && sig[1] == 'P' && sig[2] == 'N' && sig[3] == 'G';
}

void ReadPngStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  Context ctx;
  ctx.stream = &stream;
  // Deflate expands at most about 1032 times: no buffer for real data can be larger.
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(stream.Remaining(), 0));
  // With 10,000 bytes left, allocations may reach 11,000,000 bytes plus 1 MiB. The remainder is
  // capped at 2^40 so the product cannot overflow 64 bits.
  ctx.allocationLimit = static_cast<size_t>(std::min<uint64_t>(left, uint64_t{1} << 40) * 1100 + (1u << 20));
  ReadStructs s;
  s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx, pngdetail::OnError, pngdetail::OnWarning, &ctx,
                                   pngdetail::OnMalloc, pngdetail::OnFree);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) {
    progress.Fail("cannot set up the PNG decoder");
    return;
  }
  png_structp png = s.png;
  png_infop info = s.info;
  png_set_read_fn(png, &ctx, pngdetail::OnRead);
  // Prefers the message that libpng or the stream left in ctx.error.
  auto fail = [&] { progress.Fail(ctx.error[0] ? ctx.error : "damaged PNG data"); };

  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  // Runs under Call, so a libpng error returns false here instead of unwinding through libpng.
  if (!Call(png, [&] {
        png_read_info(png, info);
        png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
      })) {
    fail();
    return;
  }
  // A row buffer holds a row as delivered (up to 8 bytes a pixel), whatever the data's size.
  ctx.allocationLimit = std::max<size_t>(ctx.allocationLimit, size_t{width} * 8 + 4096);

  // The text lists are cleared first, so a file without text chunks leaves them empty; keys and
  // texts stay paired by index.
  params.PNG_Keywords.clear();
  params.PNG_Texts.clear();
  png_textp text = nullptr;
  int textCount = 0;
  png_get_text(png, info, &text, &textCount);
  for (int i = 0; i < textCount; ++i) {
    params.PNG_Keywords.emplace_back(text[i].key ? text[i].key : "");
    // Uses text_length, or itxt_length when that is zero, as for iTXt chunks.
    params.PNG_Texts.emplace_back(text[i].text ? std::string(text[i].text, text[i].text_length ? text[i].text_length
                                                                                                : text[i].itxt_length)
                                               : std::string());
  }

  params.InputICC.Clear();
  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLength = 0;
  if (png_get_iCCP(png, info, &iccName, &iccCompression, &icc, &iccLength) && icc && iccLength)
    params.InputICC.data.assign(icc, icc + iccLength);

  png_uint_32 exifSize = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif && exifSize > 0)
    ReadExifTiff(std::span<const uint8_t>(exif, exifSize), params, false);

  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) && background) {
    // Palette backgrounds arrive as the entry's colour; the others in the file's depth.
    const int d = colorType == PNG_COLOR_TYPE_PALETTE ? 8 : depth;
    params.PNG_Background = RGBColor(To8Bits(background->red, d), To8Bits(background->green, d), To8Bits(background->blue, d));
  }

  const bool isGray = colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool isPalette = colorType == PNG_COLOR_TYPE_PALETTE;
  const bool native =
      params.IsNativePixelFormat && (colorType == PNG_COLOR_TYPE_GRAY || isPalette) && (depth == 8 || depth == 16);
  // One-bit images are taken as they are, unless a tRNS chunk makes some of them
  // transparent: those go the way of the deeper ones, alpha and all.
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // expand is false only for 1-bit images without tRNS. Such gray images stay px1g, and such
  // palette images are read packed and turned into RGB by the row loop.
  const bool expand = depth > 1 || transparency;
  int passes = 1;
  if (!Call(png, [&] {
        if (native) {
          if (depth == 16) png_set_swap(png);  // px16g holds machine (little-endian) order
        } else if (expand) {
          if (isPalette) png_set_palette_to_rgb(png);
          if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
          if (depth == 16) png_set_strip_16(png);
          if (depth < 8) png_set_packing(png);
          if (isGray) png_set_gray_to_rgb(png);
          // Blue comes first, matching the byte order the row loop copies into the bitmap.
          png_set_bgr(png);
          if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        }
        // Returns the number of passes libpng needs (7 for Adam7, else 1); every pass reads every
        // row.
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
      })) {
    fail();
    return;
  }

  params.Width = params.OriginalWidth = static_cast<int>(width);
  params.Height = params.OriginalHeight = static_cast<int>(height);
  // BitsPerSample and SamplesPerPixel describe the file, not the bitmap format chosen below.
  params.BitsPerSample = depth;
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: params.SamplesPerPixel = 1; break;
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
    default: break;
  }
  png_uint_32 ppmX = 0, ppmY = 0;
  int unit = 0;
  params.DpiX = params.DpiY = DefaultDPI;
  if (png_get_pHYs(png, info, &ppmX, &ppmY, &unit) && unit == PNG_RESOLUTION_METER) {
    // A pHYs in metres that rounds to 0 dpi keeps the default; other units are ignored.
    params.DpiX = PpmToDpi(ppmX) ? PpmToDpi(ppmX) : DefaultDPI;
    params.DpiY = PpmToDpi(ppmY) ? PpmToDpi(ppmY) : DefaultDPI;
  }
  std::vector<TRGB> palette;
  png_colorp plte = nullptr;
  int plteCount = 0;
  if (isPalette && png_get_PLTE(png, info, &plte, &plteCount))
    for (int i = 0; i < plteCount; ++i) palette.push_back(RGBColor(plte[i].red, plte[i].green, plte[i].blue));
  // Called with an empty list for files without a palette.
  params.SetColorMap(palette);
  params.PNG_Interlaced = interlace != PNG_INTERLACE_NONE;
  // paramsOnly returns here, before any size check or allocation.
  if (paramsOnly) return;

  // Deflate expands at most 1032 times: a tiny file cannot claim a huge image. What it
  // must inflate to is its own rows (the file's channels and depth, one filter byte a
  // row, per interlace pass), not the bitmap they are delivered into.
  if (!PlausibleAllocation(InflatedBytes(width, height, depth, FileChannels(colorType), interlace), stream.Remaining(),
                           kMaxDeflateRatio)) {
    progress.Fail("PNG size is larger than the file can hold");
    return;
  }
  TPxPixelFormat format = px24RGB;
  // Every expanded image, and every 1-bit palette image, becomes px24RGB; 1-bit gray without tRNS
  // becomes px1g; native gray or palette images keep their own format.
  if (colorType == PNG_COLOR_TYPE_GRAY && !expand) format = px1g;
  else if (native) format = isPalette ? px8p : (depth == 16 ? px16g : px8g);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (!bitmap.Allocate(w, h, format)) {
    progress.Fail("PNG image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
    return;
  }
  if (format == px8p) {
    // The palette is resized to 2^depth entries (256 at depth 8), and indices the PLTE lacks get
    // value-initialised colours.
    palette.resize(size_t{1} << depth);
    bitmap.SetPalette(palette);
  }

  const int channels = png_get_channels(png, info);
  // Four channels arrive only after tRNS or from an alpha colour type. Three-channel rows go
  // straight into the bitmap.
  const bool withAlpha = channels == 4;
  const bool onebitPalette = isPalette && !expand;
  std::vector<uint8_t> buffer;
  std::unique_ptr<TPxBitmap> alpha;
  if (withAlpha) {
    alpha = std::make_unique<TPxBitmap>();
    if (!alpha->Allocate(w, h, px8g)) {
      progress.Fail("not enough memory for the PNG alpha channel");
      return;
    }
    // Interlaced passes build the rows up in a whole-image buffer.
    buffer.resize(static_cast<size_t>(w) * 4 * (passes > 1 ? static_cast<size_t>(h) : 1));
  } else if (onebitPalette) {
    // One-bit rows get w/8 + 1 bytes: width 16 gets 3.
    buffer.resize((static_cast<size_t>(w) / 8 + 1) * (passes > 1 ? static_cast<size_t>(h) : 1));
  }

  // Progress counts rows over all passes: 100 rows, interlaced, report out of 700.
  const long long total = static_cast<long long>(h) * passes;
  long long done = 0;
  bool stopped = false;
  for (int pass = 0; pass < passes && !stopped; ++pass) {
    for (int y = 0; y < h; ++y) {
      uint8_t* target = bitmap.Scanline(y);
      // For interlaced images each row keeps its own slot in the buffer, since later passes fill
      // in pixels of rows already read. Otherwise one slot is reused.
      if (withAlpha) target = buffer.data() + static_cast<size_t>(w) * 4 * (passes > 1 ? static_cast<size_t>(y) : 0);
      else if (onebitPalette) target = buffer.data() + (static_cast<size_t>(w) / 8 + 1) * (passes > 1 ? static_cast<size_t>(y) : 0);
      if (!Call(png, [&] { png_read_row(png, target, nullptr); })) {
        fail();
        stopped = true;
        break;
      }
      // The split runs after every pass, so the bitmap and alpha plane hold the rows as combined
      // so far.
      if (withAlpha) {
        uint8_t* row = bitmap.Scanline(y);
        uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < w; ++x) {
          row[3 * x] = target[4 * x];
          row[3 * x + 1] = target[4 * x + 1];
          row[3 * x + 2] = target[4 * x + 2];
          a[x] = target[4 * x + 3];
        }
      } else if (onebitPalette) {
        const TRGB c0 = palette.size() > 0 ? palette[0] : TRGB{};
        const TRGB c1 = palette.size() > 1 ? palette[1] : TRGB{};
        uint8_t* row = bitmap.Scanline(y);
        for (int x = 0; x < w; ++x) {
          // The most significant bit is the leftmost pixel. Bit 1 takes palette entry 1 and bit 0
          // entry 0, and each pixel is written blue, green, red.
          const TRGB c = (target[x >> 3] >> (7 - (x & 7))) & 1 ? c1 : c0;
          row[3 * x] = c.b;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.r;
        }
      }
      ++done;
      progress.ReportPart(done, total);
      // An abort, from the caller or from fail(), stops all remaining passes; the rows already
      // done stay in the bitmap.
      if (progress.Aborting()) {
        stopped = true;
        break;
      }
    }
  }
  // The alpha plane is attached even after a failure, holding the rows read so far.
  if (alpha) bitmap.SetAlpha(std::move(alpha));
  // png_read_end reads the chunks after the image data. It is skipped once aborting, and if it
  // fails it still calls fail() but the pixels are kept.
  if (!progress.Aborting() && !Call(png, [&] { png_read_end(png, nullptr); })) fail();
}

}  // namespace px
