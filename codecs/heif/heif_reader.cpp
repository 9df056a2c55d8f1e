// HEIF reader over libheif, with libheif's own size limit set from ours.

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/heif/heif.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/interleaved.h"
#include "codecs/io/limits.h"
#include "codecs/metadata/exif_block.h"

namespace px {

namespace {

// These deleters let unique_ptr release each libheif object with its matching free or release
// call, so the early returns in the reader don't leak them.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// One parsed file. libheif reads data in place, so data must outlive context; members are
// destroyed in reverse order, so context goes before data. images holds top-level ids with the
// primary first, and error holds the message when Open fails.
struct File {
  std::vector<uint8_t> data;  // libheif reads it without a copy
  std::unique_ptr<heif_context, ContextDeleter> context;
  std::vector<heif_item_id> images;  // primary first
  std::string error;
};

// Tells libheif's size-limit refusal apart from other errors, so the messages can say "too large"
// rather than "damaged".
bool TooLarge(const heif_error& e) { return e.subcode == heif_suberror_Security_limit_exceeded; }

// Reads the rest of the stream into memory, parses it and lists the top-level image ids, primary
// first. On failure it sets error and returns false. call_once runs heif_init a single time, even
// when first opens happen at the same time.
bool Open(TPxStream& stream, File& f) {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
  f.data = ReadRemaining(stream);
  f.context.reset(heif_context_alloc());
  if (!f.context) {
    f.error = "cannot set up the HEIF decoder";
    return false;
  }
  // libheif's limit is per side; a side can never exceed our pixel limit.
  const uint64_t side = std::min<uint64_t>(DecodeLimits().maxPixels, uint64_t{1} << 20);
  heif_context_set_maximum_image_size_limit(f.context.get(), static_cast<int>(side));
  const heif_error e = heif_context_read_from_memory_without_copy(f.context.get(), f.data.data(), f.data.size(), nullptr);
  if (e.code != heif_error_Ok) {
    f.error = std::string(TooLarge(e) ? "image too large: " : "damaged HEIF data: ") + e.message;
    return false;
  }
  const int n = heif_context_get_number_of_top_level_images(f.context.get());
  // A negative count becomes an empty vector instead of a huge allocation.
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(n, 0)));
  heif_context_get_list_of_top_level_image_IDs(f.context.get(), ids.data(), n);
  // A primary, when there is one, goes first, and the loop skips its id. Example: ids {5,7,9} with
  // primary 7 give {7,5,9}. With no primary, file order is kept.
  heif_item_id primary = 0;
  if (heif_context_get_primary_image_ID(f.context.get(), &primary).code == heif_error_Ok) f.images.push_back(primary);
  for (heif_item_id id : ids)
    if (f.images.empty() || id != f.images.front()) f.images.push_back(id);
  if (f.images.empty()) f.error = "the HEIF file holds no image";
  return !f.images.empty();
}

// Returns the first block of this type whose content type matches (any, when contentType is null)
// and that libheif copies out without error; empty when there is none.
std::vector<uint8_t> MetadataBlock(heif_image_handle* h, const char* type, const char* contentType) {
  const int n = heif_image_handle_get_number_of_metadata_blocks(h, type);
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(n, 0)));
  heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), n);
  for (heif_item_id id : ids) {
    if (contentType && std::strcmp(heif_image_handle_get_metadata_content_type(h, id), contentType) != 0) continue;
    std::vector<uint8_t> bytes(heif_image_handle_get_metadata_size(h, id));
    if (heif_image_handle_get_metadata(h, id, bytes.data()).code == heif_error_Ok) return bytes;
  }
  return {};
}

// libheif progress callbacks. user points to a (progress, max) pair: OnStart records the step
// count, and OnProgress reports done out of it, but nothing while max is still 0.
void OnProgress(heif_progress_step, int done, void* user) {
  auto* p = static_cast<std::pair<TPxProgress*, int>*>(user);
  if (p->second > 0) p->first->ReportPart(done, p->second);
}
void OnStart(heif_progress_step, int max, void* user) { static_cast<std::pair<TPxProgress*, int>*>(user)->second = max; }

}  // namespace

// Parses the whole file just to count; 0 when libheif refuses it.
int CountHeifImages(TPxStream& stream) {
  File f;
  return Open(stream, f) ? static_cast<int>(f.images.size()) : 0;
}

namespace {

// Reads top-level image `index` of an open file.
void ReadImage(File& f, int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) {
  // A decoder whose Open failed has its context reset, so the stored error is what gets reported.
  if (!f.context) return progress.Fail(f.error);
  params.ImageCount = static_cast<int>(f.images.size());
  params.ImageIndex = index;
  // With paramsOnly, an index out of range still fills ImageCount and ImageIndex but reports no
  // failure.
  if (index < 0 || index >= params.ImageCount) {
    if (!paramsOnly)
      progress.Fail("image " + std::to_string(index) + " requested, the file has " + std::to_string(params.ImageCount));
    return;
  }
  heif_image_handle* raw = nullptr;
  heif_error e = heif_context_get_image_handle(f.context.get(), f.images[static_cast<size_t>(index)], &raw);
  Handle handle(raw);
  if (e.code != heif_error_Ok) return progress.Fail(std::string("damaged HEIF data: ") + e.message);

  const int width = heif_image_handle_get_width(handle.get());
  const int height = heif_image_handle_get_height(handle.get());
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  // Depth is never below 8, so deep output below needs a luma depth above 8.
  const int bits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get()));
  params.Width = width;
  params.Height = height;
  params.BitsPerSample = bits;
  params.SamplesPerPixel = alpha ? 4 : 3;
  const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle.get());
  // Only raw ICC profiles (prof, rICC) are copied. A failed copy clears the buffer, so no partial
  // profile is left.
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    params.InputICC.data.resize(heif_image_handle_get_raw_color_profile_size(handle.get()));
    if (heif_image_handle_get_raw_color_profile(handle.get(), params.InputICC.data.data()).code != heif_error_Ok)
      params.InputICC.Clear();
  }
  // libheif applies the container's rotation and mirroring; the EXIF tag no longer does.
  if (ReadExifBlock(MetadataBlock(handle.get(), "Exif", nullptr), params)) params.EXIF_Orientation = 1;
  const auto xmp = MetadataBlock(handle.get(), "mime", "application/rdf+xml");
  params.XMP_Info.assign(xmp.begin(), xmp.end());
  if (paramsOnly) return;

  // 16-bit output only when the picture is deeper than 8 bits and the caller accepts native
  // formats; otherwise libheif converts to 8 bits (convert_hdr_to_8bit below).
  const bool deep = bits > 8 && params.IsNativePixelFormat;
  if (width <= 0 || height <= 0) return progress.Fail("damaged HEIF header");
  if (!DecodeSizeAllowed(static_cast<uint64_t>(width), static_cast<uint64_t>(height), deep ? 6 : 3 + (alpha ? 1 : 0)))
    return progress.Fail("image too large");

  // progressState lives on this frame; the callbacks use it only during heif_decode_image below.
  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  std::pair<TPxProgress*, int> progressState{&progress, 0};
  options->start_progress = OnStart;
  options->on_progress = OnProgress;
  options->progress_user_data = &progressState;
  options->convert_hdr_to_8bit = deep ? 0 : 1;
  // Little-endian 16-bit interleaved samples when deep, 8-bit RGB or RGBA otherwise, matching the
  // channel counts used in the copy below.
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* decoded = nullptr;
  e = heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get());
  std::unique_ptr<heif_image, ImageDeleter> image(decoded);
  if (e.code != heif_error_Ok || !image) {
    return progress.Fail(std::string(TooLarge(e) ? "image too large: " : "damaged HEIF data: ") + e.message);
  }
  if (progress.Aborting()) return;
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The decoded image's size is used, since cropping and rotation can make it differ from the
  // handle's; params end up with these values.
  const int w = heif_image_get_primary_width(image.get()), h = heif_image_get_primary_height(image.get());
  if (!plane || w <= 0 || h <= 0) return progress.Fail("damaged HEIF data");
  const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
  bool stored = false;
  if (deep) {
    // Samples come in their own precision; the bitmap holds the full 16-bit range.
    const int range = std::clamp(heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved), 9, 16);
    const size_t channels = alpha ? 4 : 3;
    std::vector<uint16_t> samples(static_cast<size_t>(w) * static_cast<size_t>(h) * channels);
    for (int y = 0; y < h; ++y) {
      // stride is in bytes, so each row starts at a byte offset and is then read as 16-bit
      // samples.
      const auto* s = reinterpret_cast<const uint16_t*>(plane + static_cast<size_t>(stride) * static_cast<size_t>(y));
      uint16_t* d = samples.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * channels;
      for (size_t i = 0; i < static_cast<size_t>(w) * channels; ++i) {
        const uint32_t v = std::min<uint32_t>(s[i], (1u << range) - 1);
        d[i] = static_cast<uint16_t>((v << (16 - range)) | (v >> (2 * range - 16)));
      }
    }
    // samples has no row padding, so its row length is w*channels.
    stored = StoreInterleaved16(bitmap, w, h, samples.data(), static_cast<size_t>(w) * channels, alpha);
  } else {
    // The 8-bit plane keeps libheif's stride; premultiplied tells the store how the colour relates
    // to alpha.
    stored = StoreInterleaved8(bitmap, w, h, plane, static_cast<size_t>(stride),
                               alpha ? TPxChannelOrder::RGBA : TPxChannelOrder::RGB, premultiplied);
  }
  if (!stored) return progress.Fail("not enough memory for this image");
  params.Width = w;
  params.Height = h;
}

// The file stays parsed while the multi-page window reads its images one by one. HEIF
// files never play as animations, so opening one (to ask just that) parses nothing yet.
class HeifDecoder final : public TPxFrameDecoder {
 public:
  // Keeps only a reference: the stream must outlive the decoder.
  explicit HeifDecoder(TPxStream& stream) : stream_(stream) {}
  // A file libheif refuses still counts one image, so that reading it reports why.
  int FrameCount() override { return Parsed().context ? static_cast<int>(file_.images.size()) : 1; }
  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    ReadImage(Parsed(), index, bitmap, params, paramsOnly, progress);
  }

 private:
  // Parses once, on first use, from the start of the stream. A failed Open leaves no context,
  // which FrameCount and ReadImage check.
  File& Parsed() {
    if (!parsed_) {
      parsed_ = true;
      stream_.Seek(0);
      if (!Open(stream_, file_)) file_.context.reset();
    }
    return file_;
  }

  TPxStream& stream_;
  bool parsed_ = false;
  File file_;
};

}  // namespace

// One-shot read: parses the file, reads params.ImageIndex and frees everything on return.
void ReadHeifStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                    TPxProgress& progress) {
  File f;
  if (!Open(stream, f)) return progress.Fail(f.error);
  ReadImage(f, params.ImageIndex, bitmap, params, paramsOnly, progress);
}

std::unique_ptr<TPxFrameDecoder> MakeHeifDecoder(TPxStream& stream) { return std::make_unique<HeifDecoder>(stream); }

// The HEIF row has read, count and decoder entries but no write entry.
void RegisterHeifCodec() {
  TPxCodec codec;
  codec.fileType = ioHEIF;
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadHeifStream(s, b, p, paramsOnly, pr);
  };
  codec.count = [](TPxStream& s) { return CountHeifImages(s); };
  codec.decoder = MakeHeifDecoder;
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
