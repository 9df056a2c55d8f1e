// AVIF reader: libavif parses and decodes (with its own size and count limits set from
// ours), converts to RGB at 8 or 16 bits, and this layer applies irot/imir.

#include <avif/avif.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <tuple>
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

// One open AVIF file. libavif keeps its place in a sequence: the next frame is one
// decode, another one decodes from the nearest key frame before it.
class AvifFile {
 public:
  explicit AvifFile(TPxStream& stream) : data_(ReadRemaining(stream)), d_(Open(data_, error_)) {
    if (!d_) return;
    // After the first decode d_->image is the frame's: the file's own fields are kept here.
    const avifImage& header = *d_->image;
    std::tie(rotate_, mirror_) = Orientations(header);
    const bool quarter = rotate_ == 6 || rotate_ == 8;
    width_ = static_cast<int>(quarter ? header.height : header.width);
    height_ = static_cast<int>(quarter ? header.width : header.height);
    depth_ = static_cast<int>(header.depth);
    alpha_ = d_->alphaPresent;
    gray_ = header.yuvFormat == AVIF_PIXEL_FORMAT_YUV400;
    count_ = std::max(1, d_->imageCount);
    icc_.assign(header.icc.data, header.icc.data + header.icc.size);
    exif_.assign(header.exif.data, header.exif.data + header.exif.size);
    xmp_.assign(header.xmp.data, header.xmp.data + header.xmp.size);
  }

  bool Valid() const { return d_ != nullptr; }
  int Count() const { return count_; }

  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
    if (!d_) return progress.Fail(error_);
    params.Width = width_;
    params.Height = height_;
    params.BitsPerSample = depth_;
    params.SamplesPerPixel = (gray_ ? 1 : 3) + (alpha_ ? 1 : 0);
    params.ImageCount = count_;
    params.ImageIndex = index;
    if (!icc_.empty()) {
      params.InputICC.data = icc_;
      params.InputICC.applied = false;
    }
    if (!exif_.empty() && ReadExifBlock({exif_.data(), exif_.size()}, params))
      params.EXIF_Orientation = 1;  // the container's own boxes orient the picture
    if (!xmp_.empty()) params.XMP_Info.assign(xmp_.begin(), xmp_.end());

    if (index < 0 || index >= count_) {
      if (!paramsOnly)
        progress.Fail("image " + std::to_string(index) + " requested, the file has " + std::to_string(count_));
      return;
    }
    avifImageTiming timing;
    if (count_ > 1 && avifDecoderNthImageTiming(d_.get(), static_cast<uint32_t>(index), &timing) == AVIF_RESULT_OK)
      params.FrameDelayTime = static_cast<int>(std::lround(timing.duration * 1000.0));
    if (paramsOnly) return;

    const bool deep = depth_ > 8 && params.IsNativePixelFormat;
    if (!DecodeSizeAllowed(static_cast<uint64_t>(width_), static_cast<uint64_t>(height_), deep ? 6 : 3 + (alpha_ ? 1 : 0)))
      return progress.Fail("image too large");
    progress.Report(5);
    const avifResult r = avifDecoderNthImage(d_.get(), static_cast<uint32_t>(index));
    if (r != AVIF_RESULT_OK) return progress.Fail(std::string("damaged AVIF data: ") + avifResultToString(r));
    if (progress.Aborting()) return;
    progress.Report(70);

    avifImage* img = d_->image;
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, img);
    rgb.depth = deep ? 16 : 8;
    rgb.format = deep || alpha_ ? (deep ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_BGRA) : AVIF_RGB_FORMAT_BGR;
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
    if ((rotate_ && !ApplyExifOrientation(bitmap, rotate_)) || (mirror_ && !ApplyExifOrientation(bitmap, mirror_)))
      return progress.Fail("not enough memory to turn the image");
  }

 private:
  std::vector<uint8_t> data_;  // libavif reads from it without a copy
  std::string error_;
  Decoder d_;
  int rotate_ = 0, mirror_ = 0, width_ = 0, height_ = 0, depth_ = 8, count_ = 0;
  bool alpha_ = false, gray_ = false;
  std::vector<uint8_t> icc_, exif_, xmp_;
};

class AvifDecoder final : public TPxFrameDecoder {
 public:
  explicit AvifDecoder(TPxStream& stream) : file_(stream) {}
  // A file libavif refuses still counts one image, so that reading it reports why.
  int FrameCount() override { return file_.Valid() ? file_.Count() : 1; }
  bool Animated() override { return file_.Valid() && file_.Count() > 1; }
  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    file_.ReadFrame(index, bitmap, params, paramsOnly, progress);
  }
  // Sequence frames are whole pictures: each replaces the one before.
  TPxFramePlacement Placement(const TIOParamsVals& params) const override {
    return {0, 0, 0, 0, params.FrameDelayTime, TPxFramePlacement::TDisposal::Background};
  }

 private:
  AvifFile file_;
};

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
  AvifFile(stream).ReadFrame(params.ImageIndex, bitmap, params, paramsOnly, progress);
}

std::unique_ptr<TPxFrameDecoder> MakeAvifDecoder(TPxStream& stream) { return std::make_unique<AvifDecoder>(stream); }

}  // namespace px
