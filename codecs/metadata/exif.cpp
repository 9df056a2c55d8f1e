// EXIF tag blocks <-> the EXIF_ fields. One table says which tag of which directory
// feeds which field and how its value is stored; reading and building both walk it.

#include "codecs/metadata/exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "codecs/io/byte_reader.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/text.h"
#include "codecs/jpeg/jpeg_memory.h"

namespace px {

namespace {

using P = TIOParamsVals;
using Dir = TPxExifDirectory;

// TIFF field types by their numeric codes in the file.
enum TiffType : uint16_t {
  tByte = 1, tAscii = 2, tShort = 3, tLong = 4, tRational = 5, tSByte = 6, tUndefined = 7,
  tSShort = 8, tSLong = 9, tSRational = 10, tFloat = 11, tDouble = 12, tIfd = 13,
};

// Gives the byte size of one value of each type, indexed by type code. Example: tRational (5) is 8
// bytes. Unknown types give 0, and Read drops such entries.
int TypeSize(uint16_t type) {
  static constexpr int kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

// Pointer tags in IFD0 that lead to the Exif and GPS directories, and the two Exif tags whose
// values need special handling.
constexpr uint16_t kExifPointer = 34665, kGpsPointer = 34853;
constexpr uint16_t kMakerNote = 0x927C, kUserComment = 0x9286;

// How a field's value is stored in its tag.
enum class Kind {
  Text,        // ASCII
  Int,         // SHORT (or LONG/BYTE when reading)
  IntLong,     // LONG
  IntByte,     // BYTE
  IntUndef,    // UNDEFINED, one byte
  Real,        // RATIONAL
  SReal,       // SRATIONAL
  Triple,      // three RATIONALs (degrees, minutes, seconds; hours, minutes, seconds)
  Version,     // UNDEFINED, four characters ("0230")
  GpsVersion,  // four BYTEs, kept as "2.2.0.0"
  XpText,      // BYTEs holding UTF-16LE text
  UserComment, // UNDEFINED: 8-byte character code, then the text
  MakerNote,   // UNDEFINED, kept as bytes in EXIF_Tags
};

// One table row. Only the member pointer that matches `kind` is set. The defaults decide when
// Build leaves the tag out.
struct Field {
  Dir dir;
  uint16_t tag;
  Kind kind;
  std::string P::*text = nullptr;
  int P::*integer = nullptr;
  double P::*real = nullptr;
  double P::*triple[3] = {nullptr, nullptr, nullptr};
  std::u16string P::*wide = nullptr;
  int intDefault = 0;
  double realDefault = 0.0;
};

// Helpers that build rows. Each fills only the pointer its kind reads.
Field T(Dir d, uint16_t tag, std::string P::*m, Kind k = Kind::Text) {
  Field f{d, tag, k};
  f.text = m;
  return f;
}
Field I(Dir d, uint16_t tag, int P::*m, int def = 0, Kind k = Kind::Int) {
  Field f{d, tag, k};
  f.integer = m;
  f.intDefault = def;
  return f;
}
Field R(Dir d, uint16_t tag, double P::*m, double def = 0.0, Kind k = Kind::Real) {
  Field f{d, tag, k};
  f.real = m;
  f.realDefault = def;
  return f;
}
Field R3(Dir d, uint16_t tag, double P::*a, double P::*b, double P::*c) {
  Field f{d, tag, Kind::Triple};
  f.triple[0] = a;
  f.triple[1] = b;
  f.triple[2] = c;
  return f;
}
// XP text tags always belong to IFD0.
Field W(uint16_t tag, std::u16string P::*m) {
  Field f{Dir::Image, tag, Kind::XpText};
  f.wide = m;
  return f;
}

// The table is built once, on first use. Row order does not matter, since Entries sorts its output
// by tag and reading searches the whole table.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      // IFD0
      T(Dir::Image, 270, &P::EXIF_ImageDescription),
      T(Dir::Image, 271, &P::EXIF_Make),
      T(Dir::Image, 272, &P::EXIF_Model),
      I(Dir::Image, 274, &P::EXIF_Orientation),
      R(Dir::Image, 282, &P::EXIF_XResolution),
      R(Dir::Image, 283, &P::EXIF_YResolution),
      I(Dir::Image, 296, &P::EXIF_ResolutionUnit),
      T(Dir::Image, 305, &P::EXIF_Software),
      T(Dir::Image, 306, &P::EXIF_DateTime),
      T(Dir::Image, 315, &P::EXIF_Artist),
      T(Dir::Image, 33432, &P::EXIF_Copyright),
      I(Dir::Image, 0x4746, &P::EXIF_XPRating, -1),
      W(0x9C9B, &P::EXIF_XPTitle),
      W(0x9C9C, &P::EXIF_XPComment),
      W(0x9C9D, &P::EXIF_XPAuthor),
      W(0x9C9E, &P::EXIF_XPKeywords),
      W(0x9C9F, &P::EXIF_XPSubject),
      // EXIF directory
      R(Dir::Exif, 0x829A, &P::EXIF_ExposureTime),
      R(Dir::Exif, 0x829D, &P::EXIF_FNumber),
      I(Dir::Exif, 0x8822, &P::EXIF_ExposureProgram),
      T(Dir::Exif, 0x9000, &P::EXIF_ExifVersion, Kind::Version),
      T(Dir::Exif, 0x9003, &P::EXIF_DateTimeOriginal),
      T(Dir::Exif, 0x9004, &P::EXIF_DateTimeDigitized),
      R(Dir::Exif, 0x9102, &P::EXIF_CompressedBitsPerPixel),
      R(Dir::Exif, 0x9201, &P::EXIF_ShutterSpeedValue, 0.0, Kind::SReal),
      R(Dir::Exif, 0x9202, &P::EXIF_ApertureValue),
      R(Dir::Exif, 0x9203, &P::EXIF_BrightnessValue, 0.0, Kind::SReal),
      R(Dir::Exif, 0x9204, &P::EXIF_ExposureBiasValue, 0.0, Kind::SReal),
      R(Dir::Exif, 0x9205, &P::EXIF_MaxApertureValue),
      R(Dir::Exif, 0x9206, &P::EXIF_SubjectDistance),
      I(Dir::Exif, 0x9207, &P::EXIF_MeteringMode),
      I(Dir::Exif, 0x9208, &P::EXIF_LightSource),
      I(Dir::Exif, 0x9209, &P::EXIF_Flash),
      R(Dir::Exif, 0x920A, &P::EXIF_FocalLength),
      Field{Dir::Exif, kMakerNote, Kind::MakerNote},
      T(Dir::Exif, kUserComment, &P::EXIF_UserComment, Kind::UserComment),
      T(Dir::Exif, 0x9290, &P::EXIF_SubsecTime),
      T(Dir::Exif, 0x9291, &P::EXIF_SubsecTimeOriginal),
      T(Dir::Exif, 0x9292, &P::EXIF_SubsecTimeDigitized),
      T(Dir::Exif, 0xA000, &P::EXIF_FlashPixVersion, Kind::Version),
      I(Dir::Exif, 0xA001, &P::EXIF_ColorSpace),
      I(Dir::Exif, 0xA002, &P::EXIF_ExifImageWidth, 0, Kind::IntLong),
      I(Dir::Exif, 0xA003, &P::EXIF_ExifImageHeight, 0, Kind::IntLong),
      T(Dir::Exif, 0xA004, &P::EXIF_RelatedSoundFile),
      R(Dir::Exif, 0xA20E, &P::EXIF_FocalPlaneXResolution),
      R(Dir::Exif, 0xA20F, &P::EXIF_FocalPlaneYResolution),
      I(Dir::Exif, 0xA210, &P::EXIF_FocalPlaneResolutionUnit),
      R(Dir::Exif, 0xA215, &P::EXIF_ExposureIndex),
      I(Dir::Exif, 0xA217, &P::EXIF_SensingMethod),
      I(Dir::Exif, 0xA300, &P::EXIF_FileSource, 0, Kind::IntUndef),
      I(Dir::Exif, 0xA301, &P::EXIF_SceneType, 0, Kind::IntUndef),
      I(Dir::Exif, 0xA402, &P::EXIF_ExposureMode, -1),
      I(Dir::Exif, 0xA403, &P::EXIF_WhiteBalance, -1),
      R(Dir::Exif, 0xA404, &P::EXIF_DigitalZoomRatio, -1.0),
      I(Dir::Exif, 0xA405, &P::EXIF_FocalLengthIn35mmFilm, -1),
      I(Dir::Exif, 0xA406, &P::EXIF_SceneCaptureType, -1),
      I(Dir::Exif, 0xA407, &P::EXIF_GainControl, -1),
      I(Dir::Exif, 0xA408, &P::EXIF_Contrast, -1),
      I(Dir::Exif, 0xA409, &P::EXIF_Saturation, -1),
      I(Dir::Exif, 0xA40A, &P::EXIF_Sharpness, -1),
      I(Dir::Exif, 0xA40C, &P::EXIF_SubjectDistanceRange, -1),
      T(Dir::Exif, 0xA420, &P::EXIF_ImageUniqueID),
      // GPS directory
      T(Dir::Gps, 0, &P::EXIF_GPSVersionID, Kind::GpsVersion),
      T(Dir::Gps, 1, &P::EXIF_GPSLatitudeRef),
      R3(Dir::Gps, 2, &P::EXIF_GPSLatitudeDegrees, &P::EXIF_GPSLatitudeMinutes, &P::EXIF_GPSLatitudeSeconds),
      T(Dir::Gps, 3, &P::EXIF_GPSLongitudeRef),
      R3(Dir::Gps, 4, &P::EXIF_GPSLongitudeDegrees, &P::EXIF_GPSLongitudeMinutes, &P::EXIF_GPSLongitudeSeconds),
      I(Dir::Gps, 5, &P::EXIF_GPSAltitudeRef, 0, Kind::IntByte),
      R(Dir::Gps, 6, &P::EXIF_GPSAltitude),
      R3(Dir::Gps, 7, &P::EXIF_GPSTimeStampHour, &P::EXIF_GPSTimeStampMinute, &P::EXIF_GPSTimeStampSecond),
      T(Dir::Gps, 8, &P::EXIF_GPSSatellites),
      T(Dir::Gps, 9, &P::EXIF_GPSStatus),
      T(Dir::Gps, 10, &P::EXIF_GPSMeasureMode),
      R(Dir::Gps, 11, &P::EXIF_GPSDOP),
      T(Dir::Gps, 12, &P::EXIF_GPSSpeedRef),
      R(Dir::Gps, 13, &P::EXIF_GPSSpeed),
      T(Dir::Gps, 14, &P::EXIF_GPSTrackRef),
      R(Dir::Gps, 15, &P::EXIF_GPSTrack),
      T(Dir::Gps, 16, &P::EXIF_GPSImgDirectionRef),
      R(Dir::Gps, 17, &P::EXIF_GPSImgDirection),
      T(Dir::Gps, 18, &P::EXIF_GPSMapDatum),
      T(Dir::Gps, 19, &P::EXIF_GPSDestLatitudeRef),
      R3(Dir::Gps, 20, &P::EXIF_GPSDestLatitudeDegrees, &P::EXIF_GPSDestLatitudeMinutes,
         &P::EXIF_GPSDestLatitudeSeconds),
      T(Dir::Gps, 21, &P::EXIF_GPSDestLongitudeRef),
      R3(Dir::Gps, 22, &P::EXIF_GPSDestLongitudeDegrees, &P::EXIF_GPSDestLongitudeMinutes,
         &P::EXIF_GPSDestLongitudeSeconds),
      T(Dir::Gps, 23, &P::EXIF_GPSDestBearingRef),
      R(Dir::Gps, 24, &P::EXIF_GPSDestBearing),
      T(Dir::Gps, 25, &P::EXIF_GPSDestDistanceRef),
      R(Dir::Gps, 26, &P::EXIF_GPSDestDistance),
      T(Dir::Gps, 29, &P::EXIF_GPSDateStamp),
  };
  return fields;
}

// ---- reading ----

struct Entry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  // Holds raw bytes in file byte order. Number converts them on demand.
  std::vector<uint8_t> data;  // count * type size bytes, file byte order
};

// 16 MiB. Entries whose values would be larger are dropped while reading.
constexpr uint32_t kMaxValueBytes = 1u << 24;

// Reads one directory through the view's stream. Every offset is taken relative to v_.base.
class DirectoryReader {
 public:
  explicit DirectoryReader(const TPxTiffView& v) : v_(v), in_(v.stream) {}

  uint16_t U16(const uint8_t* p) const { return v_.bigEndian ? LoadU16BE(p) : LoadU16LE(p); }
  uint32_t U32(const uint8_t* p) const { return v_.bigEndian ? LoadU32BE(p) : LoadU32LE(p); }

  // Reads the entries of the directory at offset; throws TPxDataError when it is not there.
  std::vector<Entry> Read(uint32_t offset, uint32_t* next = nullptr) {
    // A directory starts with a 16-bit entry count, followed by 12 bytes per entry and a 4-byte
    // offset to the next directory.
    in_.seek(static_cast<uint64_t>(v_.base) + offset);
    const uint16_t n = in_.u16(v_.bigEndian);
    in_.need(uint64_t{n} * 12);
    std::vector<uint8_t> raw = in_.bytes(uint64_t{n} * 12);
    // `next` becomes 0 when fewer than 4 bytes remain, which also ends the thumbnail search.
    if (next) *next = in_.remaining() >= 4 ? in_.u32(v_.bigEndian) : 0;
    std::vector<Entry> entries;
    entries.reserve(n);
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* e = raw.data() + 12 * i;
      Entry en;
      en.tag = U16(e);
      en.type = U16(e + 2);
      en.count = U32(e + 4);
      const int size = TypeSize(en.type);
      // Entries of an unknown type are skipped.
      if (size == 0) continue;
      const uint64_t bytes = uint64_t{en.count} * static_cast<uint64_t>(size);
      if (bytes > kMaxValueBytes) continue;
      // Values of 4 bytes or fewer sit in the entry itself, left-aligned.
      if (bytes <= 4) {
        en.data.assign(e + 8, e + 8 + bytes);
      } else {
        // Larger values are reached through a 32-bit offset, again relative to the base.
        const uint64_t at = static_cast<uint64_t>(v_.base) + U32(e + 8);
        if (at + bytes > static_cast<uint64_t>(in_.size())) continue;  // a damaged entry is skipped
        in_.seek(at);
        // The entry bytes were already copied into `raw`, so seeking away here does not disturb
        // the loop.
        en.data = in_.bytes(bytes);
      }
      entries.push_back(std::move(en));
    }
    return entries;
  }

  // The i-th value as a number (integers, rationals as num/den, floats).
  double Number(const Entry& e, uint32_t i) const {
    const int size = TypeSize(e.type);
    // Indices past the count, or past the bytes held, read as 0.
    if (i >= e.count || static_cast<size_t>(size) * (i + 1) > e.data.size()) return 0.0;
    const uint8_t* p = e.data.data() + static_cast<size_t>(size) * i;
    switch (e.type) {
      // ASCII and UNDEFINED bytes count as plain unsigned numbers.
      case tByte: case tUndefined: case tAscii: return p[0];
      case tSByte: return static_cast<int8_t>(p[0]);
      case tShort: return U16(p);
      case tSShort: return static_cast<int16_t>(U16(p));
      case tLong: case tIfd: return U32(p);
      case tSLong: return static_cast<int32_t>(U32(p));
      case tRational: {
        // A zero denominator yields 0 instead of a division by zero.
        const uint32_t d = U32(p + 4);
        return d ? static_cast<double>(U32(p)) / d : 0.0;
      }
      case tSRational: {
        const int32_t d = static_cast<int32_t>(U32(p + 4));
        return d ? static_cast<double>(static_cast<int32_t>(U32(p))) / d : 0.0;
      }
      case tFloat: {
        const uint32_t bits = U32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return std::isfinite(f) ? f : 0.0;
      }
      case tDouble: {
        // Builds the 64-bit pattern from two 32-bit halves in file order; for little-endian files
        // the low half comes first.
        const uint64_t bits = v_.bigEndian ? (uint64_t{U32(p)} << 32 | U32(p + 4)) : (uint64_t{U32(p + 4)} << 32 | U32(p));
        double d;
        std::memcpy(&d, &bits, 8);
        return std::isfinite(d) ? d : 0.0;
      }
    }
    return 0.0;
  }

  bool BigEndian() const { return v_.bigEndian; }

 private:
  const TPxTiffView& v_;
  TPxReader in_;
};

// Stops at the first NUL. Without one, all bytes are used.
std::string TextUpToNul(const std::vector<uint8_t>& d) {
  const auto end = std::find(d.begin(), d.end(), uint8_t{0});
  return std::string(d.begin(), end);
}

// Offsets and lengths from any numeric entry; out-of-range values point nowhere.
uint32_t ToU32(double v) { return v >= 0 && v <= 4294967295.0 ? static_cast<uint32_t>(v) : 0xFFFFFFFFu; }

// NaN fails the range test and yields 0, as do values outside int. Other values are truncated
// toward zero.
int ToInt(double v) {
  if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
  return static_cast<int>(v);
}

// Writes one entry into the field its row names. Numeric kinds with a count of 0 leave the field
// unchanged.
void Apply(const Field& f, const Entry& e, const DirectoryReader& r, P& p) {
  switch (f.kind) {
    case Kind::Text:
      p.*f.text = TextUpToNul(e.data);
      break;
    case Kind::Int: case Kind::IntLong: case Kind::IntByte: case Kind::IntUndef:
      if (e.count) p.*f.integer = ToInt(r.Number(e, 0));
      break;
    case Kind::Real: case Kind::SReal:
      if (e.count) p.*f.real = r.Number(e, 0);
      break;
    case Kind::Triple:
      // Fills up to three parts. Parts missing from a short entry keep their previous value.
      for (uint32_t i = 0; i < 3 && i < e.count; ++i) p.*f.triple[i] = r.Number(e, i);
      break;
    case Kind::Version:
      // Keeps at most the first 4 bytes, such as "0230".
      p.*f.text = std::string(e.data.begin(), e.data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(4, e.data.size())));
      break;
    case Kind::GpsVersion: {
      std::string s;
      for (uint32_t i = 0; i < e.count && i < 4; ++i) s += (i ? "." : "") + std::to_string(static_cast<int>(r.Number(e, i)));
      p.*f.text = s;
      break;
    }
    case Kind::XpText: {
      std::u16string s;
      for (size_t i = 0; i + 1 < e.data.size(); i += 2) {
        // XP text is read as little-endian UTF-16 whatever the file's byte order, and stops at a
        // NUL character.
        const char16_t c = static_cast<char16_t>(e.data[i] | e.data[i + 1] << 8);
        if (!c) break;
        s += c;
      }
      p.*f.wide = s;
      break;
    }
    case Kind::UserComment: {
      // A comment shorter than its 8-byte code is ignored entirely.
      if (e.data.size() < 8) break;
      std::string code(e.data.begin(), e.data.begin() + 8);
      // The code is cut at its first NUL and trimmed. It is kept so Build can write the same code
      // back.
      code = std::string(Trim(code.substr(0, code.find('\0'))));
      p.EXIF_UserCommentCode = code;
      std::string text;
      // UNICODE comments are UTF-16 in the file's byte order and are converted to UTF-8.
      if (EqualsNoCase(code, "UNICODE")) {
        std::u16string w;
        for (size_t i = 8; i + 1 < e.data.size(); i += 2) {
          const char16_t c = static_cast<char16_t>(r.BigEndian() ? (e.data[i] << 8 | e.data[i + 1])
                                                                 : (e.data[i] | e.data[i + 1] << 8));
          if (!c) break;
          w += c;
        }
        text = Utf16ToUtf8(w);
      } else {
        // Other codes take the bytes as they are, up to a NUL, without trailing spaces.
        text.assign(e.data.begin() + 8, e.data.end());
        text = text.substr(0, text.find('\0'));
        while (!text.empty() && text.back() == ' ') text.pop_back();
      }
      p.EXIF_UserComment = text;
      break;
    }
    case Kind::MakerNote:
      p.EXIF_Tags = e.data;
      break;
  }
}

// Matches each entry against every table row of the same directory. When a tag appears twice, the
// later entry wins.
void ApplyDirectory(const std::vector<Entry>& entries, Dir kind, const DirectoryReader& r, P& p) {
  for (const Entry& e : entries)
    for (const Field& f : Fields())
      if (f.dir == kind && f.tag == e.tag) Apply(f, e, r, p);
}

// Returns the first entry with the tag, or null.
const Entry* FindEntry(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Fails only when the directory itself cannot be read. Sub-directories are followed only from
// IFD0, so nesting stops at one level, and their failures are ignored.
bool ReadDirectoryImpl(const TPxTiffView& view, uint32_t offset, Dir kind, P& p, uint32_t* next) {
  DirectoryReader r(view);
  std::vector<Entry> entries;
  try {
    entries = r.Read(offset, next);
  } catch (const TPxDataError&) {
    return false;
  }
  ApplyDirectory(entries, kind, r, p);
  if (kind == Dir::Image) {
    // Sub-directories are optional: a broken one leaves the rest read.
    if (const Entry* e = FindEntry(entries, kExifPointer); e && e->count)
      ReadDirectoryImpl(view, ToU32(r.Number(*e, 0)), Dir::Exif, p, nullptr);
    if (const Entry* e = FindEntry(entries, kGpsPointer); e && e->count)
      ReadDirectoryImpl(view, ToU32(r.Number(*e, 0)), Dir::Gps, p, nullptr);
  }
  return true;
}

// Decodes the JPEG thumbnail that the directory at `offset` points at.
bool ReadThumbnail(const TPxTiffView& view, std::span<const uint8_t> tiff, uint32_t offset, P& p) {
  DirectoryReader r(view);
  std::vector<Entry> entries;
  try {
    entries = r.Read(offset);
  } catch (const TPxDataError&) {
    return false;
  }
  const Entry* at = FindEntry(entries, 513);
  const Entry* len = FindEntry(entries, 514);
  if (!at || !len) {
    // Some writers point at the JPEG data as a single strip.
    const Entry* compression = FindEntry(entries, 259);
    if (!compression || r.Number(*compression, 0) != 6) return false;
    at = FindEntry(entries, 273);
    len = FindEntry(entries, 279);
    if (!at || !len) return false;
  }
  // Offsets are taken relative to the start of `tiff`. This matches the view, because ReadExifTiff
  // builds it with base 0.
  const uint64_t start = ToU32(r.Number(*at, 0));
  const uint64_t size = ToU32(r.Number(*len, 0));
  // An empty or out-of-range start gives no thumbnail. A length running past the end is cut to
  // what remains.
  if (size == 0 || start >= tiff.size()) return false;
  const auto data = tiff.subspan(static_cast<size_t>(start), static_cast<size_t>(std::min<uint64_t>(size, tiff.size() - start)));
  TPxJpegDecodeRequest request;
  request.output = TPxJpegColor::BGR;
  // Limits the decoded picture to 64 MiB of pixels.
  request.maxPixelBytes = size_t{64} << 20;
  TPxJpegDecodeResult result;
  // A failed decode is still accepted when some rows came out.
  if (!DecodeJpegMemory(data, request, result) && result.rows == 0) return false;
  auto bitmap = std::make_unique<TPxBitmap>();
  if (!bitmap->Allocate(result.width, result.height, px24RGB)) return false;
  // Copies each row, taking the decoded rows to lie RowLen bytes apart.
  for (int y = 0; y < result.height; ++y)
    std::memcpy(bitmap->Scanline(y), result.pixels.data() + bitmap->RowLen() * static_cast<size_t>(y), bitmap->RowLen());
  // Replaces any earlier thumbnail.
  p.EXIF_Bitmap = std::move(bitmap);
  return true;
}

// ---- building ----

class ValueWriter {
 public:
  // Writes numbers in the byte order chosen for the block being built.
  explicit ValueWriter(bool be) : be_(be) {}
  void U16(std::vector<uint8_t>& v, uint32_t x) const {
    const uint16_t s = static_cast<uint16_t>(x);
    if (be_) v.insert(v.end(), {uint8_t(s >> 8), uint8_t(s)});
    else v.insert(v.end(), {uint8_t(s), uint8_t(s >> 8)});
  }
  void U32(std::vector<uint8_t>& v, uint32_t x) const {
    if (be_) v.insert(v.end(), {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)});
    else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
  }
  // A value as numerator/denominator: exact for integers, else the finest power-of-ten
  // denominator that keeps the numerator in range.
  void Rational(std::vector<uint8_t>& v, double x, bool isSigned) const {
    if (!std::isfinite(x)) x = 0;
    if (!isSigned && x < 0) x = 0;
    const double limit = isSigned ? 2147483647.0 : 4294967295.0;
    uint32_t den = 1;
    while (den < 1000000 && std::fabs(x * den * 10) <= limit && std::fabs(x * den - std::round(x * den)) > 1e-9) den *= 10;
    double num = std::round(x * den);
    // Clamps the rounded numerator into the 32-bit range of the chosen type.
    num = std::clamp(num, isSigned ? -2147483648.0 : 0.0, limit);
    U32(v, isSigned ? static_cast<uint32_t>(static_cast<int32_t>(num)) : static_cast<uint32_t>(num));
    U32(v, den);
  }

 private:
  bool be_;
};

TPxTiffEntry MakeEntry(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value) {
  TPxTiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.value = std::move(value);
  return e;
}

// Returns false to leave the tag out: empty text, an integer equal to its default or negative, a
// real equal to its default, or all three parts 0.
bool Build(const Field& f, const P& p, const ValueWriter& w, bool be, TPxTiffEntry& out) {
  std::vector<uint8_t> v;
  switch (f.kind) {
    case Kind::Text: {
      const std::string& s = p.*f.text;
      if (s.empty()) return false;
      v.assign(s.begin(), s.end());
      // The terminating NUL is part of the count. Example: "Canon" is stored as 6 bytes.
      v.push_back(0);
      out = MakeEntry(f.tag, tAscii, static_cast<uint32_t>(v.size()), v);
      return true;
    }
    case Kind::Int: case Kind::IntLong: case Kind::IntByte: case Kind::IntUndef: {
      const int x = p.*f.integer;
      // Negative values are never written, so the -1 defaults mean the field is unset.
      if (x == f.intDefault || x < 0) return false;
      if (f.kind == Kind::IntLong) {
        w.U32(v, static_cast<uint32_t>(x));
        out = MakeEntry(f.tag, tLong, 1, v);
      } else if (f.kind == Kind::IntByte || f.kind == Kind::IntUndef) {
        // BYTE and UNDEFINED keep only the low 8 bits.
        v.push_back(static_cast<uint8_t>(x));
        out = MakeEntry(f.tag, f.kind == Kind::IntByte ? tByte : tUndefined, 1, v);
      } else {
        // SHORT values above 65535 are clamped.
        w.U16(v, static_cast<uint32_t>(std::min(x, 65535)));
        out = MakeEntry(f.tag, tShort, 1, v);
      }
      return true;
    }
    case Kind::Real: case Kind::SReal: {
      const double x = p.*f.real;
      // An exact comparison: any other value, even one close to the default, is written.
      if (x == f.realDefault) return false;
      w.Rational(v, x, f.kind == Kind::SReal);
      out = MakeEntry(f.tag, f.kind == Kind::SReal ? tSRational : tRational, 1, v);
      return true;
    }
    case Kind::Triple: {
      const double a = p.*f.triple[0], b = p.*f.triple[1], c = p.*f.triple[2];
      if (a == 0 && b == 0 && c == 0) return false;
      for (double x : {a, b, c}) w.Rational(v, x, false);
      out = MakeEntry(f.tag, tRational, 3, v);
      return true;
    }
    case Kind::Version: {
      const std::string& s = p.*f.text;
      if (s.empty()) return false;
      // Pads with '0' or cuts to 4 characters. Example: "23" becomes "2300".
      std::string four = (s + "0000").substr(0, 4);
      v.assign(four.begin(), four.end());
      out = MakeEntry(f.tag, tUndefined, 4, v);
      return true;
    }
    case Kind::GpsVersion: {
      const std::string& s = p.*f.text;
      if (s.empty()) return false;
      size_t at = 0;
      // Reads up to four decimal numbers, each capped at 255, skipping one separator character
      // after each. Missing parts are 0. Example: "2.2" gives 2, 2, 0, 0.
      for (int i = 0; i < 4; ++i) {
        int n = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') n = std::min(255, n * 10 + (s[at++] - '0'));
        if (at < s.size()) ++at;
        v.push_back(static_cast<uint8_t>(n));
      }
      out = MakeEntry(f.tag, tByte, 4, v);
      return true;
    }
    case Kind::XpText: {
      const std::u16string& s = p.*f.wide;
      if (s.empty()) return false;
      // XP text is written as little-endian UTF-16 with a terminating NUL character. The count is
      // in bytes.
      for (char16_t c : s) v.insert(v.end(), {uint8_t(c), uint8_t(c >> 8)});
      v.insert(v.end(), {0, 0});
      out = MakeEntry(f.tag, tByte, static_cast<uint32_t>(v.size()), v);
      return true;
    }
    case Kind::UserComment: {
      if (p.EXIF_UserComment.empty()) return false;
      const bool unicode = EqualsNoCase(p.EXIF_UserCommentCode, "UNICODE");
      // The code is UNICODE when it matches case-insensitively, otherwise the given code, or ASCII
      // if none. It is padded with NULs or cut to 8 bytes.
      std::string code = unicode ? "UNICODE" : (p.EXIF_UserCommentCode.empty() ? "ASCII" : p.EXIF_UserCommentCode);
      code.resize(8, '\0');
      v.assign(code.begin(), code.end());
      if (unicode) {
        // UTF-16 in the block's byte order, matching how Apply reads it back.
        for (char16_t c : Utf8ToUtf16(p.EXIF_UserComment))
          be ? v.insert(v.end(), {uint8_t(c >> 8), uint8_t(c)}) : v.insert(v.end(), {uint8_t(c), uint8_t(c >> 8)});
      } else {
        // No terminator follows the text; its length comes from the count.
        v.insert(v.end(), p.EXIF_UserComment.begin(), p.EXIF_UserComment.end());
      }
      out = MakeEntry(f.tag, tUndefined, static_cast<uint32_t>(v.size()), v);
      return true;
    }
    case Kind::MakerNote:
      if (p.EXIF_Tags.empty()) return false;
      out = MakeEntry(f.tag, tUndefined, static_cast<uint32_t>(p.EXIF_Tags.size()), p.EXIF_Tags);
      return true;
  }
  return false;
}

// Counts the bytes a value needs outside its entry: 0 when it fits in 4, else its size rounded up
// to even. Example: 5 bytes take 6.
size_t ValueSpace(const TPxTiffEntry& e) {
  const size_t n = e.value.size();
  return n <= 4 ? 0 : n + (n & 1);
}

// Builds every non-omitted entry of one directory. The maker note is optional, so BuildExifApp1
// can drop it, and the result is sorted by tag.
std::vector<TPxTiffEntry> Entries(const P& p, Dir kind, bool be, bool withMakerNote) {
  ValueWriter w(be);
  std::vector<TPxTiffEntry> out;
  for (const Field& f : Fields()) {
    if (f.dir != kind || (!withMakerNote && f.kind == Kind::MakerNote)) continue;
    TPxTiffEntry e;
    if (Build(f, p, w, be, e)) out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const TPxTiffEntry& a, const TPxTiffEntry& b) { return a.tag < b.tag; });
  return out;
}

TPxTiffEntry LongEntry(uint16_t tag, uint32_t value, bool be) {
  std::vector<uint8_t> v;
  ValueWriter(be).U32(v, value);
  return MakeEntry(tag, tLong, 1, v);
}

TPxTiffEntry ShortEntry(uint16_t tag, uint32_t value, bool be) {
  std::vector<uint8_t> v;
  ValueWriter(be).U16(v, value);
  return MakeEntry(tag, tShort, 1, v);
}

void SortEntries(std::vector<TPxTiffEntry>& e) {
  std::stable_sort(e.begin(), e.end(), [](const TPxTiffEntry& a, const TPxTiffEntry& b) { return a.tag < b.tag; });
}

// Encodes EXIF_Bitmap as a JPEG after converting it to px24RGB, at TIFF_JPEGQuality clamped to
// 1..100. An empty result leaves IFD1 out of the block.
std::vector<uint8_t> EncodeThumbnail(const P& p) {
  if (!p.EXIF_Bitmap || p.EXIF_Bitmap->IsEmpty()) return {};
  const TPxBitmap* src = p.EXIF_Bitmap.get();
  TPxBitmap converted;
  if (src->PixelFormat() != px24RGB) {
    if (!ConvertPixelFormat(*src, converted, px24RGB)) return {};
    src = &converted;
  }
  TPxJpegEncodeRequest r;
  r.width = src->Width();
  r.height = src->Height();
  r.input = TPxJpegColor::BGR;
  r.quality = std::clamp(p.TIFF_JPEGQuality, 1, 100);
  r.writeJfif = false;
  std::vector<uint8_t> out;
  if (!EncodeJpegMemory(src->Scanline(0), r, out)) return {};
  return out;
}

// Lays the block out as the 8-byte header, then IFD0, Exif, GPS, IFD1 and the thumbnail bytes.
// Every offset is counted from the start of the header.
std::vector<uint8_t> BuildTiff(const P& p, bool be, bool withThumbnail, bool withMakerNote) {
  std::vector<TPxTiffEntry> ifd0 = Entries(p, Dir::Image, be, withMakerNote);
  std::vector<TPxTiffEntry> exif = Entries(p, Dir::Exif, be, withMakerNote);
  std::vector<TPxTiffEntry> gps = Entries(p, Dir::Gps, be, withMakerNote);
  const std::vector<uint8_t> thumb = withThumbnail ? EncodeThumbnail(p) : std::vector<uint8_t>{};

  // Pointer values do not change the sizes, so the layout is known before they are set.
  if (!exif.empty()) ifd0.push_back(LongEntry(kExifPointer, 0, be));
  if (!gps.empty()) ifd0.push_back(LongEntry(kGpsPointer, 0, be));
  SortEntries(ifd0);
  std::vector<TPxTiffEntry> ifd1;
  if (!thumb.empty()) {
    // IFD1 describes the thumbnail: compression 6, the JPEG offset filled in below, and its
    // length.
    ifd1.push_back(ShortEntry(259, 6, be));
    ifd1.push_back(LongEntry(513, 0, be));
    ifd1.push_back(LongEntry(514, static_cast<uint32_t>(thumb.size()), be));
  }
  const uint32_t ifd0At = 8;
  // Each directory's size includes its out-of-line values. Example: an IFD0 of three inline
  // entries takes 2 + 36 + 4 = 42 bytes, so the Exif directory starts at 50.
  const uint32_t exifAt = ifd0At + static_cast<uint32_t>(TiffDirectorySize(ifd0));
  const uint32_t gpsAt = exifAt + static_cast<uint32_t>(exif.empty() ? 0 : TiffDirectorySize(exif));
  const uint32_t ifd1At = gpsAt + static_cast<uint32_t>(gps.empty() ? 0 : TiffDirectorySize(gps));
  const uint32_t thumbAt = ifd1At + static_cast<uint32_t>(ifd1.empty() ? 0 : TiffDirectorySize(ifd1));
  for (auto& e : ifd0) {
    if (e.tag == kExifPointer) e = LongEntry(kExifPointer, exifAt, be);
    if (e.tag == kGpsPointer) e = LongEntry(kGpsPointer, gpsAt, be);
  }
  for (auto& e : ifd1)
    if (e.tag == 513) e = LongEntry(513, thumbAt, be);

  std::vector<uint8_t> out;
  ValueWriter w(be);
  out.insert(out.end(), be ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  w.U16(out, 42);
  w.U32(out, ifd0At);
  // IFD0's next-directory offset links to IFD1, which is how ReadExifTiff finds the thumbnail.
  AppendTiffDirectory(ifd0, be, ifd1.empty() ? 0 : ifd1At, out);
  if (!exif.empty()) AppendTiffDirectory(exif, be, 0, out);
  if (!gps.empty()) AppendTiffDirectory(gps, be, 0, out);
  if (!ifd1.empty()) {
    AppendTiffDirectory(ifd1, be, 0, out);
    out.insert(out.end(), thumb.begin(), thumb.end());
  }
  return out;
}

}  // namespace

bool ReadExifDirectory(const TPxTiffView& view, uint32_t offset, TPxExifDirectory kind, TIOParamsVals& params) {
  return ReadDirectoryImpl(view, offset, kind, params, nullptr);
}

// Takes the byte order from "II" or "MM" and the first directory offset from bytes 4..7; the 42 is
// not checked. EXIF_HasExif is set only when IFD0 could be read.
bool ReadExifTiff(std::span<const uint8_t> tiff, TIOParamsVals& params, bool wantThumbnail) {
  if (tiff.size() < 8) return false;
  bool be;
  if (tiff[0] == 'I' && tiff[1] == 'I') be = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M') be = true;
  else return false;
  const uint32_t first = be ? LoadU32BE(tiff.data() + 4) : LoadU32LE(tiff.data() + 4);
  TPxMemoryStream stream = TPxMemoryStream::View(tiff);
  TPxTiffView view{stream, 0, be};
  uint32_t next = 0;
  if (!ReadDirectoryImpl(view, first, Dir::Image, params, &next)) return false;
  params.EXIF_HasExif = true;
  if (wantThumbnail) {
    // An earlier thumbnail is cleared even if this block has none.
    params.EXIF_Bitmap.reset();
    // A next offset equal to IFD0's would read IFD0 again as a thumbnail, so it is ignored.
    if (next != 0 && next != first) ReadThumbnail(view, tiff, next, params);
  }
  return true;
}

bool IsExifApp1(std::span<const uint8_t> payload) {
  // Requires the 6-byte "Exif" header; only the first 5 bytes are compared, and ReadExifApp1 skips
  // all 6.
  return payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0", 5) == 0;
}

bool ReadExifApp1(std::span<const uint8_t> payload, TIOParamsVals& params, bool wantThumbnail) {
  if (!IsExifApp1(payload)) return false;
  return ReadExifTiff(payload.subspan(6), params, wantThumbnail);
}

std::vector<TPxTiffEntry> BuildExifEntries(const TIOParamsVals& params, TPxExifDirectory kind, bool bigEndian) {
  return Entries(params, kind, bigEndian, true);
}

// Counts the 2-byte entry count, 12 bytes per entry, the 4-byte next offset and all out-of-line
// values. This equals what AppendTiffDirectory appends for the same entries.
size_t TiffDirectorySize(const std::vector<TPxTiffEntry>& entries) {
  size_t size = 2 + 12 * entries.size() + 4;
  for (const auto& e : entries) size += ValueSpace(e);
  return size;
}

// Sorts a copy of the entries. Value offsets are positions in `out`, so `out` must begin at the
// TIFF header. Out-of-line values follow the directory, each padded to even. Returns the number of
// bytes appended.
size_t AppendTiffDirectory(std::vector<TPxTiffEntry> entries, bool bigEndian, uint32_t nextDirectory,
                           std::vector<uint8_t>& out) {
  SortEntries(entries);
  ValueWriter w(bigEndian);
  const size_t start = out.size();
  size_t data = start + 2 + 12 * entries.size() + 4;
  w.U16(out, static_cast<uint32_t>(entries.size()));
  std::vector<uint8_t> values;
  for (const auto& e : entries) {
    w.U16(out, e.tag);
    w.U16(out, e.type);
    w.U32(out, e.count);
    if (e.value.size() <= 4) {
      out.insert(out.end(), e.value.begin(), e.value.end());
      // Inline values are left-aligned and zero-padded to 4 bytes.
      out.insert(out.end(), 4 - e.value.size(), 0);
    } else {
      // Each value lands after those already queued. Example: with 2 entries starting at 8, values
      // begin at 8 + 2 + 24 + 4 = 38.
      w.U32(out, static_cast<uint32_t>(data + values.size()));
      values.insert(values.end(), e.value.begin(), e.value.end());
      if (values.size() & 1) values.push_back(0);
    }
  }
  w.U32(out, nextDirectory);
  out.insert(out.end(), values.begin(), values.end());
  (void)data;
  return out.size() - start;
}

std::vector<uint8_t> BuildExifTiff(const TIOParamsVals& params, bool bigEndian) {
  return BuildTiff(params, bigEndian, true, true);
}

std::vector<uint8_t> BuildExifApp1(const TIOParamsVals& params) {
  // An APP1 segment carries at most 65533 payload bytes after its length field. The 6-byte Exif
  // header comes out of that.
  constexpr size_t kMaxPayload = 65533 - 6;
  std::vector<uint8_t> tiff = BuildTiff(params, false, true, true);
  // A block that is too big is rebuilt first without the thumbnail, then also without the maker
  // note. If it still does not fit, an empty result means no segment. The block is always
  // little-endian.
  if (tiff.size() > kMaxPayload) tiff = BuildTiff(params, false, false, true);
  if (tiff.size() > kMaxPayload) tiff = BuildTiff(params, false, false, false);
  if (tiff.size() > kMaxPayload) return {};
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

// ---- orientation ----

bool ApplyExifOrientation(TPxBitmap& bitmap, int orientation) {
  // Orientation 1, values outside 2..8 and empty bitmaps return false, leaving the bitmap
  // unchanged.
  if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return false;
  // Source position of output pixel (ox, oy): sx = a*ox + b*oy + (cw ? W-1 : 0),
  // sy = d*ox + e*oy + (fh ? H-1 : 0).
  struct Map {
    int a, b, cw, d, e, fh;
  };
  // Indexed by orientation; row 0 repeats row 1. Example, orientation 6: sx = oy and sy = H-1-ox,
  // so each output row reads one source column from bottom to top, a clockwise quarter turn.
  static constexpr Map kMaps[9] = {
      {1, 0, 0, 0, 1, 0},  {1, 0, 0, 0, 1, 0},  {-1, 0, 1, 0, 1, 0}, {-1, 0, 1, 0, -1, 1}, {1, 0, 0, 0, -1, 1},
      {0, 1, 0, 1, 0, 0},  {0, 1, 0, -1, 0, 1}, {0, -1, 1, -1, 0, 1}, {0, -1, 1, 1, 0, 0},
  };
  const Map& m = kMaps[orientation];
  auto turn = [&](const TPxBitmap& src, TPxBitmap& dst) -> bool {
    const int w = src.Width(), h = src.Height();
    // Orientations 5..8 exchange width and height.
    const bool swap = orientation >= 5;
    if (!dst.Allocate(swap ? h : w, swap ? w : h, src.PixelFormat())) return false;
    if (src.PaletteCount() > 0)
      dst.SetPalette(std::span<const TRGB>(src.Palette().data(), static_cast<size_t>(src.PaletteCount())));
    const int ow = dst.Width(), oh = dst.Height();
    // 1-bit pictures go pixel by pixel through GetBit and SetBit, because pixels share bytes.
    if (src.PixelFormat() == px1g) {
      for (int oy = 0; oy < oh; ++oy)
        for (int ox = 0; ox < ow; ++ox)
          dst.SetBit(ox, oy, src.GetBit(m.a * ox + m.b * oy + (m.cw ? w - 1 : 0), m.d * ox + m.e * oy + (m.fh ? h - 1 : 0)));
      return true;
    }
    const size_t bpp = static_cast<size_t>(BitsPerPixel(src.PixelFormat()) / 8);
    // Gives the byte distance in the source for one step right in the output. Example, orientation
    // 6: a = 0 and d = -1, so the step is minus one row.
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(m.a) * static_cast<std::ptrdiff_t>(bpp) +
                                static_cast<std::ptrdiff_t>(m.d) * static_cast<std::ptrdiff_t>(src.RowLen());
    const uint8_t* base = src.Scanline(0);
    for (int oy = 0; oy < oh; ++oy) {
      // Finds the source pixel for the first pixel (ox = 0) of each output row.
      const int sx = m.b * oy + (m.cw ? w - 1 : 0);
      const int sy = m.e * oy + (m.fh ? h - 1 : 0);
      const uint8_t* s = base + static_cast<std::ptrdiff_t>(sy) * static_cast<std::ptrdiff_t>(src.RowLen()) +
                         static_cast<std::ptrdiff_t>(sx) * static_cast<std::ptrdiff_t>(bpp);
      uint8_t* d = dst.Scanline(oy);
      if (bpp == 3) {
        for (int ox = 0; ox < ow; ++ox, s += step, d += 3) {
          d[0] = s[0];
          d[1] = s[1];
          d[2] = s[2];
        }
      } else {
        for (int ox = 0; ox < ow; ++ox, s += step, d += bpp) std::memcpy(d, s, bpp);
      }
    }
    return true;
  };
  TPxBitmap out;
  if (!turn(bitmap, out)) return false;
  // The alpha plane is turned with the same map. If that fails, the bitmap is left as it was.
  if (bitmap.HasAlpha()) {
    auto alpha = std::make_unique<TPxBitmap>();
    if (!turn(*bitmap.Alpha(), *alpha)) return false;
    out.SetAlpha(std::move(alpha));
  }
  // The bitmap is replaced only after colour and alpha both succeeded.
  bitmap = std::move(out);
  return true;
}

}  // namespace px
