// The camera RAW plug-in library: decodes RAW files with LibRaw behind the plug-in entry
// points (codecs/plugins/plugin_abi.h). A library of its own, loaded by the program at run
// time; it shares no code with the program but the interface header.
//
// Every context owns its own LibRaw object and the library keeps no other state, so calls
// from several threads at once are safe (the reentrant LibRaw build is linked).

#include <libraw/libraw.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/plugins/plugin_abi.h"

// Gives the entry points C names and default visibility, so the program finds them in the shared
// library.
#define PLX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kFormatName = "Camera RAW";
// Semicolon-separated list, handed out by PLX_GetInfo.
constexpr const char* kExtensions =
    "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;DNG;CR3;ARW;NRW;RW2;RWL;SRW;ERF;KDC;K25;MOS;IIQ;3FR;FFF;MEF";

// The program's functions and user pointer, as PLX_SetCallBacks stores them. Any of them may be
// null; the stream is used only when read and setPosition are both present.
struct Callbacks {
  PlxProgressFn progress = nullptr;
  PlxReadFn read = nullptr;
  PlxWriteFn write = nullptr;
  PlxSetPositionFn setPosition = nullptr;
  PlxGetPositionFn getPosition = nullptr;
  PlxGetSizeFn getSize = nullptr;
  PlxGetParameterFn getParameter = nullptr;
  PlxSetParameterFn setParameter = nullptr;
  void* user = nullptr;
};

// One per PLX_Initialize. Read fills the fields below, and PLX_GetInfo hands out pointers to them,
// which the next read overwrites.
struct Context {
  int32_t formatIndex = 0;
  Callbacks cb;
  // Information items handed out by PLX_GetInfo.
  int32_t width = 0, height = 0, pixelFormat = 0;
  int32_t originalWidth = 0, originalHeight = 0;
  bool hasOriginal = false;
  // Set only for a JPEG preview, and returned whenever data is present, so it stays 0 for pixel
  // images.
  int64_t dataSize = 0;
  std::vector<uint8_t> data;
  bool hasData = false;
  int32_t capabilities = PLX_CAN_READ | PLX_THREAD_SAFE;
  int32_t metadata = 1;
  int32_t formatCount = 1;

  // Resets everything a read produces and releases the pixel buffer. Callbacks, the format index
  // and the fixed capability values stay.
  void Clear() {
    width = height = pixelFormat = originalWidth = originalHeight = 0;
    hasOriginal = hasData = false;
    dataSize = 0;
    data.clear();
    data.shrink_to_fit();
  }
};

// ---- the program's stream, as LibRaw reads it ----

class CallbackStream final : public LibRaw_abstract_datastream {
 public:
  // The size is asked for once. A missing callback or a negative answer counts as an empty file,
  // so every read then ends at once.
  explicit CallbackStream(const Callbacks& cb) : cb_(cb) {
    size_ = cb_.getSize ? std::max<int64_t>(cb_.getSize(cb_.user), 0) : 0;
  }

  // Both are needed because each refill positions the program's stream first.
  int valid() override { return cb_.read && cb_.setPosition ? 1 : 0; }

  int read(void* ptr, size_t size, size_t nmemb) override {
    if (size == 0 || nmemb == 0 || !ptr) return 0;
    // Guards size * nmemb against overflow: with size 8, any nmemb above SIZE_MAX / 8 reads
    // nothing.
    if (nmemb > SIZE_MAX / size) return 0;
    const size_t want = size * nmemb;
    const size_t got = Copy(static_cast<uint8_t*>(ptr), want);
    // LibRaw goes on parsing what a short read left in its buffers; zeros at least make
    // damaged files decode (or fail) the same way every time.
    if (got < want) {
      std::memset(static_cast<uint8_t*>(ptr) + got, 0, want - got);
      PastEnd(want - got);
    }
    // Whole items are returned as fread does: 10 bytes of 4-byte items report 2.
    return static_cast<int>(std::min<size_t>(got / size, INT32_MAX));
  }

  int seek(INT64 offset, int whence) override {
    int64_t target = 0;
    switch (whence) {
      case SEEK_SET: target = offset; break;
      case SEEK_CUR: target = pos_ + offset; break;
      case SEEK_END: target = size_ + offset; break;
      default: return -1;
    }
    // Seeks never fail, and targets outside the file are clamped. On a 100-byte file, SEEK_END
    // with -10 lands at 90 and with +5 at 100.
    pos_ = std::clamp<int64_t>(target, 0, size_);
    return 0;
  }

  INT64 tell() override { return pos_; }
  INT64 size() override { return size_; }

  int get_char() override {
    if (!Buffered() && !Fill()) {
      PastEnd(1);
      return -1;
    }
    // The byte comes from the buffer, which is refilled from pos_ once pos_ has left it. A byte
    // wanted at or past the end counts toward the past-end limit.
    return buffer_[static_cast<size_t>(pos_++ - bufferStart_)];
  }

  // fgets: up to sz - 1 bytes, through the first newline, zero-terminated.
  char* gets(char* s, int sz) override {
    // At the end of the file it returns null, as fgets does; with sz 1 it returns an empty string.
    if (!s || sz <= 0 || pos_ >= size_) return nullptr;
    int n = 0;
    while (n < sz - 1) {
      const int c = get_char();
      if (c < 0) break;
      s[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    s[n] = 0;
    return s;
  }

  // fscanf with one conversion: white space skipped, then one token.
  int scanf_one(const char* fmt, void* val) override {
    int c;
    do {
      c = get_char();
    } while (c >= 0 && std::isspace(c));
    // Nothing but white space was left, so the result is EOF, as fscanf gives it.
    if (c < 0) return EOF;
    char token[64];
    size_t n = 0;
    // Tokens are cut at 63 characters; the character that stopped the loop is put back and starts
    // the next call.
    while (c >= 0 && !std::isspace(c) && n + 1 < sizeof token) {
      token[n++] = static_cast<char>(c);
      c = get_char();
    }
    if (c >= 0) --pos_;  // the delimiter stays in the stream
    token[n] = 0;
    return std::sscanf(token, fmt, val);
  }

  int eof() override { return pos_ >= size_ ? 1 : 0; }
  void* make_jas_stream() override { return nullptr; }

 private:
  static constexpr size_t kBufferSize = 64 * 1024;
  // Some of LibRaw's parsers loop on counts read from the file and never look for its end;
  // on damaged files they would spin through billions of empty reads. A decoder that asks
  // for this much beyond the end is stopped the way LibRaw stops itself.
  static constexpr uint64_t kPastEndLimit = uint64_t{1} << 20;

  // The count spans the stream's whole life and is never reset. Above 1 MiB it throws, and
  // anything escaping LibRaw is caught by PLX_ExecuteRead or PLX_ExecuteTry.
  void PastEnd(uint64_t bytes) {
    pastEnd_ += bytes;
    if (pastEnd_ > kPastEndLimit) throw LIBRAW_EXCEPTION_IO_EOF;
  }

  // True when pos_ lies from bufferStart_ up to the buffer's end; an empty buffer never matches.
  bool Buffered() const { return pos_ >= bufferStart_ && pos_ < bufferStart_ + static_cast<int64_t>(buffer_.size()); }

  // Reads up to 64 KiB starting at pos_. A failed or negative read leaves the buffer empty and
  // returns false.
  bool Fill() {
    if (pos_ >= size_ || !cb_.read) return false;
    buffer_.resize(kBufferSize);
    cb_.setPosition(pos_, cb_.user);
    const int64_t got = cb_.read(buffer_.data(), static_cast<int64_t>(buffer_.size()), cb_.user);
    buffer_.resize(static_cast<size_t>(std::clamp<int64_t>(got, 0, static_cast<int64_t>(kBufferSize))));
    bufferStart_ = pos_;
    return !buffer_.empty();
  }

  size_t Copy(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (!Buffered()) {
        // A request of a full buffer or more that the buffer cannot serve goes straight into the
        // caller's memory; smaller ones refill the buffer. Example: 100 KiB from an unbuffered
        // position is one direct read, while 100 bytes trigger one 64 KiB fill.
        if (n - done >= kBufferSize && cb_.read && pos_ < size_) {
          cb_.setPosition(pos_, cb_.user);
          const int64_t got = cb_.read(out + done, static_cast<int64_t>(n - done), cb_.user);
          // A read that returns nothing ends the copy, and read() zero-fills the rest.
          if (got <= 0) break;
          done += static_cast<size_t>(got);
          pos_ += got;
          continue;
        }
        if (!Fill()) break;
      }
      const size_t at = static_cast<size_t>(pos_ - bufferStart_);
      const size_t k = std::min(n - done, buffer_.size() - at);
      std::memcpy(out + done, buffer_.data() + at, k);
      done += k;
      pos_ += static_cast<int64_t>(k);
    }
    return done;
  }

  Callbacks cb_;
  int64_t size_ = 0, pos_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t bufferStart_ = 0;
  uint64_t pastEnd_ = 0;
};

// ---- options ----

std::string Parameter(const Callbacks& cb, const char* key) {
  // The first request uses 256 bytes. A length that does not fit is asked for once more with
  // length + 1 bytes. A missing callback or any failure gives an empty string.
  if (!cb.getParameter) return "";
  std::vector<char> value(256);
  int32_t length = cb.getParameter(key, value.data(), static_cast<int32_t>(value.size()), cb.user);
  if (length < 0) return "";
  if (static_cast<size_t>(length) >= value.size()) {
    value.resize(static_cast<size_t>(length) + 1);
    length = cb.getParameter(key, value.data(), static_cast<int32_t>(value.size()), cb.user);
    if (length < 0) return "";
  }
  // The text stops at the first zero byte, or at the buffer's end if there is none.
  return std::string(value.data(), strnlen(value.data(), value.size()));
}

bool Flag(const std::string& text) {
  std::string t;
  for (char c : text) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Case-insensitive 1, TRUE or T; anything else, including empty text, is false.
  return t == "1" || t == "TRUE" || t == "T";
}

double Number(const std::string& text, double fallback) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Text with no leading number, or a non-finite result, gives the fallback. Trailing text is
  // ignored, so "2.2x" reads as 2.2.
  return end != text.c_str() && std::isfinite(v) ? v : fallback;
}

// Defaults, which ReadOptions overrides first from the named parameters and then from the extra
// options text.
struct Options {
  bool halfSize = false;
  double gamma = 0.6, toe = 0.0;  // a plain power curve unless "-g" asks for a toe slope
  double bright = 1.0;
  double redScale = 1.0, blueScale = 1.0;
  bool quick = true;
  int quality = -1;  // from "-q", overrides quick
  bool autoWB = false, cameraWB = false, fourColor = false;
  bool autoAdjust = false;
  bool preview = false;  // "-e": the embedded preview instead of the raw data
  bool sixteenBits = false;
  bool noAutoBright = false;
  int highlight = -1, outputColor = -1, medianPasses = -1, flip = -1;
  double threshold = -1;
  bool hostTurnsImage = false;
};

// The extra options in the usual command-line form of RAW converters. They only ever
// select decoder settings; nothing in them is run or opened.
void ParseExtraOptions(const std::string& text, Options& o) {
  std::istringstream in(text);
  std::vector<std::string> args;
  for (std::string word; in >> word;) args.push_back(word);
  // Takes the next word as a number when there is one, and consumes it even if it does not parse.
  // With no word left, the fallback is used and i stays.
  auto next = [&](size_t& i, double fallback) { return i + 1 < args.size() ? Number(args[++i], fallback) : fallback; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-e") o.preview = true;
    else if (a == "-h") o.halfSize = true;
    else if (a == "-w") o.cameraWB = true;
    else if (a == "-a") o.autoWB = true;
    else if (a == "-f") o.fourColor = true;
    else if (a == "-W") o.noAutoBright = true;
    else if (a == "-6") o.sixteenBits = true;
    else if (a == "-4") {
      // Linear 16-bit, as raw converters write it.
      o.sixteenBits = o.noAutoBright = true;
      o.gamma = o.toe = 1.0;
    } else if (a == "-q") o.quality = static_cast<int>(next(i, -1));
    else if (a == "-H") o.highlight = static_cast<int>(next(i, -1));
    else if (a == "-o") o.outputColor = static_cast<int>(next(i, -1));
    else if (a == "-m") o.medianPasses = static_cast<int>(next(i, -1));
    else if (a == "-t") o.flip = static_cast<int>(next(i, -1));
    else if (a == "-n") o.threshold = next(i, -1);
    else if (a == "-b") o.bright = next(i, o.bright);
    else if (a == "-r") o.redScale = next(i, o.redScale);
    else if (a == "-l") o.blueScale = next(i, o.blueScale);
    else if (a == "-g") {
      // "-g 2.2 4.5" stores gamma 1/2.2 (about 0.4545) and toe 4.5. A power of zero, or a missing
      // one, keeps the earlier gamma.
      const double power = next(i, 0);
      if (power > 0) o.gamma = 1.0 / power;
      o.toe = next(i, o.toe);
    }
  }
}

Options ReadOptions(const Callbacks& cb) {
  Options o;
  o.halfSize = Flag(Parameter(cb, "RAW_HalfSize"));
  o.gamma = Number(Parameter(cb, "RAW_Gamma"), 0.6);
  o.bright = Number(Parameter(cb, "RAW_Bright"), 1.0);
  o.redScale = Number(Parameter(cb, "RAW_RedScale"), 1.0);
  o.blueScale = Number(Parameter(cb, "RAW_BlueScale"), 1.0);
  const std::string quick = Parameter(cb, "RAW_QuickInterpolate");
  // An absent parameter means quick; only a present value that is not a true flag turns it off.
  o.quick = quick.empty() || Flag(quick);
  o.autoWB = Flag(Parameter(cb, "RAW_UseAutoWB"));
  o.cameraWB = Flag(Parameter(cb, "RAW_UseCameraWB"));
  o.fourColor = Flag(Parameter(cb, "RAW_FourColorRGB"));
  o.autoAdjust = Flag(Parameter(cb, "RAW_AutoAdjustColors"));
  // The program turns the image by the EXIF orientation itself when asked to and when it
  // found one; LibRaw must not turn it as well.
  o.hostTurnsImage = Flag(Parameter(cb, "EnableAdjustOrientation")) && Flag(Parameter(cb, "EXIF_HasExif"));
  // Extra options come last, so they win over the named parameters.
  ParseExtraOptions(Parameter(cb, "RAW_ExtraParams"), o);
  // The negated tests also catch NaN. RAW_Gamma 0 or 500 falls back to 0.6.
  if (!(o.gamma > 0.01 && o.gamma < 100)) o.gamma = 0.6;
  if (!(o.bright > 0.01 && o.bright < 100)) o.bright = 1.0;
  return o;
}

void ApplyOptions(const Options& o, libraw_output_params_t& p) {
  p.half_size = o.halfSize;
  p.gamm[0] = o.gamma;
  p.gamm[1] = o.toe;
  p.bright = static_cast<float>(o.bright);
  p.use_auto_wb = o.autoWB;
  p.use_camera_wb = o.cameraWB;
  p.four_color_rgb = o.fourColor;
  // An explicit -q wins; otherwise quick picks 0 and not quick picks 3.
  p.user_qual = o.quality >= 0 ? o.quality : (o.quick ? 0 : 3);
  p.output_bps = o.sixteenBits ? 16 : 8;
  p.no_auto_bright = o.noAutoBright;
  if (o.highlight >= 0) p.highlight = o.highlight;
  // Values outside 0 to 5 are ignored, and LibRaw's default stays.
  if (o.outputColor >= 0 && o.outputColor <= 5) p.output_color = o.outputColor;
  if (o.medianPasses >= 0) p.med_passes = std::min(o.medianPasses, 16);
  if (o.threshold >= 0) p.threshold = static_cast<float>(o.threshold);
  if (o.flip >= 0) p.user_flip = o.flip;
  else if (o.hostTurnsImage) p.user_flip = 0;
}

// Red and blue scaling on top of the chosen white balance (daylight unless the camera's).
void ApplyChannelScales(const Options& o, libraw_data_t& d) {
  // There is nothing to do when both scales are 1, or when auto white balance picks its own
  // multipliers.
  if ((o.redScale == 1.0 && o.blueScale == 1.0) || o.autoWB) return;
  const float* base = d.color.pre_mul;
  // Camera multipliers are used only when asked for and when all three are positive; otherwise the
  // daylight pre_mul are used.
  if (o.cameraWB && d.color.cam_mul[0] > 0 && d.color.cam_mul[1] > 0 && d.color.cam_mul[2] > 0) base = d.color.cam_mul;
  if (!(base[0] > 0 && base[1] > 0 && base[2] > 0)) return;
  d.params.user_mul[0] = static_cast<float>(base[0] * o.redScale);
  d.params.user_mul[1] = base[1];
  d.params.user_mul[2] = static_cast<float>(base[2] * o.blueScale);
  // The fourth multiplier falls back to green when it is absent. Base 2.0, 1.0, 1.5 with red scale
  // 1.1 gives 2.2, 1.0, 1.5, 1.0.
  d.params.user_mul[3] = base[3] > 0 ? base[3] : base[1];
}

// ---- progress ----

int Progress(void* data, enum LibRaw_progress stage, int iteration, int expected) {
  const auto* cb = static_cast<const Callbacks*>(data);
  if (!cb->progress) return 0;
  int step = 0;
  // The stage is a single-bit value, and step is that bit's position: stage 8 gives 3.
  for (unsigned s = static_cast<unsigned>(stage); s > 1; s >>= 1) ++step;
  double part = expected > 0 ? std::clamp(static_cast<double>(iteration) / expected, 0.0, 1.0) : 0.0;
  // Each step takes a twentieth of the bar, so step 3 half done reports 17. The cap of 99 leaves
  // 100 to Read's final call. A non-zero answer from the program is passed on as 1, which LibRaw
  // takes as a request to stop.
  const int percent = std::clamp(static_cast<int>((step + part) * 100 / 20), 0, 99);
  return cb->progress(percent, cb->user) != 0 ? 1 : 0;
}

// ---- decoding ----

// LibRaw reports damaged data on the standard error stream unless told otherwise; the
// program learns of it from the result (error_count) instead.
void QuietDataError(void*, const char*, const int) {}

// Per channel, the darkest and brightest hundredth become black and full white.
template <class Sample>
void StretchLevels(Sample* samples, size_t count, int channels, int maxValue) {
  for (int c = 0; c < channels; ++c) {
    std::vector<size_t> histogram(static_cast<size_t>(maxValue) + 1, 0);
    for (size_t i = c; i < count; i += channels) ++histogram[samples[i]];
    const size_t pixels = count / channels, cut = pixels / 100;
    int low = 0, high = maxValue;
    // low ends on the first level at which the running count exceeds the cut, so at most a
    // hundredth of the samples lie below it; high mirrors this from the top. A channel whose high
    // does not exceed low is left as it is.
    for (size_t seen = 0; low < maxValue && (seen += histogram[low]) <= cut;) ++low;
    for (size_t seen = 0; high > 0 && (seen += histogram[high]) <= cut;) --high;
    if (high <= low) continue;
    for (size_t i = c; i < count; i += channels) {
      // Samples below low clamp to 0 and samples above high to maxValue. With low 10, high 245 and
      // maxValue 255, 10 becomes 0 and 128 becomes 128.
      const long v = (static_cast<long>(samples[i]) - low) * maxValue / (high - low);
      samples[i] = static_cast<Sample>(std::clamp<long>(v, 0, maxValue));
    }
  }
}

// Make and model are joined by a space, or whichever is present stands alone. strnlen is used
// because either array may lack a terminating zero.
void SetCamera(const Callbacks& cb, const libraw_data_t& d) {
  if (!cb.setParameter) return;
  std::string camera(d.idata.make, strnlen(d.idata.make, sizeof d.idata.make));
  const std::string model(d.idata.model, strnlen(d.idata.model, sizeof d.idata.model));
  if (!camera.empty() && !model.empty()) camera.push_back(' ');
  camera.append(model);
  cb.setParameter("RAW_Camera", camera.c_str(), cb.user);
}

// The raw data must be backed by the file: stubs and truncated files declare sensors of
// millions of pixels with a few kilobytes behind them, which would decode to noise.
bool RawDataPlausible(LibRaw& raw, int64_t fileSize) {
  const auto& s = raw.imgdata.sizes;
  const int64_t offset = raw.get_internal_data_pointer()->unpacker_data.data_offset;
  // The data offset must fall inside the file.
  if (offset < 0 || offset >= fileSize) return false;
  // Example: a 6000 x 4000 sensor (24 million pixels) needs at least 750,000 bytes after the
  // offset.
  const int64_t pixels = int64_t{s.raw_width} * s.raw_height;
  // Even the most lossy raw encodings keep more than a quarter bit per pixel.
  return (fileSize - offset) * 8 * 4 >= pixels;
}

// With paramsOnly, sizes come from the thumbnail information without unpacking it, and anything
// but a bitmap thumbnail is reported as file data. Otherwise the thumbnail is unpacked and kept
// either as a whole JPEG file or as 8-bit RGB pixels; any other kind leaves no data.
void TakePreview(Context& ctx, LibRaw& raw, bool paramsOnly) {
  const auto& t = raw.imgdata.thumbnail;
  if (paramsOnly) {
    ctx.width = t.twidth;
    ctx.height = t.theight;
    ctx.pixelFormat = t.tformat == LIBRAW_THUMBNAIL_BITMAP ? PLX_PIXELS_24RGB : PLX_PIXELS_FILE;
    return;
  }
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return;
  int rc = 0;
  libraw_processed_image_t* image = raw.dcraw_make_mem_thumb(&rc);
  if (!image) return;
  // owned releases the image with LibRaw's own function on every return path.
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(image, LibRaw::dcraw_clear_mem);
  if (image->type == LIBRAW_IMAGE_JPEG) {
    // A complete JPEG file: the program reads it as one.
    ctx.data.assign(image->data, image->data + image->data_size);
    ctx.dataSize = image->data_size;
    ctx.pixelFormat = PLX_PIXELS_FILE;
    ctx.width = image->width;
    ctx.height = image->height;
    ctx.hasData = !ctx.data.empty();
  } else if (image->type == LIBRAW_IMAGE_BITMAP && image->colors == 3 && image->bits == 8) {
    const size_t bytes = size_t{image->width} * image->height * 3;
    // A buffer smaller than width x height x 3 is rejected.
    if (bytes == 0 || bytes > image->data_size) return;
    ctx.data.assign(image->data, image->data + bytes);
    ctx.pixelFormat = PLX_PIXELS_24RGB;
    ctx.width = image->width;
    ctx.height = image->height;
    ctx.hasData = true;
  }
}

// Only 1- or 3-channel bitmaps of 8 or 16 bits are kept. Anything else, or a buffer shorter than
// it claims, leaves no data.
void TakeImage(Context& ctx, const libraw_processed_image_t& image, const Options& o) {
  if (image.type != LIBRAW_IMAGE_BITMAP || (image.colors != 1 && image.colors != 3) ||
      (image.bits != 8 && image.bits != 16))
    return;
  const size_t samples = size_t{image.width} * image.height * image.colors;
  const size_t bytes = samples * (image.bits / 8);
  if (samples == 0 || bytes > image.data_size) return;
  ctx.data.assign(image.data, image.data + bytes);
  if (image.bits == 16) {
    // The byte swap works in place. Sample i occupies exactly bytes 2i and 2i+1, so its value is
    // read before those bytes are overwritten.
    auto* s = reinterpret_cast<uint16_t*>(ctx.data.data());
    if (o.autoAdjust) StretchLevels(s, samples, image.colors, 65535);
    // Sixteen-bit samples travel most significant byte first.
    for (size_t i = 0; i < samples; ++i) {
      const uint16_t v = s[i];
      ctx.data[2 * i] = static_cast<uint8_t>(v >> 8);
      ctx.data[2 * i + 1] = static_cast<uint8_t>(v);
    }
    ctx.pixelFormat = image.colors == 3 ? PLX_PIXELS_48RGB : PLX_PIXELS_16GRAY;
  } else {
    if (o.autoAdjust) StretchLevels(ctx.data.data(), samples, image.colors, 255);
    ctx.pixelFormat = image.colors == 3 ? PLX_PIXELS_24RGB : PLX_PIXELS_8GRAY;
  }
  ctx.width = image.width;
  ctx.height = image.height;
  ctx.hasData = true;
}

void Read(Context& ctx, bool paramsOnly) {
  // Each read starts from a cleared context and a new LibRaw object, so a failed step simply
  // returns and leaves no pixel data.
  ctx.Clear();
  const Options o = ReadOptions(ctx.cb);
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->set_progress_handler(Progress, &ctx.cb);
  raw->set_dataerror_handler(QuietDataError, nullptr);
  ApplyOptions(o, raw->imgdata.params);
  CallbackStream stream(ctx.cb);
  if (!stream.valid() || raw->open_datastream(&stream) != LIBRAW_SUCCESS) return;
  SetCamera(ctx.cb, raw->imgdata);
  const auto& s = raw->imgdata.sizes;
  // Sizes are swapped when the file's flip has bit 4 set, unless a user_flip of 0 keeps LibRaw
  // from turning the image.
  const bool turned = (s.flip & 4) != 0 && raw->imgdata.params.user_flip != 0;
  ctx.originalWidth = turned ? s.height : s.width;
  ctx.originalHeight = turned ? s.width : s.height;
  ctx.hasOriginal = true;

  if (o.preview) {
    TakePreview(ctx, *raw, paramsOnly);
    return;
  }
  if (paramsOnly) {
    // adjust_sizes_info_only gives the output sizes, halved with half size for example, without
    // decoding.
    if (raw->adjust_sizes_info_only() != LIBRAW_SUCCESS) return;
    ctx.width = s.iwidth;
    ctx.height = s.iheight;
    // The format is predicted from the options; the decode itself may still yield a grey image.
    ctx.pixelFormat = o.sixteenBits ? PLX_PIXELS_48RGB : PLX_PIXELS_24RGB;
    return;
  }
  // This runs before unpack, so an implausible file never allocates the sensor it declares.
  if (!RawDataPlausible(*raw, stream.size())) return;
  // Data errors counted by LibRaw fail the read as well.
  if (raw->unpack() != LIBRAW_SUCCESS || raw->error_count() > 0) return;
  // The scales need the multipliers found on opening, and must be set before dcraw_process uses
  // them.
  ApplyChannelScales(o, raw->imgdata);
  if (raw->dcraw_process() != LIBRAW_SUCCESS) return;
  int rc = 0;
  libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
  if (!image) return;
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(image, LibRaw::dcraw_clear_mem);
  TakeImage(ctx, *image, o);
  // The only report of 100, since Progress stops at 99.
  if (ctx.cb.progress) ctx.cb.progress(100, ctx.cb.user);
}

// Only opening is tested: a stream of zero size, or one LibRaw cannot open, is refused. Nothing is
// unpacked.
bool Try(Context& ctx) {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->set_dataerror_handler(QuietDataError, nullptr);
  CallbackStream stream(ctx.cb);
  return stream.valid() && stream.size() > 0 && raw->open_datastream(&stream) == LIBRAW_SUCCESS;
}

}  // namespace

PLX_EXPORT int32_t PLX_UseCDECL(void) { return 1; }

// Only format 0 exists; any other index, or an allocation failure, gives null.
PLX_EXPORT void* PLX_Initialize(int32_t formatIndex) {
  if (formatIndex != 0) return nullptr;
  try {
    auto* ctx = new Context;
    ctx->formatIndex = formatIndex;
    return ctx;
  } catch (...) {
    return nullptr;
  }
}

// Deleting null does nothing, so a null context from PLX_Initialize may be passed here.
PLX_EXPORT void PLX_Finalize(void* context) { delete static_cast<Context*>(context); }

PLX_EXPORT void PLX_SetCallBacks(void* context, PlxProgressFn progress, PlxReadFn read, PlxWriteFn write,
                                 PlxSetPositionFn setPosition, PlxGetPositionFn getPosition, PlxGetSizeFn getSize,
                                 PlxGetParameterFn getParameter, PlxSetParameterFn setParameter, void* user) {
  if (!context) return;
  // Replaces all callbacks at once. They must be set before reading or trying, because with none
  // set the stream is invalid and nothing is read.
  static_cast<Context*>(context)->cb =
      Callbacks{progress, read, write, setPosition, getPosition, getSize, getParameter, setParameter, user};
}

PLX_EXPORT void PLX_ExecuteRead(void* context, int32_t parametersOnly) {
  if (!context) return;
  auto& ctx = *static_cast<Context*>(context);
  try {
    Read(ctx, parametersOnly != 0);
  } catch (...) {
    // LibRaw's own failures and memory exhaustion: no image.
    ctx.Clear();
  }
}

// The capabilities offer reading only; this does nothing.
PLX_EXPORT void PLX_ExecuteWrite(void*) {}

PLX_EXPORT int32_t PLX_ExecuteTry(void* context) {
  if (!context) return 0;
  try {
    return Try(*static_cast<Context*>(context)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// The pointers point into the context and change with the next read. Data and its size are given
// only when a read produced data, and the original sizes once a file has opened.
PLX_EXPORT const void* PLX_GetInfo(void* context, int32_t item) {
  if (!context) return nullptr;
  const auto& ctx = *static_cast<Context*>(context);
  switch (item) {
    case PLX_INFO_WIDTH: return &ctx.width;
    case PLX_INFO_HEIGHT: return &ctx.height;
    case PLX_INFO_PIXEL_FORMAT: return &ctx.pixelFormat;
    case PLX_INFO_DATA: return ctx.hasData ? ctx.data.data() : nullptr;
    case PLX_INFO_DATA_SIZE: return ctx.hasData ? &ctx.dataSize : nullptr;
    case PLX_INFO_ORIGINAL_WIDTH: return ctx.hasOriginal ? &ctx.originalWidth : nullptr;
    case PLX_INFO_ORIGINAL_HEIGHT: return ctx.hasOriginal ? &ctx.originalHeight : nullptr;
    case PLX_INFO_CAPABILITIES: return &ctx.capabilities;
    case PLX_INFO_NAME: return kFormatName;
    case PLX_INFO_EXTENSIONS: return kExtensions;
    case PLX_INFO_METADATA: return &ctx.metadata;
    case PLX_INFO_FORMAT_COUNT: return &ctx.formatCount;
    default: return nullptr;
  }
}

// Does nothing with what it is given.
PLX_EXPORT void PLX_SetInfo(void*, int32_t, const void*) {}

// Does nothing; options are fetched through the getParameter callback during a read.
PLX_EXPORT void PLX_AddParameter(void*, const char*) {}
