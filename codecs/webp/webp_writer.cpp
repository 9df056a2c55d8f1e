// WebP writer: libwebp encodes, the muxer adds the metadata chunks.

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codecs/io/interleaved.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/metadata/exif.h"
#include "codecs/webp/webp.h"

namespace px {

namespace {

// Pairs WebPPictureInit with WebPPictureFree, so the picture's buffers are released on every early
// return of WriteWebpStream.
struct Picture {
  WebPPicture pic;
  Picture() { WebPPictureInit(&pic); }
  ~Picture() { WebPPictureFree(&pic); }
};

// Collects the encoder's output in libwebp's growing buffer, which is cleared when the writer
// leaves scope. AddMetadata therefore copies the bytes out while the writer is still alive.
struct MemoryWriter {
  WebPMemoryWriter w;
  MemoryWriter() { WebPMemoryWriterInit(&w); }
  ~MemoryWriter() { WebPMemoryWriterClear(&w); }
};

// A return of 0 makes WebPEncode stop with VP8_ENC_ERROR_USER_ABORT. user_data must point at the
// TPxProgress, which WriteWebpStream sets before encoding.
int OnProgress(int percent, const WebPPicture* picture) {
  auto* progress = static_cast<TPxProgress*>(picture->user_data);
  progress->Report(percent);
  return progress->Aborting() ? 0 : 1;
}

// Both memory errors share one message, and every code not listed gets the generic text.
const char* EncodeError(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "not enough memory to write this image";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP images are at most 16383 pixels wide and high";
    case VP8_ENC_ERROR_USER_ABORT: return "cancelled";
    default: return "the WebP encoder failed";
  }
}

// The encoded file with the parameter set's metadata chunks added.
bool AddMetadata(const uint8_t* data, size_t size, const TIOParamsVals& params, std::vector<uint8_t>& out) {
  std::vector<uint8_t> exif;
  // BuildExifTiff can still return an empty block, which is then treated like no EXIF at all.
  if (params.EXIF_HasExif) exif = BuildExifTiff(params);
  const bool icc = params.InputICC.IsValid();
  // With nothing to add, the encoder's bytes are copied out unchanged and the muxer is never
  // created.
  if (exif.empty() && !icc && params.XMP_Info.empty()) {
    out.assign(data, data + size);
    return true;
  }
  WebPData image{data, size};
  // The 0 means the mux refers to the encoder's bytes instead of copying them, so data must
  // outlive the mux.
  std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 0), WebPMuxDelete);
  if (!mux) return false;
  // An empty chunk counts as success and leaves the mux untouched; the 1 makes the mux copy the
  // chunk bytes.
  auto set = [&](const char* fourcc, const uint8_t* bytes, size_t n) {
    WebPData chunk{bytes, n};
    return n == 0 || WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) == WEBP_MUX_OK;
  };
  // The ICC size is passed as 0 when the profile is not valid, so stored bytes are skipped. The
  // first failing chunk stops the rest.
  if (!set("ICCP", params.InputICC.data.data(), icc ? params.InputICC.data.size() : 0) ||
      !set("EXIF", exif.data(), exif.size()) ||
      !set("XMP ", reinterpret_cast<const uint8_t*>(params.XMP_Info.data()), params.XMP_Info.size()))
    return false;
  WebPData assembled{nullptr, 0};
  // Assembling allocates a new buffer holding the whole file, which is released right after the
  // copy.
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) return false;
  out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return true;
}

}  // namespace

void WriteWebpStream(TPxStream& stream, const TPxBitmap& source, TIOParamsVals& params, TPxProgress& progress) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return progress.Fail("cannot set up the WebP encoder");
  config.lossless = params.WEBP_Lossless ? 1 : 0;
  // Values are clamped to libwebp's ranges; for example, a quality of 150 becomes 100 and a method
  // of -1 becomes 0.
  config.quality = static_cast<float>(std::clamp(params.WEBP_Quality, 0, 100));
  config.method = std::clamp(params.WEBP_Method, 0, 6);
  if (!WebPValidateConfig(&config)) return progress.Fail("invalid WebP options");

  Picture picture;
  WebPPicture& pic = picture.pic;
  pic.width = source.Width();
  pic.height = source.Height();
  // Lossless encoding works on an ARGB picture, while lossy encoding lets the import produce YUV.
  pic.use_argb = config.lossless;
  // An alpha plane that is entirely opaque is written without alpha, and SamplesPerPixel then
  // reports 3.
  const bool alpha = source.HasAlpha() && !source.AlphaIsFullyOpaque();
  bool imported = false;
  // An opaque 24-bit bitmap is imported straight from its rows using their own row length, with no
  // conversion buffer.
  if (!alpha && source.PixelFormat() == px24RGB) {
    imported = WebPPictureImportBGR(&pic, source.Scanline(0), static_cast<int>(source.RowLen()));
  } else {
    // Every other layout is converted row by row into packed RGBA, four bytes per pixel and rows
    // back to back. For opaque images the RGBX import ignores the fourth byte.
    std::vector<uint8_t> rgba(static_cast<size_t>(source.Width()) * static_cast<size_t>(source.Height()) * 4);
    for (int y = 0; y < source.Height(); ++y)
      RowToRgba(source, y, rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(source.Width()) * 4);
    imported = alpha ? WebPPictureImportRGBA(&pic, rgba.data(), source.Width() * 4)
                     : WebPPictureImportRGBX(&pic, rgba.data(), source.Width() * 4);
  }
  if (!imported) return progress.Fail(EncodeError(pic.error_code));

  MemoryWriter writer;
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer.w;
  pic.progress_hook = OnProgress;
  pic.user_data = &progress;
  if (!WebPEncode(&config, &pic)) {
    // Marking the progress as aborting lets callers that check Aborting() tell a cancel from a
    // failure.
    if (pic.error_code == VP8_ENC_ERROR_USER_ABORT) progress.SetAborting();
    return progress.Fail(EncodeError(pic.error_code));
  }
  std::vector<uint8_t> file;
  if (!AddMetadata(writer.w.mem, writer.w.size, params, file)) return progress.Fail("cannot add the metadata chunks");
  stream.Write(file.data(), file.size());
  // These fields are set only after the file has been written, and they describe what was written.
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
}

}  // namespace px
