// JPEG XL writer and the JPEG recompression.

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/io/interleaved.h"
#include "codecs/jxl/jxl.h"
#include "codecs/metadata/exif.h"

namespace px {

namespace {

struct EncoderDeleter {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};

// Creates the encoder and thread runner together so one object releases both. The runner is
// attached only when both exist; otherwise libjxl encodes on the calling thread.
struct Encoder {
  std::unique_ptr<JxlEncoder, EncoderDeleter> enc{JxlEncoderCreate(nullptr)};
  std::unique_ptr<void, RunnerDeleter> runner{
      JxlThreadParallelRunnerCreate(nullptr, std::max(1u, std::thread::hardware_concurrency()))};
  Encoder() {
    if (enc && runner) JxlEncoderSetParallelRunner(enc.get(), JxlThreadParallelRunner, runner.get());
  }
};

// Drains the encoder's output; false on failure or when Aborting is set.
bool Drain(JxlEncoder* enc, std::vector<uint8_t>& out, TPxProgress& progress) {
  // Starts at 64 KiB and doubles whenever libjxl asks for more room. The write position is kept as
  // an offset because resize may move the buffer.
  out.resize(size_t{64} << 10);
  uint8_t* next = out.data();
  size_t avail = out.size();
  for (;;) {
    if (progress.Aborting()) return false;
    const JxlEncoderStatus s = JxlEncoderProcessOutput(enc, &next, &avail);
    // SUCCESS means all output has been produced. The vector is then cut to the bytes written.
    if (s == JXL_ENC_SUCCESS) break;
    if (s != JXL_ENC_NEED_MORE_OUTPUT) return false;
    const size_t used = static_cast<size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  out.resize(static_cast<size_t>(next - out.data()));
  return true;
}

// Distance (0 lossless .. 15) for a quality 0..100, on the scale JPEG users know.
float Distance(int quality) {
  // Example: quality 90 gives 0.1 + 10 × 0.09 = 1.0, and quality 30 gives 6.4. Below 30 the
  // distance grows exponentially: quality 25 gives 6.4 + 2.5 / 6.25 = 6.8, and quality 0 reaches
  // the cap of 15.
  const double q = std::clamp(quality, 0, 100);
  // Quality 100 maps to 0, which the caller raises to 0.1 for lossy frames. True lossless
  // therefore needs JXL_Lossless.
  if (q >= 100) return 0.0f;
  if (q >= 30) return static_cast<float>(0.1 + (100 - q) * 0.09);
  return static_cast<float>(std::min(15.0, 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25));
}

void AddMetadataBoxes(JxlEncoder* enc, const TIOParamsVals& params) {
  std::vector<uint8_t> exif;
  if (params.EXIF_HasExif) {
    // The built block includes the thumbnail and the maker note. An empty result writes no Exif
    // box.
    const auto tiff = BuildExifTiff(params);
    if (!tiff.empty()) {
      exif.assign(4, 0);  // offset of the TIFF header inside the box
      exif.insert(exif.end(), tiff.begin(), tiff.end());
    }
  }
  if (exif.empty() && params.XMP_Info.empty()) return;
  // Boxes are enabled only when there is something to store. CloseBoxes tells libjxl that no more
  // boxes follow.
  JxlEncoderUseBoxes(enc);
  // JXL_FALSE stores the box uncompressed.
  if (!exif.empty()) JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE);
  if (!params.XMP_Info.empty())
    JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(params.XMP_Info.data()), params.XMP_Info.size(), JXL_FALSE);
  JxlEncoderCloseBoxes(enc);
}

}  // namespace

// Sets the header, colour and metadata boxes, then the frame options. Copies the bitmap into one
// interleaved RGB or RGBA buffer, adds it as a single frame, and drains the whole file into memory
// before writing it to the stream.
void WriteJxlStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  Encoder e;
  if (!e.enc) return progress.Fail("cannot set up the JPEG XL encoder");
  JxlEncoder* enc = e.enc.get();
  const bool deep = source.PixelFormat() == pxRGB48;
  // An alpha plane that is fully opaque is not written, which saves a channel.
  const bool alpha = source.HasAlpha() && !source.AlphaIsFullyOpaque();
  const bool lossless = params.JXL_Lossless;
  const uint32_t w = static_cast<uint32_t>(source.Width()), h = static_cast<uint32_t>(source.Height());

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = w;
  info.ysize = h;
  info.bits_per_sample = deep ? 16 : 8;
  info.num_color_channels = 3;
  info.alpha_bits = alpha ? info.bits_per_sample : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Lossless frames keep the original colour space. Lossy frames let libjxl convert to its own
  // internal one.
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) return progress.Fail("the JPEG XL encoder refused the image size");
  bool colour = false;
  // An ICC profile the encoder refuses, or no profile at all, falls back to sRGB.
  if (params.InputICC.IsValid())
    colour = JxlEncoderSetICCProfile(enc, params.InputICC.data.data(), params.InputICC.data.size()) == JXL_ENC_SUCCESS;
  if (!colour) {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    JxlEncoderSetColorEncoding(enc, &srgb);
  }
  AddMetadataBoxes(enc, params);

  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, std::clamp(params.JXL_Effort, 1, 9));
  if (lossless) {
    JxlEncoderSetFrameLossless(frame, JXL_TRUE);
  } else {
    // The 0.1 floor keeps the frame lossy even at quality 100.
    JxlEncoderSetFrameDistance(frame, std::max(0.1f, Distance(params.JXL_Quality)));
  }

  const uint32_t channels = alpha ? 4 : 3;
  const size_t sampleBytes = deep ? 2 : 1;
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * channels * sampleBytes);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = pixels.data() + static_cast<size_t>(y) * w * channels * sampleBytes;
    if (deep) {
      // pxRGB48 rows are read as three 16-bit samples per pixel and copied unchanged. 8-bit alpha
      // is widened by 257, so 255 becomes 65535.
      const auto* s = reinterpret_cast<const uint16_t*>(source.Scanline(static_cast<int>(y)));
      auto* d = reinterpret_cast<uint16_t*>(row);
      const uint8_t* a = alpha ? source.Alpha()->Scanline(static_cast<int>(y)) : nullptr;
      for (uint32_t x = 0; x < w; ++x, s += 3, d += channels) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        if (a) d[3] = static_cast<uint16_t>(a[x] * 257);
      }
    } else if (alpha) {
      // RowToRgba fills the 4-channel row directly.
      RowToRgba(source, static_cast<int>(y), row);
    } else {
      // Without alpha, each row is converted to RGBA in a scratch buffer and the fourth byte is
      // dropped.
      std::vector<uint8_t> rgba(static_cast<size_t>(w) * 4);
      RowToRgba(source, static_cast<int>(y), rgba.data());
      for (uint32_t x = 0; x < w; ++x) std::copy_n(&rgba[x * 4], 3, &row[x * 3]);
    }
  }
  const JxlPixelFormat format{channels, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  progress.Report(10);
  if (JxlEncoderAddImageFrame(frame, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
    return progress.Fail("the JPEG XL encoder refused the image");
  JxlEncoderCloseInput(enc);
  std::vector<uint8_t> out;
  // An abort while draining is also reported as a failure, and nothing reaches the stream.
  if (!Drain(enc, out, progress)) return progress.Fail("the JPEG XL encoder failed");
  stream.Write(out.data(), out.size());
  // Reports what was written: 8 or 16 bits, and 3 or 4 samples.
  params.BitsPerSample = static_cast<int>(info.bits_per_sample);
  params.SamplesPerPixel = static_cast<int>(channels);
}

// Reads the rest of the JPEG stream and recompresses it together with its reconstruction data. The
// result is written only when every step succeeded. Failures return false without a Fail report,
// so the caller can fall back to another path.
bool TranscodeJpegToJxl(TPxStream& jpeg, TPxStream& out, TPxProgress& progress) {
  const auto data = ReadRemaining(jpeg);
  Encoder e;
  if (!e.enc) return false;
  JxlEncoder* enc = e.enc.get();
  // Keeps what is needed to rebuild the JPEG file exactly, its EXIF and XMP included.
  if (JxlEncoderStoreJPEGMetadata(enc, JXL_TRUE) != JXL_ENC_SUCCESS) return false;
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc, nullptr);
  // This is the step where libjxl refuses JPEG data it cannot carry over; `out` is still untouched
  // then.
  if (JxlEncoderAddJPEGFrame(frame, data.data(), data.size()) != JXL_ENC_SUCCESS) return false;
  JxlEncoderCloseInput(enc);
  std::vector<uint8_t> bytes;
  if (!Drain(enc, bytes, progress)) return false;
  out.Write(bytes.data(), bytes.size());
  return true;
}

}  // namespace px
