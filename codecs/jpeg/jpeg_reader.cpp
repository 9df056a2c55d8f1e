// JPEG reader: libjpeg decodes, this layer picks the output format and scale, keeps the
// markers and turns them into metadata.

#include <algorithm>
#include <cstring>
#include <map>

#include "codecs/io/color.h"
#include "codecs/io/limits.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/metadata/exif.h"
#include "codecs/metadata/iptc.h"

namespace px {

namespace {

// IsXmp compares only the first 24 bytes of this signature. ParseMetadata then takes the XMP
// packet from just after the first zero byte of the payload.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // followed by a zero byte
// The char array holds the 11 letters plus a terminating zero, and JoinIccChunks compares all 12.
// Byte 12 of the payload is then read as the chunk's sequence number and byte 13 as the announced
// chunk count.
constexpr char kIccSignature[] = "ICC_PROFILE";                   // followed by a zero byte

// How rows come out of libjpeg and where they go.
enum class Output { Gray, Rgb, YCbCr, Cmyk, Unsupported };

// The zero byte is part of the five compared bytes. Read uses this test to drop only the first
// such APP0 segment; any later JFIF APP0 segments are kept.
bool IsJfif(const std::vector<uint8_t>& d) { return d.size() >= 5 && std::memcmp(d.data(), "JFIF\0", 5) == 0; }

bool IsXmp(const std::vector<uint8_t>& d) { return d.size() >= 30 && std::memcmp(d.data(), kXmpSignature, 24) == 0; }

// Joins the ICC_PROFILE chunks of the APP2 markers; empty when chunks are missing.
std::vector<uint8_t> JoinIccChunks(const TPxMarkerList& markers) {
  // The map is keyed by sequence number. emplace does not overwrite, so when a sequence number
  // repeats, the first chunk wins. The pointers point into the marker list, which must outlive
  // this function.
  std::map<int, const std::vector<uint8_t>*> chunks;
  // The announced count is taken from the last matching marker, so chunks that disagree on the
  // count leave the last one's value.
  int announced = 0;
  for (const auto& m : markers.Items()) {
    if (m.code != 0xE2 || m.data.size() < 14 || std::memcmp(m.data.data(), kIccSignature, 12) != 0) continue;
    announced = m.data[13];
    chunks.emplace(m.data[12], &m.data);
  }
  // This is a quick refusal. For example, an announced count of 3 with only chunks {1, 2} returns
  // empty.
  if (announced == 0 || static_cast<int>(chunks.size()) < announced) return {};
  std::vector<uint8_t> profile;
  // Only sequences 1..announced are joined, and extra numbers are ignored. With chunks {1, 3, 4}
  // and an announced count of 3, the lookup for 2 fails and the result is empty.
  for (int seq = 1; seq <= announced; ++seq) {
    auto it = chunks.find(seq);
    if (it == chunks.end()) return {};
    // This skips the 14-byte chunk header: 12 signature bytes, the sequence byte and the count
    // byte.
    profile.insert(profile.end(), it->second->begin() + 14, it->second->end());
  }
  return profile;
}

// Offset of the first 0xFF 0xD8 0xFF among the first 150 positions, or -1.
int FindStart(TPxStream& stream) {
  // Two bytes more than the 150 positions, so the test at position 149 can still look at index
  // 151.
  uint8_t head[152];
  // The read advances the stream. Read seeks back to the found offset afterwards.
  const size_t n = stream.Read(head, sizeof head);
  // The condition `i + 2 < n` keeps the three-byte test inside the bytes actually read. A stream
  // shorter than three bytes finds nothing.
  for (size_t i = 0; i < 150 && i + 2 < n; ++i)
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return static_cast<int>(i);
  return -1;
}

void ParseMetadata(TIOParamsVals& params, TPxBitmap& bitmap, bool decoded, bool wantThumbnail) {
  const auto& markers = params.JPEG_Markers.Items();
  for (const auto& m : markers) {
    // A later APP13 is tried only while the earlier ones fail to parse.
    if (m.code == 0xED && ParseIptc(m.data, params.IPTC_Info)) break;
  }
  for (const auto& m : markers) {
    if (m.code != 0xE1 || !IsExifApp1(m.data)) continue;
    if (ReadExifApp1(m.data, params, wantThumbnail)) {
      // EXIF resolution replaces the DPI values only when both are 1.
      if (params.DpiX == 1 && params.DpiY == 1) {
        // In EXIF, a unit of 3 means per centimetre. For example, 118 per cm times 2.54 gives
        // 299.72, which becomes 299. The clamp keeps the cast to int within range.
        const double f = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
        params.DpiX = static_cast<int>(std::clamp(params.EXIF_XResolution * f, 0.0, 1e6));
        params.DpiY = static_cast<int>(std::clamp(params.EXIF_YResolution * f, 0.0, 1e6));
      }
      const bool adjust = params.JPEG_EnableAdjustOrientation || params.EnableAdjustOrientation;
      if (adjust && decoded && ApplyExifOrientation(bitmap, params.EXIF_Orientation)) {
        // The pixels are upright now; a later save must not have them turned again.
        params.EXIF_Orientation = 1;
        params.Width = bitmap.Width();
        params.Height = bitmap.Height();
      }
    }
    // Only the first APP1 segment with an EXIF signature is considered, whether or not it reads.
    break;
  }
  for (const auto& m : markers) {
    if (m.code != 0xE1 || !IsXmp(m.data)) continue;
    const auto zero = std::find(m.data.begin(), m.data.end(), uint8_t{0});
    // If the payload has no zero byte, XMP_Info keeps its previous value.
    if (zero != m.data.end()) params.XMP_Info.assign(zero + 1, m.data.end());
    break;
  }
}

// Returns the number of rows decoded and reports failures through progress. Every break out of the
// do/while still reaches the marker, ICC and metadata steps below.
int Read(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress,
         const TPxJpegReadOptions& options, bool wantThumbnail) {
  // Reset here so that counts from an earlier read do not remain.
  params.JPEG_WarningTot = 0;
  params.JPEG_WarningCode = 0;
  const int64_t from = stream.Position();
  const int skip = FindStart(stream);
  if (skip < 0) {
    progress.Fail("no JPEG data found");
    return 0;
  }
  // FindStart consumed bytes, so the decoder must restart exactly at the SOI marker. With three
  // junk bytes in front, skip is 3.
  stream.Seek(from + skip);

  TPxJpegDecoder dec;
  jpeg_decompress_struct& info = dec.Info();
  dec.LimitMemory(TPxBitmap::AllocationLimit());
  int rows = 0;
  bool decoded = false;
  // An empty decoder error is reported as "Corrupted".
  auto fail = [&](const std::string& why) { progress.Fail(why.empty() ? "Corrupted" : why); };

  do {
    if (options.tables && options.tables != &stream && !dec.ReadTables(*options.tables)) {
      fail(dec.Error());
      break;
    }
    if (!dec.KeepMarkers()) {
      fail(dec.Error());
      break;
    }
    const bool headerRead = dec.ReadHeader(stream);
    // This is checked before headerRead so that empty input gets its own message rather than the
    // decoder's.
    if (dec.InputWasEmpty()) {
      fail("the JPEG data is empty");
      break;
    }
    if (!headerRead) {
      fail(dec.Error());
      break;
    }
    if (progress.Aborting()) break;

    params.BitsPerSample = 8;
    Output out = Output::Unsupported;
    // The JPEG_ColorSpace codes are 0 RGB, 1 gray, 2 YCbCr, 3 CMYK and 4 YCCK, the same numbers
    // the writer maps back. libjpeg converts YCbCr to RGB output and YCCK to CMYK output.
    switch (info.jpeg_color_space) {
      case JCS_GRAYSCALE: params.JPEG_ColorSpace = 1; params.SamplesPerPixel = 1; out = Output::Gray; break;
      case JCS_RGB: params.JPEG_ColorSpace = 0; params.SamplesPerPixel = 3; out = Output::Rgb; break;
      case JCS_YCbCr: params.JPEG_ColorSpace = 2; params.SamplesPerPixel = 3; out = Output::Rgb; break;
      case JCS_CMYK: params.JPEG_ColorSpace = 3; params.SamplesPerPixel = 4; out = Output::Cmyk; break;
      case JCS_YCCK: params.JPEG_ColorSpace = 4; params.SamplesPerPixel = 4; out = Output::Cmyk; break;
      default: break;
    }
    if (options.rawYCbCr && info.jpeg_color_space == JCS_YCbCr) out = Output::YCbCr;
    // Values outside 0..2 leave libjpeg's default method.
    if (params.JPEG_DCTMethod >= 0 && params.JPEG_DCTMethod <= 2)
      info.dct_method = static_cast<J_DCT_METHOD>(params.JPEG_DCTMethod);

    // Density unit 0 is copied as if it were dots per inch. Unit 2 (per cm) is scaled, so 28
    // becomes 71. Any other unit leaves the DPI values untouched.
    if (info.density_unit == 0 || info.density_unit == 1) {
      params.DpiX = info.X_density;
      params.DpiY = info.Y_density;
    } else if (info.density_unit == 2) {
      params.DpiX = static_cast<int>(info.X_density * 2.54);
      params.DpiY = static_cast<int>(info.Y_density * 2.54);
    }
    params.JPEG_Progressive = info.progressive_mode != 0;
    const int fullW = static_cast<int>(info.image_width), fullH = static_cast<int>(info.image_height);
    params.OriginalWidth = fullW;
    params.OriginalHeight = fullH;
    // JPEG_Scale 0 picks the divisor from the wanted size still held in params.Width and
    // params.Height.
    const int divisor = JpegScaleDivisor(params.JPEG_Scale, fullW, fullH, params.Width, params.Height);
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(divisor);
    params.JPEG_Scale_Used = divisor;

    if (paramsOnly) {
      // A parameters-only read reports the full size, not the scaled one.
      params.Width = fullW;
      params.Height = fullH;
      break;
    }
    if (out == Output::Unsupported) {
      fail("unsupported JPEG colour space");
      break;
    }

    // Only gray and CMYK output get a native format. Everything else is decoded into px24RGB.
    const bool native = params.IsNativePixelFormat;
    TPxPixelFormat format = px24RGB;
    if (native && out == Output::Gray) format = px8g;
    if (native && out == Output::Cmyk) format = pxCMYK;
    // CMYK meant for px24RGB is decoded into a side buffer of 4 bytes per pixel and converted row
    // by row.
    const bool cmykToRgb = out == Output::Cmyk && format == px24RGB;
    switch (out) {
      case Output::Gray: info.out_color_space = format == px8g ? JCS_GRAYSCALE : JCS_EXT_BGR; break;
      case Output::Rgb: info.out_color_space = JCS_EXT_BGR; break;
      case Output::YCbCr: info.out_color_space = JCS_YCbCr; break;
      case Output::Cmyk: info.out_color_space = JCS_CMYK; break;
      case Output::Unsupported: break;
    }
    // The call applies scale_denom. Running it through Call turns a libjpeg error into false.
    if (!dec.Call([&] { jpeg_calc_output_dimensions(&info); })) {
      fail(dec.Error());
      break;
    }
    const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
    // The product is computed in 64 bits, so even 65535 × 65535 × 4 cannot overflow.
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * (format == pxCMYK ? 4 : format == px8g ? 1 : 3);
    params.Width = w;  // the size a refusal is about
    params.Height = h;
    // The size is checked against the bytes left in the stream before anything is allocated, so a
    // small file declaring a huge frame is refused.
    if (!PlausibleAllocation(bytes, stream.Remaining(), 4096)) {
      fail("JPEG size is larger than the file can hold");
      break;
    }
    if (!dec.Start()) {
      fail(dec.Error());
      break;
    }
    params.Width = w;
    params.Height = h;
    if (!bitmap.Allocate(w, h, format)) {
      fail("JPEG image too large (" + std::to_string(w) + " x " + std::to_string(h) + ")");
      break;
    }
    decoded = true;

    // A negative rowLimit means all rows; otherwise it is capped at h. For example, a rowLimit of
    // 100 with h = 60 gives 60.
    const int limit = options.rowLimit < 0 ? h : std::min(options.rowLimit, h);
    constexpr int kBatch = 16;
    // The buffer stays empty unless converting, in which case rows are decoded straight into the
    // bitmap's scanlines otherwise.
    std::vector<uint8_t> buffer(cmykToRgb ? static_cast<size_t>(w) * 4 * kBatch : 0);
    while (rows < limit) {
      uint8_t* ptrs[kBatch];
      const int n = std::min(kBatch, limit - rows);
      for (int i = 0; i < n; ++i)
        ptrs[i] = cmykToRgb ? buffer.data() + static_cast<size_t>(w) * 4 * static_cast<size_t>(i) : bitmap.Scanline(rows + i);
      // A negative count means an error and 0 means no more data. In both cases the loop ends
      // short of limit.
      const int got = dec.ReadRows(ptrs, n);
      if (got < 0) {
        fail(dec.Error());
        break;
      }
      if (got == 0) break;
      if (cmykToRgb) {
        for (int i = 0; i < got; ++i) {
          uint8_t* src = ptrs[i];
          uint8_t* dst = bitmap.Scanline(rows + i);
          // With invertCmyk, the samples are flipped first, so the 255 - src below yields the
          // stored value itself as ink.
          if (options.invertCmyk)
            for (int x = 0; x < 4 * w; ++x) src[x] = static_cast<uint8_t>(255 - src[x]);
          // Adobe CMYK stores 255 for no ink.
          for (int x = 0; x < w; ++x)
            CmykInkToBgr(255 - src[4 * x], 255 - src[4 * x + 1], 255 - src[4 * x + 2], 255 - src[4 * x + 3], dst + 3 * x);
        }
      }
      // Progress is measured against h, not limit.
      rows += got;
      progress.ReportPart(rows, h);
      if (progress.Aborting()) break;
    }
    // A complete loop can still hit data that libjpeg marked as ending early. That is reported
    // unless the caller aborted.
    if (rows < limit) fail("the JPEG data ends before the last row");
    else if (dec.EndedEarly() && !progress.Aborting())
      fail(dec.EndedAtRow() > 0 ? "the JPEG data ends early: rows from " + std::to_string(dec.EndedAtRow()) + " on are missing"
                                : "the JPEG data ends early: the image is incomplete");
  } while (false);

  // Markers, in file order; the JFIF header is the writer's own.
  params.JPEG_Markers.Clear();
  // Only the first JFIF APP0 is skipped.
  bool jfifSkipped = false;
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    // The data is copied because the marker list belongs to the decoder.
    std::vector<uint8_t> data(m->data, m->data + m->data_length);
    if (m->marker == JPEG_APP0 && !jfifSkipped && IsJfif(data)) {
      jfifSkipped = true;
      continue;
    }
    params.JPEG_Markers.Add(static_cast<uint8_t>(m->marker), std::move(data));
  }
  // Only a complete profile replaces InputICC; otherwise InputICC keeps whatever it held.
  if (options.readIcc) {
    std::vector<uint8_t> icc = JoinIccChunks(params.JPEG_Markers);
    if (!icc.empty()) {
      params.InputICC.data = std::move(icc);
      params.InputICC.applied = false;
    }
  }
  // Finish runs only after an image was started and not aborted.
  if (!progress.Aborting() && !paramsOnly && decoded) dec.Finish();  // its errors do not matter any more
  if (dec.Warnings() > 0) {
    params.JPEG_WarningTot = dec.Warnings();
    params.JPEG_WarningCode = dec.LastMessageCode();
  }
  // Orientation is applied only when at least one row was decoded.
  if (options.parseMetadata) ParseMetadata(params, bitmap, decoded && rows > 0, wantThumbnail);
  return rows;
}

}  // namespace

// Scales 1..4 map to divisors 1, 2, 4 and 8. For scale 0, the largest divisor that still meets the
// wanted size is chosen: 4000×3000 wanting 800×600 fails at 8 (500 wide) and takes 4 (1000×750).
int JpegScaleDivisor(int scale, int imageWidth, int imageHeight, int wantWidth, int wantHeight) {
  switch (scale) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 0:
      if (wantWidth > 0 && wantHeight > 0)
        for (int d : {8, 4, 2})
          if (imageWidth / d >= wantWidth && imageHeight / d >= wantHeight) return d;
      return 1;
    default: return 1;
  }
}

int ReadJpegStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress, const TPxJpegReadOptions& options) {
  const bool thumbnail = params.JPEG_GetExifThumbnail || params.GetThumbnail;
  if (thumbnail && !paramsOnly) {
    // The embedded EXIF thumbnail, when there is one, instead of the image.
    const int64_t start = stream.Position();
    const int wantW = params.Width, wantH = params.Height;
    const bool exifSwitch = params.JPEG_GetExifThumbnail, generalSwitch = params.GetThumbnail;
    params.EXIF_Bitmap.reset();
    // Both switches are restored right after the probe.
    params.JPEG_GetExifThumbnail = params.GetThumbnail = false;
    TPxJpegReadOptions probe = options;
    probe.readIcc = false;
    probe.parseMetadata = true;
    TPxBitmap unused;
    // A parameters-only pass with wantThumbnail set lets ReadExifApp1 fill EXIF_Bitmap. ICC
    // joining is skipped for it.
    Read(stream, unused, params, true, progress, probe, true);
    // Rewinds so the full read starts where the probe did.
    stream.Seek(start);
    params.JPEG_GetExifThumbnail = exifSwitch;
    params.GetThumbnail = generalSwitch;
    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
      bitmap = *params.EXIF_Bitmap;
      return 0;
    }
    // The probe overwrote Width and Height with the full size. They are restored so that scale 0
    // in the full read again sees the wanted size.
    params.Width = params.OriginalWidth = wantW;
    params.Height = params.OriginalHeight = wantH;
  }
  return Read(stream, bitmap, params, paramsOnly, progress, options, !paramsOnly);
}

}  // namespace px
