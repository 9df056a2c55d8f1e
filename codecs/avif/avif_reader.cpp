// AVIF reader: libavif parses and decodes (with its own size and count limits set from
// ours), converts to RGB at 8 or 16 bits, and this layer applies irot/imir.

#include <avif/avif.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/avif/avif.h"
#include "codecs/io/interleaved.h"
#include "codecs/io/limits.h"
#include "codecs/metadata/exif.h"
#include "codecs/metadata/exif_block.h"

namespace px {

namespace {

std::atomic<int> gThreads{0};

struct DecoderDeleter {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
using Decoder = std::unique_ptr<avifDecoder, DecoderDeleter>;

// A parsed decoder over `data`, or null with the reason in `error`.
Decoder Open(const std::vector<uint8_t>& data, std::string& error) {
  Decoder d(avifDecoderCreate());
  if (!d) {
    error = "cannot set up the AVIF decoder";
    return nullptr;
  }
  d->maxThreads = AvifThreads();
  // Files from many encoders miss boxes the strict checks want; viewers show them anyway.
  d->strictFlags = AVIF_STRICT_DISABLED;
  const uint64_t pixels = std::min<uint64_t>(DecodeLimits().maxPixels, d->imageSizeLimit);
  d->imageSizeLimit = static_cast<uint32_t>(pixels);
  d->imageCountLimit = std::min<uint32_t>(d->imageCountLimit, 100000);
  avifResult r = avifDecoderSetIOMemory(d.get(), data.data(), data.size());
  if (r == AVIF_RESULT_OK) r = avifDecoderParse(d.get());
  if (r != AVIF_RESULT_OK) {
    const std::string diag = d->diag.error;
    // libavif checks its size limit (set from ours) while parsing.
    if (diag.find("too large") != std::string::npos || diag.find("imageSizeLimit") != std::string::npos)
      error = "image too large: " + diag;
    else
      error = std::string("damaged AVIF data: ") + (diag.empty() ? avifResultToString(r) : diag);
    return nullptr;
  }
  return d;
}

// The EXIF orientation that undoes irot, then the one that undoes imir (0: none).
std::pair<int, int> Orientations(const avifImage& img) {
  int rotate = 0, mirror = 0;
  if (img.transformFlags & AVIF_TRANSFORM_IROT) {
    static constexpr int kByAngle[] = {0, 8, 3, 6};  // anti-clockwise quarter turns
    rotate = kByAngle[img.irot.angle & 3];
  }
  if (img.transformFlags & AVIF_TRANSFORM_IMIR) mirror = img.imir.mode == 0 ? 4 : 2;
  return {rotate, mirror};
}

}  // namespace

void SetAvifThreads(int threads) { gThreads = threads; }
int AvifThreads() {
  const int t = gThreads.load();
  return t > 0 ? t : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int CountAvifImages(TPxStream& stream) {
  const auto data = ReadRemaining(stream);
  std::string error;
  Decoder d = Open(data, error);
  return d ? std::max(1, d->imageCount) : 0;
}

void ReadAvifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TPxProgress& progress) {
  const auto data = ReadRemaining(stream);
  std::string error;
  Decoder d = Open(data, error);
  if (!d) return progress.Fail(error);
  const avifImage& header = *d->image;
  const auto [rotate, mirror] = Orientations(header);
  const bool quarter = rotate == 6 || rotate == 8;
  const int width = static_cast<int>(quarter ? header.height : header.width);
  const int height = static_cast<int>(quarter ? header.width : header.height);
  const bool alpha = d->alphaPresent;
  const bool gray = header.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = static_cast<int>(header.depth);
  params.SamplesPerPixel = (gray ? 1 : 3) + (alpha ? 1 : 0);
  params.ImageCount = std::max(1, d->imageCount);
  if (header.icc.size) {
    params.InputICC.data.assign(header.icc.data, header.icc.data + header.icc.size);
    params.InputICC.applied = false;
  }
  if (header.exif.size && ReadExifBlock({header.exif.data, header.exif.size}, params))
    params.EXIF_Orientation = 1;  // the container's own boxes orient the picture
  if (header.xmp.size) params.XMP_Info.assign(header.xmp.data, header.xmp.data + header.xmp.size);

  const int index = params.ImageIndex;
  if (index < 0 || index >= params.ImageCount) {
    if (!paramsOnly)
      progress.Fail("image " + std::to_string(index) + " requested, the file has " + std::to_string(params.ImageCount));
    return;
  }
  avifImageTiming timing;
  if (d->imageCount > 1 && avifDecoderNthImageTiming(d.get(), static_cast<uint32_t>(index), &timing) == AVIF_RESULT_OK)
    params.FrameDelayTime = static_cast<int>(std::lround(timing.duration * 1000.0));
  if (paramsOnly) return;

  const bool deep = header.depth > 8 && params.IsNativePixelFormat;
  if (!DecodeSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height), deep ? 6 : 3 + (alpha ? 1 : 0)))
    return progress.Fail("image too large");
  progress.Report(5);
  const avifResult r = avifDecoderNthImage(d.get(), static_cast<uint32_t>(index));
  if (r != AVIF_RESULT_OK) return progress.Fail(std::string("damaged AVIF data: ") + avifResultToString(r));
  if (progress.Aborting()) return;
  progress.Report(70);

  avifImage* img = d->image;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, img);
  rgb.depth = deep ? 16 : 8;
  rgb.format = deep || alpha ? (deep ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_BGRA) : AVIF_RGB_FORMAT_BGR;
  const int w = static_cast<int>(img->width), h = static_cast<int>(img->height);
  std::vector<uint8_t> buffer;
  if (rgb.format == AVIF_RGB_FORMAT_BGR) {
    // Opaque 8-bit pictures are converted straight into the bitmap.
    if (!bitmap.Allocate(w, h, px24RGB)) return progress.Fail("not enough memory for this image");
    rgb.pixels = bitmap.Scanline(0);
    rgb.rowBytes = static_cast<uint32_t>(bitmap.RowLen());
  } else {
    rgb.rowBytes = static_cast<uint32_t>(w) * 4 * (deep ? 2 : 1);
    buffer.resize(static_cast<size_t>(rgb.rowBytes) * static_cast<size_t>(h));
    rgb.pixels = buffer.data();
  }
  if (avifImageYUVToRGB(img, &rgb) != AVIF_RESULT_OK) return progress.Fail("cannot convert the AVIF colours");
  bool stored = true;
  if (deep) {
    stored = StoreInterleaved16(bitmap, w, h, reinterpret_cast<const uint16_t*>(buffer.data()),
                                static_cast<size_t>(w) * 4, true);
  } else if (!buffer.empty()) {
    stored = StoreInterleaved8(bitmap, w, h, buffer.data(), rgb.rowBytes, TPxChannelOrder::BGRA);
  }
  if (!stored) return progress.Fail("not enough memory for this image");
  if ((rotate && !ApplyExifOrientation(bitmap, rotate)) || (mirror && !ApplyExifOrientation(bitmap, mirror)))
    return progress.Fail("not enough memory to turn the image");
}

}  // namespace px
