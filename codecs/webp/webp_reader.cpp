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

// Frame `index` of an animation, composed onto the canvas.
void DecodeAnimationFrame(const std::vector<uint8_t>& data, int index, TPxBitmap& bitmap, TPxProgress& progress) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return progress.Fail("cannot set up the WebP decoder");
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  WebPData wd{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDeleter> anim(WebPAnimDecoderNew(&wd, &options));
  if (!anim) return progress.Fail("damaged WebP animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(anim.get(), &info)) return progress.Fail("damaged WebP animation");
  uint8_t* canvas = nullptr;
  for (int i = 0; i <= index; ++i) {
    if (progress.Aborting()) return;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp)) return progress.Fail("damaged WebP frame");
    progress.ReportPart(i + 1, index + 1);
  }
  const int w = static_cast<int>(info.canvas_width), h = static_cast<int>(info.canvas_height);
  if (!StoreInterleaved8(bitmap, w, h, canvas, static_cast<size_t>(w) * 4, TPxChannelOrder::BGRA))
    progress.Fail("not enough memory for this image");
}

}  // namespace

int CountWebpFrames(TPxStream& stream) {
  const auto data = ReadRemaining(stream);
  Demux demux = OpenDemux(data);
  return demux ? static_cast<int>(std::max<uint32_t>(1, WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT))) : 0;
}

void ReadWebpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TPxProgress& progress) {
  const auto data = ReadRemaining(stream);
  Demux demux = OpenDemux(data);
  if (!demux) return progress.Fail("not a WebP file, or a damaged one");
  const int width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const int height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  const bool animated = flags & ANIMATION_FLAG;
  const int frames = static_cast<int>(std::max<uint32_t>(1, WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT)));

  WebPBitstreamFeatures features;
  const bool haveFeatures = WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK;
  const bool alpha = (flags & ALPHA_FLAG) || (haveFeatures && features.has_alpha);
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  params.ImageCount = frames;
  params.WEBP_Lossless = haveFeatures && features.format == 2;
  ReadMetadata(demux.get(), params);

  const int index = params.ImageIndex;
  WebPIterator frame;
  if (WebPDemuxGetFrame(demux.get(), std::clamp(index, 0, frames - 1) + 1, &frame)) {
    params.FrameDelayTime = animated ? frame.duration : 0;
    WebPDemuxReleaseIterator(&frame);
  }
  if (paramsOnly) return;
  if (index < 0 || index >= frames)
    return progress.Fail("image " + std::to_string(index) + " requested, the file has " + std::to_string(frames));
  if (width <= 0 || height <= 0) return progress.Fail("damaged WebP header");
  if (!DecodeSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height), alpha ? 4 : 3))
    return progress.Fail("image too large");

  if (animated) {
    DecodeAnimationFrame(data, index, bitmap, progress);
  } else {
    DecodeStill(data, width, height, alpha, bitmap, progress);
  }
  if (!bitmap.IsEmpty()) AdjustExifOrientation(bitmap, params);
}

}  // namespace px
