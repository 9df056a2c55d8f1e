// JPEG XL reader: libjxl's event loop, fed in slices so that Aborting is honoured
// between them; the size is checked when the basic information arrives, before any
// pixel memory exists.

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/io/interleaved.h"
#include "codecs/io/limits.h"
#include "codecs/jxl/jxl.h"
#include "codecs/metadata/exif_block.h"

namespace px {

namespace {

// Lets unique_ptr destroy the decoder through libjxl on every return path, including each early
// Fail.
struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
// Releases the thread runner through libjxl; it is held as void* because libjxl hands it out that
// way.
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// 16 MiB. BoxReader stops doubling at this size, and the box is then dropped whole rather than cut
// short.
constexpr size_t kMaxBox = size_t{16} << 20;  // metadata boxes larger than this are skipped

// Collects a metadata box (Exif or xml) into `out`, growing the buffer as libjxl asks.
struct BoxReader {
  std::vector<uint8_t>* target = nullptr;
  std::vector<uint8_t> buffer;
  size_t filled = 0;
  // Starts a 64 KiB buffer for the box just announced. `into` receives the bytes only when End
  // runs.
  void Begin(JxlDecoder* d, std::vector<uint8_t>* into) {
    target = into;
    buffer.assign(64 << 10, 0);
    filled = 0;
    JxlDecoderSetBoxBuffer(d, buffer.data(), buffer.size());
  }
  // Runs on JXL_DEC_BOX_NEED_MORE_OUTPUT. It records how much libjxl filled, doubles the buffer
  // and hands over the unfilled tail. Example: a full 64 KiB grows to 128 KiB, and output resumes
  // at offset 65536.
  bool More(JxlDecoder* d) {
    const size_t left = JxlDecoderReleaseBoxBuffer(d);
    filled = buffer.size() - left;
    if (buffer.size() >= kMaxBox) return false;
    buffer.resize(buffer.size() * 2);
    JxlDecoderSetBoxBuffer(d, buffer.data() + filled, buffer.size() - filled);
    return true;
  }
  // Runs at each new box and once after the loop. Releasing the buffer must happen before libjxl
  // can take another one. With no target (a box of no interest, or one dropped by More), nothing
  // is stored.
  void End(JxlDecoder* d) {
    const size_t left = JxlDecoderReleaseBoxBuffer(d);
    if (!target) return;
    target->assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() - left));
    target = nullptr;
  }
};

}  // namespace

// Feeds the file to libjxl in 1 MiB steps and handles each event in turn: header fields, the ICC
// profile, Exif and xml boxes, then the pixel buffer. After the first full frame, the pixels are
// moved into the bitmap in its own layout.
void ReadJxlStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress) {
  // The whole remaining stream is held in memory. Slicing only limits how much libjxl sees per
  // step.
  const auto data = ReadRemaining(stream);
  std::unique_ptr<JxlDecoder, DecoderDeleter> dec(JxlDecoderCreate(nullptr));
  if (!dec) return progress.Fail("cannot set up the JPEG XL decoder");
  std::unique_ptr<void, RunnerDeleter> runner;
  // With paramsOnly no full-image event is requested, so the loop ends on JXL_DEC_SUCCESS after
  // the header and boxes.
  int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX;
  if (!paramsOnly) {
    events |= JXL_DEC_FULL_IMAGE;
    // Worker count follows the hardware, at least 1 because hardware_concurrency may report 0.
    // Without a runner, libjxl decodes on the calling thread.
    runner.reset(JxlThreadParallelRunnerCreate(nullptr, std::max(1u, std::thread::hardware_concurrency())));
    if (runner) JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get());
  }
  JxlDecoderSubscribeEvents(dec.get(), events);
  // Compressed boxes are handed over decompressed, so Exif and xml are matched by their real type.
  JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE);

  JxlBasicInfo info{};
  // Stays at 8-bit RGB when paramsOnly, since no pixel buffer is requested then.
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  std::vector<uint8_t> pixels, exif, xmp;
  BoxReader box;
  bool alpha = false, deep = false, haveInfo = false;
  int width = 0, height = 0;

  // 1 MiB per step. Aborting is checked between steps, not inside libjxl.
  constexpr size_t kSlice = size_t{1} << 20;
  size_t fed = std::min(kSlice, data.size());
  JxlDecoderSetInput(dec.get(), data.data(), fed);
  // Closing the input tells libjxl the data ends here, so a short file ends with an error instead
  // of a wait.
  if (fed == data.size()) JxlDecoderCloseInput(dec.get());
  for (;;) {
    if (progress.Aborting()) return;
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    if (status == JXL_DEC_ERROR) return progress.Fail("damaged JPEG XL data");
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      // All data has been given. A file cut after its header is reported as ending early; one that
      // never produced a header is reported as damaged.
      if (fed == data.size()) return progress.Fail(haveInfo ? "the JPEG XL data ends early" : "damaged JPEG XL data");
      const size_t unread = JxlDecoderReleaseInput(dec.get());
      // Bytes libjxl did not consume are handed back with the next slice. Example: after 1 MiB fed
      // with 100 bytes unread, input restarts 100 bytes before 1 MiB and reaches 2 MiB.
      const size_t start = fed - unread;
      fed = std::min(fed + kSlice, data.size());
      JxlDecoderSetInput(dec.get(), data.data() + start, fed - start);
      if (fed == data.size()) JxlDecoderCloseInput(dec.get());
      progress.ReportPart(static_cast<long long>(fed), static_cast<long long>(data.size()));
      continue;
    }
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return progress.Fail("damaged JPEG XL header");
      haveInfo = true;
      // Orientations from transpose upward swap the axes. libjxl delivers the pixels already
      // turned, so width and height are swapped to match.
      const bool transposed = info.orientation >= JXL_ORIENT_TRANSPOSE;
      width = static_cast<int>(transposed ? info.ysize : info.xsize);
      height = static_cast<int>(transposed ? info.xsize : info.ysize);
      alpha = info.alpha_bits > 0;
      // 16-bit output is used only when the caller accepts native pixel formats. Otherwise deeper
      // files are delivered as 8-bit.
      deep = info.bits_per_sample > 8 && params.IsNativePixelFormat;
      params.Width = width;
      params.Height = height;
      params.BitsPerSample = static_cast<int>(info.bits_per_sample);
      // Counts the colour channels the file declares (1 for grey) plus alpha, even though pixels
      // are always requested as RGB.
      params.SamplesPerPixel = static_cast<int>(info.num_color_channels) + (alpha ? 1 : 0);
      params.ImageCount = 1;
      // Header-only reads skip the size checks, which only concern pixel memory.
      if (paramsOnly) continue;
      if (width <= 0 || height <= 0) return progress.Fail("damaged JPEG XL header");
      // Checked before any allocation. The bytes per pixel passed are 6 when deep, else 3, or 4
      // with alpha.
      if (!DecodeSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                             deep ? 6 : 3 + (alpha ? 1 : 0)))
        return progress.Fail("image too large");
      // Alpha or depth selects 4 channels, so deep pictures always carry an alpha sample.
      format = {static_cast<uint32_t>(alpha || deep ? 4 : 3), deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                JXL_NATIVE_ENDIAN, 0};
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      JxlColorEncoding encoded;
      // Pictures described by a profile of their own keep it; plain encodings need none.
      if (JxlDecoderGetColorAsEncodedProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &encoded) !=
          JXL_DEC_SUCCESS) {
        size_t size = 0;
        // Queries the size first, then the bytes. A failed fetch clears InputICC; a failed size
        // query leaves it untouched.
        if (JxlDecoderGetICCProfileSize(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS) {
          params.InputICC.data.resize(size);
          if (JxlDecoderGetColorAsICCProfile(dec.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                             params.InputICC.data.data(), size) != JXL_DEC_SUCCESS)
            params.InputICC.Clear();
        }
      }
    } else if (status == JXL_DEC_BOX) {
      // Stores the previous box, if any, before the new one is looked at.
      box.End(dec.get());
      JxlBoxType type;
      if (JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) == JXL_DEC_SUCCESS) {
        if (std::memcmp(type, "Exif", 4) == 0) box.Begin(dec.get(), &exif);
        else if (std::memcmp(type, "xml ", 4) == 0) box.Begin(dec.get(), &xmp);
      }
    } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
      // Past kMaxBox the box is abandoned. With no target, End stores nothing.
      if (!box.More(dec.get())) box.target = nullptr;
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t size = 0;
      if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS) return progress.Fail("damaged JPEG XL data");
      // Only 3-channel 8-bit output goes straight into the bitmap. The size comparison rejects
      // bitmaps whose byte size differs from libjxl's buffer.
      if (format.num_channels == 3) {
        // Opaque 8-bit pictures land in the bitmap (rows are contiguous) and are swapped to B, G, R there.
        if (!bitmap.Allocate(width, height, px24RGB) || bitmap.SizeBytes() != size)
          return progress.Fail("not enough memory for this image");
        JxlDecoderSetImageOutBuffer(dec.get(), &format, bitmap.Scanline(0), size);
      } else {
        // 4-channel output goes to a side buffer and is split into colour and alpha after the
        // loop.
        pixels.resize(size);
        JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), size);
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break;  // the first frame is the picture
    } else if (status == JXL_DEC_SUCCESS) {
      // Reached only when the stream ends without a frame; with paramsOnly this is the normal end.
      if (!paramsOnly) return progress.Fail("the JPEG XL file holds no picture");
      break;
    }
  }
  box.End(dec.get());
  // Only a block that parsed has its orientation reset to 1, so the EXIF fields agree with the
  // turned pixels.
  if (!exif.empty() && ReadExifBlock(exif, params)) params.EXIF_Orientation = 1;  // libjxl oriented the pixels
  if (!xmp.empty()) params.XMP_Info.assign(xmp.begin(), xmp.end());
  if (paramsOnly) return;

  bool stored = true;
  // libjxl gives R, G, B while the bitmap holds B, G, R, so the outer two bytes of each pixel swap
  // in place.
  if (format.num_channels == 3) {
    for (int y = 0; y < height; ++y) {
      uint8_t* p = bitmap.Scanline(y);
      for (int x = 0; x < width; ++x, p += 3) std::swap(p[0], p[2]);
    }
  } else if (deep) {
    // The stride counts 4 samples per pixel, because the deep format is always requested with 4
    // channels.
    stored = StoreInterleaved16(bitmap, width, height, reinterpret_cast<const uint16_t*>(pixels.data()),
                                static_cast<size_t>(width) * 4, true);
  } else {
    stored = StoreInterleaved8(bitmap, width, height, pixels.data(), static_cast<size_t>(width) * 4, TPxChannelOrder::RGBA);
  }
  // The interleaved stores are the only late step that can fail; the 3-channel path has nothing
  // left to allocate.
  if (!stored) progress.Fail("not enough memory for this image");
}

}  // namespace px
