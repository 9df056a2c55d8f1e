// PNG writer: picks gray, palette or RGB(A) from the parameter set and the alpha plane.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/io/exact_palette.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/quantizer.h"
#include "codecs/metadata/exif.h"
#include "codecs/png/png.h"
#include "codecs/png/png_glue.h"

namespace px {

namespace {

using pngdetail::Call;
using pngdetail::Context;

constexpr const char* kCreateError = "Error on creating PNG";

// Owns the libpng write and info structs, so they are destroyed on every return and every throw
// below; the info struct is passed only once it exists.
struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

enum class Layout { Gray1, Gray, Palette, PaletteAlpha, Rgb, Rgba };

// Index of the palette entry with the smallest squared RGB distance to c; on a tie the lower index
// wins, and an empty palette gives 0.
int NearestEntry(const std::vector<TRGB>& palette, TRGB c) {
  int best = 0, bestDist = 1 << 30;
  for (size_t i = 0; i < palette.size(); ++i) {
    const TRGB p = palette[i];
    const int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
    if (d < bestDist) {
      bestDist = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Converts dots per inch to the pixels per metre that pHYs stores, e.g. 96 * 100 / 2.54 = 3779.5,
// rounded to 3780; negative values become 0.
png_uint_32 DpiToPpm(int dpi) { return static_cast<png_uint_32>(std::max(0.0, std::nearbyint(dpi * 100.0 / 2.54))); }

}  // namespace

void WritePngStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  if (source.IsEmpty()) {
    progress.Fail("there is no image to save");
    return;
  }
  Context ctx;
  ctx.stream = &stream;
  WriteStructs s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, pngdetail::OnError, pngdetail::OnWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (!s.png || !s.info) throw EInvalidGraphic(kCreateError);
  png_structp png = s.png;
  png_infop info = s.info;
  png_set_write_fn(png, &ctx, pngdetail::OnWrite, pngdetail::OnFlush);

  // Single-sample output only supports 1, 8 or 16 bits here; any other request, such as 4, is
  // written as 8.
  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 && params.BitsPerSample != 16)
    params.BitsPerSample = 8;
  const int w = source.Width(), h = source.Height();

  const TPxBitmap* mask = source.HasAlpha() ? source.Alpha() : nullptr;
  // An alpha plane that is fully opaque counts as no transparency, so such pictures get no alpha
  // channel or tRNS.
  const bool transparent = mask && !source.AlphaIsFullyOpaque();
  const int depth16 = params.BitsPerSample == 16;
  const std::span<const TRGB> sourcePalette(params.ColorMap);

  // Palette pictures keep their own colours and per-entry alpha: the quantiser only runs
  // for pictures with more colours than the palette can hold.
  std::optional<TPxExactPalette> exact;
  // Points at source unless it is converted to 1-bit gray into copy below; buildRow reads from
  // whatever this points to.
  const TPxBitmap* image = &source;
  TPxBitmap copy;
  std::unique_ptr<TPxQuantizer> quantizer;
  Layout layout;
  int bitDepth = 8;
  if (params.BitsPerSample == 1) {
    // Bilevel: two colours (and the transparency that comes with them) as they are,
    // anything else to black and white.
    if (source.PixelFormat() != px1g || transparent) {
      exact = ExactPalette(source, sourcePalette, {.maxEntries = 4});
      // More than two colours cannot be bilevel, so the picture falls through to black-and-white
      // conversion.
      if (exact && exact->DistinctColors() > 2) exact.reset();
    }
    if (source.PixelFormat() == px1g && !transparent) {
      layout = Layout::Gray1;
      bitDepth = 1;
    } else if (exact && exact->IsBlackAndWhite()) {
      layout = Layout::Gray1;
      bitDepth = 1;
    } else if (exact) {
      layout = Layout::Palette;
      bitDepth = exact->SmallestDepth({1, 2});
    } else {
      if (!ConvertPixelFormat(source, copy, px1g)) throw std::bad_alloc();
      image = &copy;
      layout = Layout::Gray1;
      bitDepth = 1;
    }
  } else if (params.SamplesPerPixel == 1) {
    const TPxPixelFormat fmt = source.PixelFormat();
    if (!transparent && (fmt == px8g || fmt == px16g)) {
      layout = Layout::Gray;
    } else if ((exact = ExactPalette(source, sourcePalette))) {
      const bool gray = !exact->HasTransparency() &&
                        std::all_of(exact->colors.begin(), exact->colors.end(), [](TRGB c) { return c.r == c.g && c.g == c.b; });
      layout = gray ? Layout::Gray : Layout::Palette;
      bitDepth = gray ? 8 : exact->SmallestDepth({1, 2, 4, 8});
    } else if (transparent) {
      layout = Layout::PaletteAlpha;
      // 255 rather than 256 colours, because palette entry 0 is reserved for the fully transparent
      // background and every quantiser index is shifted up by one.
      quantizer = std::make_unique<TPxQuantizer>(source, 255);
    } else {
      quantizer = std::make_unique<TPxQuantizer>(source, 256);
      layout = quantizer->IsGray() ? Layout::Gray : Layout::Palette;
    }
    // Only gray layouts honour a 16-bit request; palette indices stay at most 8 bits.
    if (layout == Layout::Gray && depth16) bitDepth = 16;
  } else {
    layout = transparent ? Layout::Rgba : Layout::Rgb;
  }
  int colorType = PNG_COLOR_TYPE_RGB;
  switch (layout) {
    case Layout::Gray1: case Layout::Gray: colorType = PNG_COLOR_TYPE_GRAY; break;
    case Layout::Palette: case Layout::PaletteAlpha: colorType = PNG_COLOR_TYPE_PALETTE; break;
    case Layout::Rgb: colorType = PNG_COLOR_TYPE_RGB; break;
    case Layout::Rgba: colorType = PNG_COLOR_TYPE_RGB_ALPHA; break;
  }

  std::vector<png_color> plte;
  std::vector<png_byte> trns;
  if (layout == Layout::PaletteAlpha) {
    // Entry 0 is the transparent background colour, with alpha 0 in tRNS; the quantiser palette
    // follows from entry 1.
    plte.push_back({params.PNG_Background.r, params.PNG_Background.g, params.PNG_Background.b});
    trns.push_back(0);
  }
  if (layout == Layout::Palette || layout == Layout::PaletteAlpha) {
    for (const TRGB& c : exact ? exact->colors : quantizer->Palette()) plte.push_back({c.r, c.g, c.b});
    // tRNS only covers the leading entries with alpha; entries after that prefix are opaque by PNG
    // rules.
    if (exact) trns.assign(exact->alpha.begin(), exact->alpha.begin() + exact->TransparentPrefix());
  }
  if (plte.size() > 256) plte.resize(256);

  // Text chunks with a usable keyword (1..79 characters).
  std::vector<std::string> keys, texts;
  // Keywords and texts are paired by position, and extra items in the longer list are ignored.
  const size_t textCount = std::min(params.PNG_Keywords.size(), params.PNG_Texts.size());
  for (size_t i = 0; i < textCount; ++i) {
    if (params.PNG_Keywords[i].empty()) continue;
    // PNG keywords hold at most 79 bytes, so longer ones are cut.
    keys.push_back(params.PNG_Keywords[i].substr(0, 79));
    texts.push_back(params.PNG_Texts[i]);
  }
  // The png_text entries point into the buffers of keys and texts, so those vectors must not
  // change before png_set_text.
  std::vector<png_text> pngTexts(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    pngTexts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    pngTexts[i].key = keys[i].data();
    pngTexts[i].text = texts[i].data();
    pngTexts[i].text_length = texts[i].size();
  }

  // EXIF goes in its own chunk as the TIFF structure, without a thumbnail.
  std::vector<uint8_t> exif;
  if (params.EXIF_HasExif) {
    // The thumbnail is dropped from a copy, so the caller's params keep their EXIF bitmap.
    TIOParamsVals withoutThumbnail;
    withoutThumbnail = params;
    withoutThumbnail.EXIF_Bitmap.reset();
    exif = BuildExifTiff(withoutThumbnail);
  }

  png_color_16 background{};
  const TRGB bg = params.PNG_Background;
  if (layout == Layout::PaletteAlpha) {
    background.index = 0;
  } else if (layout == Layout::Palette) {
    background.index = static_cast<png_byte>(exact ? NearestEntry(exact->colors, bg) : quantizer->Index(bg));
  } else if (layout == Layout::Gray1) {
    // Any non-zero component makes the background white: (0, 0, 1) gives 1.
    background.gray = (bg.r | bg.g | bg.b) ? 1 : 0;
  } else if (layout == Layout::Gray) {
    // Without a quantiser the level is integer luma with weights summing to 256, e.g. white is 255
    // * 256 >> 8 = 255; with one, its index is used as the level, just as rows use it.
    const int level = quantizer ? quantizer->Index(bg) : (bg.r * 77 + bg.g * 150 + bg.b * 29) >> 8;
    // Scales 8 to 16 bits by 257, so 255 becomes 65535.
    background.gray = static_cast<png_uint_16>(bitDepth == 16 ? level * 257 : level);
  } else {
    // In the image's own depth; 16-bit values in an 8-bit file would be dropped.
    background.red = bg.r;
    background.green = bg.g;
    background.blue = bg.b;
  }

  // png_set_interlace_handling returns 7 for Adam7 and 1 otherwise; each pass resends all rows.
  int passes = 1;
  // A false result from Call means libpng reported an error inside the lambda, and the save is
  // abandoned by throwing.
  const bool headerOk = Call(png, [&] {
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bitDepth, colorType,
                 params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    png_set_pHYs(png, info, DpiToPpm(params.DpiX), DpiToPpm(params.DpiY), PNG_RESOLUTION_METER);
    // The profile read with the picture goes with it where it describes these pixels; a
    // profile libpng finds unusable is left out rather than failing the save.
    if (params.InputICC.ColorSpace() == (colorType == PNG_COLOR_TYPE_GRAY ? "GRAY" : "RGB ")) {
      png_set_benign_errors(png, 1);
      png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, params.InputICC.data.data(),
                   static_cast<png_uint_32>(params.InputICC.data.size()));
    }
    // Other values leave libpng's own filter choice in place.
    switch (params.PNG_Filter) {
      case 0: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE); break;
      case 1: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB); break;
      case 2: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH); break;
      default: break;
    }
    png_set_bKGD(png, info, &background);
    png_set_compression_level(png, std::clamp(params.PNG_Compression, 0, 9));
    if (!pngTexts.empty()) png_set_text(png, info, pngTexts.data(), static_cast<int>(pngTexts.size()));
    if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    png_write_info(png, info);
    // Called after png_write_info so the pass count matches the interlace mode just written.
    passes = png_set_interlace_handling(png);
  });
  if (!headerOk) throw EInvalidGraphic(kCreateError);
  // Stream failures are reported through ctx rather than through libpng errors, so they are
  // checked after each libpng call.
  if (ctx.ioFailed) {
    progress.Fail(ctx.error[0] ? ctx.error : "write failed");
    return;
  }

  // One output row at a time, built from the working image.
  const int channels = layout == Layout::Rgba ? 4 : layout == Layout::Rgb ? 3 : 1;
  // Rounds bits up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes, and 10 RGB
  // pixels give 30.
  const size_t rowBytes = (static_cast<size_t>(w) * static_cast<size_t>(channels * bitDepth) + 7) / 8;
  std::vector<uint8_t> row(rowBytes), bgr(static_cast<size_t>(w) * 3), indices(static_cast<size_t>(w));
  // Returns the row to write, either the shared row buffer or, for 1-bit gray without a palette,
  // the image's own scanline; bgr and indices are scratch buffers reused for every row.
  auto buildRow = [&](int y) -> uint8_t* {
    const TPxBitmap& img = *image;
    if (exact) {
      const uint8_t* idx = exact->Row(y);
      if (layout == Layout::Gray) {
        for (int x = 0; x < w; ++x) {
          // Gray palettes have equal r, g and b, so r is the level; at 16 bits both bytes repeat
          // it, which multiplies it by 257.
          const uint8_t level = exact->colors[idx[x]].r;
          if (bitDepth == 16) row[2 * x] = row[2 * x + 1] = level;
          else row[x] = level;
        }
        return row.data();
      }
      // Packed pixels are ORed in, so the buffer must start at zero for each row.
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < w; ++x) {
        // Bilevel gray: the white entry is 1.
        const int v = layout == Layout::Gray1 ? (exact->colors[idx[x]].r != 0) : idx[x];
        // Most significant bits come first: at 2 bits, pixel 5 goes to byte 10 / 8 = 1 with shift
        // 8 - 2 - 2 = 4.
        const int shift = 8 - bitDepth - (x * bitDepth) % 8;
        row[static_cast<size_t>(x * bitDepth / 8)] |= static_cast<uint8_t>(v << shift);
      }
      return row.data();
    }
    switch (layout) {
      case Layout::Gray1:
        return const_cast<uint8_t*>(img.Scanline(y));  // a set bit is white in both
      case Layout::Gray:
        // A 16-bit source written at 8 bits keeps only its high byte.
        if (img.PixelFormat() == px16g) {
          const uint16_t* src = reinterpret_cast<const uint16_t*>(img.Scanline(y));
          if (bitDepth == 16) {
            for (int x = 0; x < w; ++x) {
              row[2 * x] = static_cast<uint8_t>(src[x] >> 8);
              row[2 * x + 1] = static_cast<uint8_t>(src[x]);
            }
          } else {
            for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(src[x] >> 8);
          }
          return row.data();
        }
        if (img.PixelFormat() == px8g) {
          // 8-bit gray bytes already are the levels.
          std::copy_n(img.Scanline(y), w, indices.data());
        } else {
          RowToBgr(img, y, bgr.data());
          quantizer->MapRow(bgr.data(), w, indices.data());
        }
        if (bitDepth == 16) {
          for (int x = 0; x < w; ++x) {
            row[2 * x] = indices[x];
            row[2 * x + 1] = indices[x];  // 8 to 16 bits: v * 257
          }
        } else {
          std::copy(indices.begin(), indices.end(), row.begin());
        }
        return row.data();
      case Layout::Palette:
        RowToBgr(img, y, bgr.data());
        // 8-bit palette indices are one byte per pixel, so the mapped indices fill the output row
        // directly.
        quantizer->MapRow(bgr.data(), w, row.data());
        return row.data();
      case Layout::PaletteAlpha: {
        RowToBgr(img, y, bgr.data());
        quantizer->MapRow(bgr.data(), w, indices.data());
        const uint8_t* a = mask->Scanline(y);
        // Only fully opaque pixels keep their colour, as index + 1 (quantiser index 4 is written
        // as 5); any alpha below 255 becomes the transparent entry 0.
        for (int x = 0; x < w; ++x) row[x] = a[x] == 255 ? static_cast<uint8_t>(indices[x] + 1) : 0;
        return row.data();
      }
      case Layout::Rgb:
        // The 24-bit scanline stores blue first, so bytes 0 and 2 are swapped to give PNG's
        // red-first order.
        if (img.PixelFormat() == px24RGB) {
          const uint8_t* p = img.Scanline(y);
          for (int x = 0; x < w; ++x) {
            row[3 * x] = p[3 * x + 2];
            row[3 * x + 1] = p[3 * x + 1];
            row[3 * x + 2] = p[3 * x];
          }
          return row.data();
        }
        RowToBgr(img, y, bgr.data());
        for (int x = 0; x < w; ++x) {
          row[3 * x] = bgr[3 * x + 2];
          row[3 * x + 1] = bgr[3 * x + 1];
          row[3 * x + 2] = bgr[3 * x];
        }
        return row.data();
      case Layout::Rgba: {
        RowToBgr(img, y, bgr.data());
        const uint8_t* a = mask->Scanline(y);
        for (int x = 0; x < w; ++x) {
          row[4 * x] = bgr[3 * x + 2];
          row[4 * x + 1] = bgr[3 * x + 1];
          row[4 * x + 2] = bgr[3 * x];
          row[4 * x + 3] = a[x];
        }
        return row.data();
      }
    }
    return row.data();
  };

  // Progress counts rows over all passes: 100 rows interlaced give 700 steps.
  const long long total = static_cast<long long>(h) * passes;
  long long done = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < h; ++y) {
      uint8_t* data = buildRow(y);
      if (!Call(png, [&] { png_write_row(png, data); })) throw EInvalidGraphic(kCreateError);
      if (ctx.ioFailed) {
        progress.Fail(ctx.error[0] ? ctx.error : "write failed");
        return;
      }
      progress.ReportPart(++done, total);
      // An abort returns before png_write_end, so the stream is left without the end of the image.
      if (progress.Aborting()) return;
    }
  }
  // A null info struct writes no chunks after the image data, only the end marker.
  if (!Call(png, [&] { png_write_end(png, nullptr); })) throw EInvalidGraphic(kCreateError);
  if (ctx.ioFailed) progress.Fail(ctx.error[0] ? ctx.error : "write failed");
}

}  // namespace px
