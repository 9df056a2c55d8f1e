// AVIF writer: RGB to YUV through libavif, AV1 through whichever encoder it was built with.

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "codecs/avif/avif.h"
#include "codecs/io/interleaved.h"
#include "codecs/metadata/exif.h"

namespace px {

namespace {

// With these deleters, every early Fail return releases the libavif image and encoder.
struct ImageDeleter {
  void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct EncoderDeleter {
  void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};
// Owns the encoded bytes and frees them when the function returns, whether the encode succeeded or
// not.
struct Output {
  avifRWData data = AVIF_DATA_EMPTY;
  ~Output() { avifRWDataFree(&data); }
};

// Quality 0..100 as an AV1 quantizer 63..0.
int Quantizer(int quality) {
  // Higher quality gives a lower quantizer, and out-of-range input is clamped first: quality 75
  // gives 25 * 63 / 100 = 15.75, rounded to 16; quality 100 gives 0 and quality 0 gives 63.
  return static_cast<int>(std::lround((100 - std::clamp(quality, 0, 100)) * 63 / 100.0));
}

}  // namespace

void WriteAvifStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  // Only pxRGB48 bitmaps count as deep, and they are encoded at 10 bits.
  const bool deep = source.PixelFormat() == pxRGB48;
  // An alpha plane that is fully opaque is dropped, so the image is written with three channels.
  const bool alpha = source.HasAlpha() && !source.AlphaIsFullyOpaque();
  const int w = source.Width(), h = source.Height();
  // Below 100 the chroma is halved to 4:2:0.
  const bool full = params.AVIF_Quality >= 100;
  std::unique_ptr<avifImage, ImageDeleter> image(
      avifImageCreate(w, h, deep ? 10 : 8, full ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420));
  if (!image) return progress.Fail("not enough memory to write this image");
  image->yuvRange = AVIF_RANGE_FULL;

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  std::vector<uint8_t> buffer;
  if (deep) {
    rgb.depth = 16;
    rgb.format = alpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    const size_t channels = alpha ? 4 : 3;
    // With two bytes per sample, a row 100 pixels wide with alpha takes 100 * 4 * 2 = 800 bytes.
    rgb.rowBytes = static_cast<uint32_t>(static_cast<size_t>(w) * channels * 2);
    buffer.resize(static_cast<size_t>(rgb.rowBytes) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      // Source rows hold three 16-bit samples per pixel, while the alpha plane is 8-bit.
      const auto* s = reinterpret_cast<const uint16_t*>(source.Scanline(y));
      auto* d = reinterpret_cast<uint16_t*>(buffer.data() + static_cast<size_t>(rgb.rowBytes) * static_cast<size_t>(y));
      const uint8_t* a = alpha ? source.Alpha()->Scanline(y) : nullptr;
      for (int x = 0; x < w; ++x, s += 3, d += channels) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        // Multiplying by 257 widens 8-bit alpha to 16 bits: 255 becomes 65535 and 128 becomes
        // 32896.
        if (a) d[3] = static_cast<uint16_t>(a[x] * 257);
      }
    }
  } else if (!alpha && source.PixelFormat() == px24RGB) {
    // An opaque 24-bit bitmap is converted in place without a copy; the const_cast only fits the
    // non-const pixels field.
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_BGR;
    rgb.pixels = const_cast<uint8_t*>(source.Scanline(0));
    rgb.rowBytes = static_cast<uint32_t>(source.RowLen());
  } else {
    // Every other layout is first expanded to RGBA rows by RowToRgba.
    rgb.depth = 8;
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.rowBytes = static_cast<uint32_t>(w) * 4;
    buffer.resize(static_cast<size_t>(rgb.rowBytes) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) RowToRgba(source, y, buffer.data() + static_cast<size_t>(rgb.rowBytes) * static_cast<size_t>(y));
    // When the alpha plane was dropped, the fourth byte is not encoded.
    rgb.ignoreAlpha = alpha ? AVIF_FALSE : AVIF_TRUE;
  }
  // The direct 24-bit path leaves the buffer empty, so the pixels there keep pointing at the
  // bitmap.
  if (!buffer.empty()) rgb.pixels = buffer.data();
  if (avifImageRGBToYUV(image.get(), &rgb) != AVIF_RESULT_OK) return progress.Fail("cannot convert the colours for AVIF");
  progress.Report(10);

  if (params.InputICC.IsValid()) avifImageSetProfileICC(image.get(), params.InputICC.data.data(), params.InputICC.data.size());
  if (params.EXIF_HasExif) {
    // The EXIF block is rebuilt from params, and an empty result attaches nothing.
    const auto exif = BuildExifTiff(params);
    if (!exif.empty()) avifImageSetMetadataExif(image.get(), exif.data(), exif.size());
  }
  if (!params.XMP_Info.empty())
    avifImageSetMetadataXMP(image.get(), reinterpret_cast<const uint8_t*>(params.XMP_Info.data()), params.XMP_Info.size());

  std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
  if (!encoder) return progress.Fail("cannot set up the AVIF encoder");
  encoder->maxThreads = AvifThreads();
  // The speed is clamped into the range libavif accepts.
  encoder->speed = std::clamp(params.AVIF_Speed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
  const int q = Quantizer(params.AVIF_Quality);
  // Setting min and max to the same value pins one fixed quantizer, for colour and alpha alike.
  encoder->minQuantizer = encoder->maxQuantizer = q;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = q;
  // This is the last abort check before the whole encode runs.
  if (progress.Aborting()) return;
  Output out;
  const avifResult r = avifEncoderWrite(encoder.get(), image.get(), &out.data);
  if (r != AVIF_RESULT_OK) return progress.Fail(std::string("the AVIF encoder failed: ") + avifResultToString(r));
  stream.Write(out.data.data, out.data.size);
  // Reports back what was actually written: 10 or 8 bits, and 4 or 3 samples.
  params.BitsPerSample = deep ? 10 : 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
}

}  // namespace px
