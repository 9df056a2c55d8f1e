// WebP reader: the demuxer finds the frames and the metadata chunks; still images are
// decoded incrementally (progress and Aborting between slices), animations through the
// animation decoder, which composes every frame onto the canvas.

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codecs/io/interleaved.h"
#include "codecs/io/limits.h"
#include "codecs/metadata/exif_block.h"
#include "codecs/webp/webp.h"

namespace px {

namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct IdecDeleter {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
using Demux = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

Demux OpenDemux(const std::vector<uint8_t>& data) {
  WebPData wd{data.data(), data.size()};
  WebPDemuxer* d = WebPDemux(&wd);
  // A truncated still image is still worth its first rows.
  if (!d) d = WebPDemuxPartial(&wd, nullptr);
  return Demux(d);
}

std::span<const uint8_t> Chunk(WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  if (!WebPDemuxGetChunk(demux, fourcc, 1, &it)) return {};
  std::span<const uint8_t> bytes(it.chunk.bytes, it.chunk.size);
  WebPDemuxReleaseChunkIterator(&it);
  return bytes;
}

void ReadMetadata(WebPDemuxer* demux, TIOParamsVals& params) {
  const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
  if (flags & ICCP_FLAG) {
    const auto icc = Chunk(demux, "ICCP");
    params.InputICC.data.assign(icc.begin(), icc.end());
    params.InputICC.applied = false;
  }
  if (flags & EXIF_FLAG) {
    ReadExifBlock(Chunk(demux, "EXIF"), params);
    if (params.EXIF_HasExif && params.EXIF_XResolution > 0 && params.EXIF_YResolution > 0) {
      const double f = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
      params.DpiX = static_cast<int>(std::clamp(params.EXIF_XResolution * f, 0.0, 1e6));
      params.DpiY = static_cast<int>(std::clamp(params.EXIF_YResolution * f, 0.0, 1e6));
    }
  }
  if (flags & XMP_FLAG) {
    const auto xmp = Chunk(demux, "XMP ");
    params.XMP_Info.assign(xmp.begin(), xmp.end());
  }
}

// A still image, decoded in slices into our own memory.
bool DecodeStill(const std::vector<uint8_t>& data, int width, int height, bool alpha, TPxBitmap& bitmap,
                 TPxProgress& progress) {
  std::vector<uint8_t> bgra;
  uint8_t* out = nullptr;
  size_t stride = 0;
  if (alpha) {
    bgra.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    out = bgra.data();
    stride = static_cast<size_t>(width) * 4;
  } else {
    // Opaque pictures land straight in the bitmap, whose rows are contiguous.
    if (!bitmap.Allocate(width, height, px24RGB)) {
      progress.Fail("not enough memory for this image");
      return false;
    }
    out = bitmap.Scanline(0);
    stride = bitmap.RowLen();
  }
  std::unique_ptr<WebPIDecoder, IdecDeleter> idec(
      WebPINewRGB(alpha ? MODE_BGRA : MODE_BGR, out, stride * static_cast<size_t>(height), static_cast<int>(stride)));
  if (!idec) {
    progress.Fail("cannot set up the WebP decoder");
    return false;
  }
  constexpr size_t kSlice = size_t{256} << 10;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (size_t fed = std::min(kSlice, data.size()); status == VP8_STATUS_SUSPENDED;
       fed = std::min(fed + kSlice, data.size())) {
    if (progress.Aborting()) return false;
    status = WebPIUpdate(idec.get(), data.data(), fed);
    int lastY = 0;
    WebPIDecGetRGB(idec.get(), &lastY, nullptr, nullptr, nullptr);
    progress.ReportPart(lastY, height);
    if (fed == data.size() && status == VP8_STATUS_SUSPENDED) {
      progress.Fail("the WebP data ends early");
      break;
    }
  }
  if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) progress.Fail("damaged WebP data");
  if (alpha && !StoreInterleaved8(bitmap, width, height, bgra.data(), stride, TPxChannelOrder::BGRA)) {
    progress.Fail("not enough memory for this image");
    return false;
  }
  return status == VP8_STATUS_OK;
}

// One open WebP file: the demuxer stays parsed, and an animation's decoder stays where it
// stopped, so playing frame after frame decodes each frame once.
class WebpFile {
 public:
  explicit WebpFile(TPxStream& stream) : data_(ReadRemaining(stream)), demux_(OpenDemux(data_)) {
    if (!demux_) return;
    width_ = static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH));
    height_ = static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT));
    const uint32_t flags = WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS);
    animated_ = flags & ANIMATION_FLAG;
    frames_ = static_cast<int>(std::max<uint32_t>(1, WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT)));
    WebPBitstreamFeatures features;
    const bool haveFeatures = WebPGetFeatures(data_.data(), data_.size(), &features) == VP8_STATUS_OK;
    alpha_ = (flags & ALPHA_FLAG) || (haveFeatures && features.has_alpha);
    lossless_ = haveFeatures && features.format == 2;
  }

  bool Valid() const { return demux_ != nullptr; }
  int Frames() const { return frames_; }
  bool Animated() const { return animated_ && frames_ > 1; }

  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
    if (!demux_) return progress.Fail("not a WebP file, or a damaged one");
    params.Width = width_;
    params.Height = height_;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = alpha_ ? 4 : 3;
    params.ImageCount = frames_;
    params.ImageIndex = index;
    params.WEBP_Lossless = lossless_;
    ReadMetadata(demux_.get(), params);
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux_.get(), std::clamp(index, 0, frames_ - 1) + 1, &frame)) {
      params.FrameDelayTime = animated_ ? frame.duration : 0;
      WebPDemuxReleaseIterator(&frame);
    }
    if (paramsOnly) return;
    if (index < 0 || index >= frames_)
      return progress.Fail("image " + std::to_string(index) + " requested, the file has " + std::to_string(frames_));
    if (width_ <= 0 || height_ <= 0) return progress.Fail("damaged WebP header");
    if (!DecodeSizeAllowed(static_cast<uint64_t>(width_), static_cast<uint64_t>(height_), alpha_ ? 4 : 3))
      return progress.Fail("image too large");
    if (animated_) {
      DecodeAnimationFrame(index, bitmap, progress);
    } else {
      DecodeStill(data_, width_, height_, alpha_, bitmap, progress);
    }
    if (!bitmap.IsEmpty()) AdjustExifOrientation(bitmap, params);
  }

 private:
  // Frame `index` composed onto the canvas. The animation decoder only goes forward: an
  // earlier frame starts it again from the first.
  void DecodeAnimationFrame(int index, TPxBitmap& bitmap, TPxProgress& progress) {
    if (!anim_) {
      WebPAnimDecoderOptions options;
      if (!WebPAnimDecoderOptionsInit(&options)) return progress.Fail("cannot set up the WebP decoder");
      options.color_mode = MODE_BGRA;
      options.use_threads = 0;
      WebPData wd{data_.data(), data_.size()};
      anim_.reset(WebPAnimDecoderNew(&wd, &options));
      if (!anim_) return progress.Fail("damaged WebP animation");
      delivered_ = 0;
    }
    if (index + 1 < delivered_) {
      WebPAnimDecoderReset(anim_.get());
      delivered_ = 0;
      canvas_ = nullptr;
    }
    const int first = delivered_;
    while (delivered_ <= index) {
      if (progress.Aborting()) return;
      int timestamp = 0;
      if (!WebPAnimDecoderGetNext(anim_.get(), &canvas_, &timestamp)) {
        // The decoder cannot go on from a bad frame; the next request starts it afresh.
        anim_.reset();
        canvas_ = nullptr;
        return progress.Fail("damaged WebP frame");
      }
      ++delivered_;
      progress.ReportPart(delivered_ - first, index + 1 - first);
    }
    if (!StoreInterleaved8(bitmap, width_, height_, canvas_, static_cast<size_t>(width_) * 4, TPxChannelOrder::BGRA))
      progress.Fail("not enough memory for this image");
  }

  std::vector<uint8_t> data_;  // the demuxer and the animation decoder point into it
  Demux demux_;
  int width_ = 0, height_ = 0, frames_ = 0;
  bool animated_ = false, alpha_ = false, lossless_ = false;
  std::unique_ptr<WebPAnimDecoder, AnimDeleter> anim_;
  int delivered_ = 0;           // frames the animation decoder has given so far
  uint8_t* canvas_ = nullptr;   // frame delivered_ - 1, owned by the decoder
};

class WebpDecoder final : public TPxFrameDecoder {
 public:
  explicit WebpDecoder(TPxStream& stream) : file_(stream) {}
  // A file the demuxer refuses still counts one image, so that reading it reports why.
  int FrameCount() override { return file_.Frames() > 0 ? file_.Frames() : 1; }
  bool Animated() override { return file_.Animated(); }
  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    file_.ReadFrame(index, bitmap, params, paramsOnly, progress);
  }
  // Each frame arrives composed onto the whole canvas: it replaces the one before.
  TPxFramePlacement Placement(const TIOParamsVals& params) const override {
    return {0, 0, 0, 0, params.FrameDelayTime, TPxFramePlacement::TDisposal::Background};
  }

 private:
  WebpFile file_;
};

}  // namespace

int CountWebpFrames(TPxStream& stream) {
  const auto data = ReadRemaining(stream);
  Demux demux = OpenDemux(data);
  return demux ? static_cast<int>(std::max<uint32_t>(1, WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT))) : 0;
}

void ReadWebpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TPxProgress& progress) {
  WebpFile(stream).ReadFrame(params.ImageIndex, bitmap, params, paramsOnly, progress);
}

std::unique_ptr<TPxFrameDecoder> MakeWebpDecoder(TPxStream& stream) { return std::make_unique<WebpDecoder>(stream); }

}  // namespace px
