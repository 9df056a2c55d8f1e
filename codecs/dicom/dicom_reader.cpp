// DICOM reader: the data-set walk, frame selection and the pixel decoders.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "codecs/dicom/dicom.h"
#include "codecs/dicom/lossless_jpeg.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/color.h"
#include "codecs/io/errors.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/limits.h"
#include "codecs/io/text.h"
#include "codecs/jpeg/jpeg_memory.h"
#include "codecs/packbits/packbits.h"

namespace px {

namespace {

// One dictionary row. vr holds two letters and a terminator, so DicomDictionaryVR can return it as
// a C string.
struct TDictEntry {
  uint16_t group, element;
  char vr[3];
};
// Must be sorted by group, then element, because DicomDictionaryVR binary-searches it.
constexpr TDictEntry kDictionary[] = {
#include "codecs/dicom/dicom_dictionary.inc"
};

// Transfer syntax identifiers, compared with the trimmed (0002,0010) value that Walk stores in
// info_.syntax.
constexpr std::string_view kBigEndian = "1.2.840.10008.1.2.2";
constexpr std::string_view kDeflated = "1.2.840.10008.1.2.1.99";
constexpr std::string_view kJpegBaseline = "1.2.840.10008.1.2.4.50";
constexpr std::string_view kJpegExtended = "1.2.840.10008.1.2.4.51";  // processes 2 and 4, 12-bit
constexpr std::string_view kJpegLossless = "1.2.840.10008.1.2.4.57";
constexpr std::string_view kJpegLosslessSV1 = "1.2.840.10008.1.2.4.70";
constexpr std::string_view kRle = "1.2.840.10008.1.2.5";

// A length field of all ones marks a sequence or item whose end is found by a delimiter.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

bool IsItem(uint16_t g, uint16_t e) { return g == 0xFFFE && e == 0xE000; }
// Item delimitation and sequence delimitation tags, both in group FFFE.
bool IsDelimiter(uint16_t g, uint16_t e) { return g == 0xFFFE && (e == 0xE00D || e == 0xE0DD); }

// Value representations a file may state; the two bytes after a tag are taken as one of
// these only, so an implicit length whose low bytes happen to be letters is not misread.
bool IsKnownVR(char a, char b) {
  static constexpr std::string_view kVRs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                             "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                             "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
  const char v[2] = {a, b};
  return std::any_of(std::begin(kVRs), std::end(kVRs), [&](std::string_view k) { return k == std::string_view(v, 2); });
}

// VRs followed by two reserved bytes and a 32-bit length. Besides OB, OW, UN and SQ the
// later additions to the standard use this form too; reading their lengths as 16-bit
// would derail the walk.
bool HasLongLength(std::string_view vr) {
  static constexpr std::string_view kLong[] = {"OB", "OW", "UN", "SQ", "UT", "UC", "UR", "OF", "OD", "OL", "OV", "SV", "UV"};
  return std::any_of(std::begin(kLong), std::end(kLong), [&](std::string_view k) { return k == vr; });
}

// Bytes per binary number for the VRs that Interpret reads as numbers. Everything else gets 1,
// which Interpret reads as a single byte only when the value is one byte long.
int ElementSize(std::string_view vr) {
  if (vr == "SS" || vr == "US") return 2;
  if (vr == "UL" || vr == "SL" || vr == "FL") return 4;
  if (vr == "FD") return 8;
  return 1;
}

// Strips space and NUL padding from both ends.
std::string_view TrimValue(std::string_view s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == '\0' || s.front() == ' ')) s.remove_prefix(1);
  return s;
}

// A decimal string's first value (before a backslash); false when it is not a finite number.
bool ParseDecimal(std::string_view text, double& out) {
  // Only the first of several backslash-separated values is parsed. Example: "  +12.5\3" gives
  // 12.5. Empty text, trailing characters or an infinite result leave out unchanged.
  const size_t slash = text.find('\\');
  if (slash != std::string_view::npos) text = text.substr(0, slash);
  text = TrimValue(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Image attributes gathered from group 0028 and the transfer syntax during Walk. A field keeps its
// default when its tag is absent.
struct TImageInfo {
  std::string syntax;
  bool bigEndian = false;
  bool deflated = false;
  int samples = 1;
  std::string photometric;
  int planar = 0;
  int frames = 1;
  int rows = 0, columns = 0;
  int bitsAllocated = 0, bitsStored = 0;
  int pixelRepresentation = 0;
  // A centre or width of -1 means no window, as in TPxDicomGray.
  double center = -1, width = -1, intercept = 0, slope = 1;
  std::string pixelVR;  // of the pixel data element
  // PALETTE COLOR lookup tables, red, green, blue: descriptor and entries.
  struct Lut {
    // entries, first and bits come from the descriptor tag; data comes from the matching table
    // tag.
    int entries = 0, first = 0, bits = 16;
    std::vector<uint16_t> data;
  };
  std::array<Lut, 3> lut;
  // Palette processing needs one sample per pixel as well as the photometric interpretation.
  bool Palette() const { return photometric == "PALETTE COLOR" && samples == 1; }
};

// Used once per read: Walk must run first, filling info_ and leaving the stream at the pixel data
// value, then DecodePixels. stream_ starts as the caller's stream and switches to inflated_ for
// deflated data sets, so every later In() reads the inflated bytes.
class TDicomReader {
 public:
  TDicomReader(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress)
      : stream_(&stream), bitmap_(bitmap), params_(params), progress_(progress) {}

  // Walks the data set; true when it stopped at the image's pixel data.
  bool Walk();
  void DecodePixels();
  const TImageInfo& Info() const { return info_; }

 private:
  // A new reader over the current stream each time. Walk and the decoders rely on each reader
  // carrying on from the position the previous one left.
  TPxReader In() { return TPxReader(*stream_); }
  void Interpret(uint16_t element, const std::vector<uint8_t>& value, std::string_view vr, uint32_t length);
  void Inflate();

  // Pixel data.
  void DecodeNative();
  void DecodeEncapsulated();
  std::vector<uint8_t> SelectFrame(const std::vector<uint32_t>& offsets, int64_t firstItem,
                                   const std::vector<std::pair<int64_t, uint32_t>>& fragments);
  void DecodeJpegBaseline(const std::vector<uint8_t>& data);
  // Lossless, or sequential DCT of 8 or 12 bits: decoded here, not by libjpeg.
  void DecodeJpegSamples(const std::vector<uint8_t>& data, bool sequential);
  void DecodeRle(const std::vector<uint8_t>& data);
  bool Allocate(int w, int h, TPxPixelFormat format);
  void Gray(int rows);
  void Colorize(int rows, int shift = 0);  // shift: how far 8-bit rows were scaled up
  void Shade(int rows);
  int FrameIndex();
  void Unsupported(const std::string& what) { progress_.Fail("unsupported DICOM image: " + what); }

  TPxStream* stream_;
  std::unique_ptr<TPxMemoryStream> inflated_;
  TPxBitmap& bitmap_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  TImageInfo info_;
};

// Skips a 128-byte preamble and "DICM" marker when present, otherwise rewinds to where it started.
// Then it reads one element per pass, records each in DICOM_Tags and interprets top-level elements
// of groups 0002 and 0028, until the top-level pixel data tag.
bool TDicomReader::Walk() {
  {
    TPxReader r = In();
    const int64_t start = r.pos();
    bool preamble = false;
    if (r.remaining() >= 132) {
      r.skip(128);
      preamble = r.str(4) == "DICM";
    }
    if (!preamble) r.seek(static_cast<uint64_t>(start));
  }
  int depth = 0;  // nesting inside sequences and items of undefined length
  try {
    for (;;) {
      TPxReader r = In();
      if (r.remaining() < 4) return false;
      uint8_t tag[4];
      r.bytes(tag);
      // Group 0002 is always little-endian. In a big-endian file, a tag whose group reads as 2
      // little-endian is therefore decoded little-endian, and every other tag big-endian.
      const bool big = info_.bigEndian && LoadU16LE(tag) != 2;
      const uint16_t group = big ? LoadU16BE(tag) : LoadU16LE(tag);
      const uint16_t element = big ? LoadU16BE(tag + 2) : LoadU16LE(tag + 2);
      // At the first element past the file meta group, the tag bytes are unread. The rest of the
      // stream is inflated, and the loop restarts on the inflated bytes.
      if (info_.deflated && !inflated_ && group != 2) {
        r.seek(static_cast<uint64_t>(r.pos() - 4));
        Inflate();
        continue;
      }
      const std::string_view dictVR = DicomDictionaryVR(group, element);
      std::string vr(dictVR);
      uint8_t two[2];
      r.bytes(two);
      const char a = static_cast<char>(two[0]), b = static_cast<char>(two[1]);
      // Group 0002 is always explicit. Elsewhere the two bytes count as a VR only when they spell
      // a known one, so each element is judged on its own.
      const bool explicitVR = group == 2 || IsKnownVR(a, b);
      uint32_t length;
      // Item and delimiter tags, marked "!!", carry a 32-bit length straight after the tag. The
      // file's VR replaces the dictionary's only where the dictionary says "xs".
      if (explicitVR && dictVR != "!!") {
        const std::string fileVR{a, b};
        if (dictVR == "xs") vr = fileVR;
        if (HasLongLength(fileVR)) {
          r.skip(2);
          length = r.u32(big);
        } else {
          length = r.u16(big);
        }
      } else {
        // Implicit VR: the two bytes belong to the 32-bit length, so the reader steps back over
        // them.
        r.seek(static_cast<uint64_t>(r.pos() - 2));
        length = r.u32(big);
      }

      // Only pixel data at depth 0 ends the walk; pixel data nested in a sequence is recorded like
      // any other element. The stream is left at the start of the value, where DecodePixels
      // begins.
      if (group == 0x7FE0 && element == 0x0010 && depth == 0) {
        // Either bit count stands in for the other when that one is missing.
        if (info_.bitsStored == 0) info_.bitsStored = info_.bitsAllocated;
        if (info_.bitsAllocated == 0) info_.bitsAllocated = info_.bitsStored;
        info_.pixelVR = vr;
        return true;
      }

      std::vector<uint8_t> value;
      // Elements of undefined length keep an empty value, and their contents are walked as
      // elements of their own.
      if (length != kUndefinedLength && length > 0 && static_cast<int64_t>(length) < r.size()) {
        // A value longer than what is left keeps the part that is there.
        value.resize(static_cast<size_t>(std::min<int64_t>(length, r.remaining())));
        r.bytes(value);
      }
      // The depth before this element decides whether it is top-level. A sequence of undefined
      // length at depth 0 is itself top-level, while its contents are not.
      const int at = depth;
      if (length == kUndefinedLength) ++depth;
      if (IsDelimiter(group, element) && depth > 0) --depth;
      if (at == 0) {
        if (group == 2 && element == 0x0010) {
          info_.syntax = std::string(TrimValue({reinterpret_cast<const char*>(value.data()), value.size()}));
          info_.bigEndian = info_.syntax == kBigEndian;
          info_.deflated = info_.syntax == kDeflated;
        } else if (group == 0x0028) {
          Interpret(element, value, vr, length);
        }
      }
      TPxDICOMTag t;
      t.group = group;
      t.element = element;
      t.length = length;
      t.data = std::move(value);
      // Each stored value gets one NUL byte appended after its data.
      t.data.push_back(0);
      t.vr = vr;
      params_.DICOM_Tags.push_back(std::move(t));
    }
  } catch (const TPxDataError&) {
    return false;  // the data set ends inside an element
  }
}

// A binary number is taken only when length and value are exactly the size the VR gives. Example:
// a US value of length 2 yields a number, but a 4-byte one leaves number at -1, and the field
// keeps its default. 32-bit values are capped at INT32_MAX.
void TDicomReader::Interpret(uint16_t element, const std::vector<uint8_t>& value, std::string_view vr,
                             uint32_t length) {
  const bool big = info_.bigEndian;
  const int size = ElementSize(vr);
  int number = -1;
  if ((size == 1 || size == 2 || size == 4) && length == static_cast<uint32_t>(size) && value.size() == length) {
    if (size == 1) number = value[0];
    else if (size == 2) number = big ? LoadU16BE(value.data()) : LoadU16LE(value.data());
    else number = static_cast<int>(std::min<uint32_t>(big ? LoadU32BE(value.data()) : LoadU32LE(value.data()), INT32_MAX));
  }
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  double d = 0;
  switch (element) {
    case 0x0002: if (number >= 0) info_.samples = number; break;
    case 0x0004: info_.photometric = UpperAscii(TrimValue(text)); break;
    case 0x0006: if (number >= 0) info_.planar = number; break;
    case 0x0008:
      // Number of frames is a decimal string. Values below 1 or beyond int range are ignored, so
      // frames stays at its default of 1.
      if (ParseDecimal(text, d) && d >= 1 && d <= INT32_MAX) info_.frames = static_cast<int>(d);
      break;
    case 0x0010: if (number >= 0) info_.rows = number; break;
    case 0x0011: if (number >= 0) info_.columns = number; break;
    case 0x0100: if (number >= 0) info_.bitsAllocated = number; break;
    case 0x0101: if (number >= 0) info_.bitsStored = number; break;
    case 0x0103: if (number >= 0) info_.pixelRepresentation = number; break;
    case 0x1050: if (ParseDecimal(text, d)) info_.center = d; break;
    case 0x1051: if (ParseDecimal(text, d)) info_.width = d; break;
    case 0x1052: if (ParseDecimal(text, d)) info_.intercept = d; break;
    case 0x1053: if (ParseDecimal(text, d)) info_.slope = d; break;
    case 0x1101: case 0x1102: case 0x1103:
      // Entries (0 meaning 65536), first value mapped, bits per entry.
      if (value.size() >= 6) {
        auto word = [&](size_t i) { return big ? LoadU16BE(&value[2 * i]) : LoadU16LE(&value[2 * i]); };
        TImageInfo::Lut& lut = info_.lut[static_cast<size_t>(element - 0x1101)];
        // An entry count of 0 stands for 65536. The first mapped value is read as signed only when
        // the VR is SS.
        lut.entries = word(0) ? word(0) : 65536;
        lut.first = vr == "SS" ? static_cast<int16_t>(word(1)) : word(1);
        lut.bits = word(2);
      }
      break;
    case 0x1201: case 0x1202: case 0x1203: {
      TImageInfo::Lut& lut = info_.lut[static_cast<size_t>(element - 0x1201)];
      // Two bytes per entry; an odd trailing byte is dropped.
      lut.data.resize(value.size() / 2);
      for (size_t i = 0; i < lut.data.size(); ++i) lut.data[i] = big ? LoadU16BE(&value[2 * i]) : LoadU16LE(&value[2 * i]);
      break;
    }
    default: break;
  }
}

// Everything after the file meta group is one raw deflate stream.
void TDicomReader::Inflate() {
  // Reads every remaining byte and inflates it as raw deflate (negative window bits, so no zlib
  // header), in chunks of at most 1 MiB. It stops at the cap, at the stream end or on an error,
  // keeps what was produced, and redirects stream_ to a memory stream over it.
  TPxReader r = In();
  const int64_t compressedSize = r.remaining();
  std::vector<uint8_t> compressed = r.bytes(static_cast<uint64_t>(compressedSize));
  // Deflate expands at most 1032 times; never beyond what a bitmap may hold.
  const uint64_t cap = std::min<uint64_t>(static_cast<uint64_t>(compressedSize) * 1032 + (1u << 20),
                                          TPxBitmap::AllocationLimit() + (uint64_t{64} << 20));
  std::vector<uint8_t> out;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw TPxDataError("deflate initialisation failed");
  z.next_in = compressed.data();
  // avail_in is a 32-bit count, so only the first 4 GiB of input can be fed.
  z.avail_in = static_cast<uInt>(std::min<size_t>(compressed.size(), UINT32_MAX));
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (out.size() >= cap) break;
    const size_t chunk = std::min<uint64_t>(uint64_t{1} << 20, cap - out.size());
    const size_t before = out.size();
    out.resize(before + chunk);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(before + (chunk - z.avail_out));
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  inflated_ = std::make_unique<TPxMemoryStream>(std::move(out));
  stream_ = inflated_.get();
}

// Clamps the requested ImageIndex into 0..frames-1 and writes it back. Example: 7 with 3 frames
// gives 2.
int TDicomReader::FrameIndex() {
  const int frames = std::max(info_.frames, 1);
  const int index = std::clamp(params_.ImageIndex, 0, frames - 1);
  params_.ImageIndex = index;
  return index;
}

// Each failure is reported through progress, so callers only need to stop.
bool TDicomReader::Allocate(int w, int h, TPxPixelFormat format) {
  if (w <= 0 || h <= 0) {
    progress_.Fail("the image has no size");
    return false;
  }
  if (!bitmap_.Allocate(w, h, format)) {
    progress_.Fail("the image is too large");
    return false;
  }
  return true;
}

// PALETTE COLOR: the stored values (gray so far) become the tables' colours. Values
// before the first entry take the first, values past the last take the last.
void TDicomReader::Colorize(int rows, int shift) {
  const int w = bitmap_.Width(), h = bitmap_.Height();
  for (const auto& lut : info_.lut)
    if (lut.data.empty()) return progress_.Fail("the palette colour tables are missing");
  TPxBitmap rgb;
  if (!rgb.Allocate(w, h, px24RGB)) return progress_.Fail("the image is too large");
  const bool sixteen = bitmap_.PixelFormat() == px16g;
  // The index is clamped to the shorter of the declared count and the table data. Example: first
  // 100 and value 90 give entry 0. Entries wider than 8 bits keep their high byte.
  auto entry = [&](const TImageInfo::Lut& lut, int v) -> uint8_t {
    const int count = static_cast<int>(std::min<size_t>(lut.data.size(), static_cast<size_t>(std::max(lut.entries, 1))));
    const uint16_t e = lut.data[static_cast<size_t>(std::clamp(v - lut.first, 0, count - 1))];
    return static_cast<uint8_t>(lut.bits > 8 ? e >> 8 : e & 0xFF);
  };
  for (int y = 0; y < rows && y < h; ++y) {
    const uint8_t* in = bitmap_.Scanline(y);
    uint8_t* out = rgb.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // 8-bit samples are shifted back down by shift to undo the scaling DecodeNative applied
      // before palette lookup.
      const int v = sixteen ? reinterpret_cast<const uint16_t*>(in)[x] : in[x] >> shift;
      // px24RGB is stored blue, green, red, so the blue table fills the first byte.
      out[3 * x] = entry(info_.lut[2], v);
      out[3 * x + 1] = entry(info_.lut[1], v);
      out[3 * x + 2] = entry(info_.lut[0], v);
    }
  }
  bitmap_ = std::move(rgb);
  params_.SamplesPerPixel = 3;
  params_.BitsPerSample = 8;
}

// Gray processing, or the palette for PALETTE COLOR images.
void TDicomReader::Shade(int rows) {
  if (info_.Palette()) Colorize(rows);
  else Gray(rows);
}

// Copies the rescale, window, sign and inversion attributes from info_ into the gray pipeline.
void TDicomReader::Gray(int rows) {
  TPxDicomGray g;
  g.slope = info_.slope;
  g.intercept = info_.intercept;
  g.center = info_.center;
  g.width = info_.width;
  g.isSigned = info_.pixelRepresentation == 1;
  g.bitsStored = info_.bitsStored;
  g.monochrome1 = info_.photometric == "MONOCHROME1";
  ApplyDicomGray(bitmap_, g, rows);
}

// Peeks at the value's first tag, then seeks back, so the decoders start at the same place. An
// item tag means encapsulated fragments.
void TDicomReader::DecodePixels() {
  TPxReader r = In();
  // Encapsulated data starts with an item tag; anything else is native.
  if (r.remaining() >= 4) {
    const int64_t at = r.pos();
    const uint16_t g = r.u16(info_.bigEndian), e = r.u16(info_.bigEndian);
    r.seek(static_cast<uint64_t>(at));
    if (IsItem(g, e)) {
      DecodeEncapsulated();
      return;
    }
  }
  DecodeNative();
}

// ---- native data ----

void TDicomReader::DecodeNative() {
  // Picks 8-bit gray, 16-bit gray or 24-bit colour from the sample count and bit counts, and finds
  // the frame by bit offset. It then unpacks only the rows that are fully present, and afterwards
  // applies the palette, gray processing or MONOCHROME1 inversion.
  const int w = info_.columns, h = info_.rows, spp = info_.samples;
  const int alloc = info_.bitsAllocated, stored = info_.bitsStored;
  const bool ybr422 = spp == 3 && info_.photometric == "YBR_FULL_422";
  const bool ybr = spp == 3 && (ybr422 || info_.photometric == "YBR_FULL");
  TPxPixelFormat format;
  // 1-, 8- and 16-bit allocations of at most 8 stored bits become px8g. Example: 16 allocated and
  // 12 stored gives px16g. Colour needs exactly 8 allocated bits.
  if (spp == 1 && (alloc == 1 || alloc == 8 || alloc == 16) && stored <= 8) format = px8g;
  else if (spp == 1 && alloc == 16 && stored <= 16) format = px16g;
  else if (spp == 3 && alloc == 8 && stored <= 8) format = px24RGB;
  else return Unsupported(std::to_string(spp) + " samples of " + std::to_string(alloc) + " bits");
  if (w <= 0 || h <= 0) return progress_.Fail("the image has no size");
  if (ybr422 && (w % 2 != 0 || info_.planar != 0)) return Unsupported("YBR_FULL_422 data of odd width or planar");

  // Frames follow each other without gaps; 1-bit frames need not start on a byte.
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // YBR_FULL_422 stores 4 bytes per two pixels, that is 16 bits a pixel. Example: 512x512 8-bit
  // RGB is 512*512*3*8 = 6291456 bits a frame.
  const uint64_t frameBits = ybr422 ? pixels * 16 : pixels * static_cast<uint64_t>(spp) * static_cast<uint64_t>(alloc);
  const int index = FrameIndex();
  // frameBits*index is compared with the remaining bits by dividing instead, so the product cannot
  // overflow before the test.
  if (index > 0 && frameBits > static_cast<uint64_t>(In().remaining()) * 8 / static_cast<uint64_t>(index))
    return progress_.Fail("the frame is missing");
  const uint64_t startBit = frameBits * static_cast<uint64_t>(index);
  // Big-endian OW data holds 16-bit words even when the samples are bytes: such a frame
  // is read from its word's first byte and the words are turned.
  const bool swapWords = info_.bigEndian && info_.pixelVR == "OW" && alloc <= 8;
  // lead is 1 when the frame starts on the second byte of a word. That byte is read too, so the
  // swap pairs the right bytes, and it is dropped afterwards.
  const uint64_t lead = swapWords ? (startBit / 8) % 2 : 0;
  TPxReader r = In();
  if (startBit / 8 > static_cast<uint64_t>(r.remaining())) return progress_.Fail("the frame is missing");
  r.skip(startBit / 8 - lead);
  const int bitShift = static_cast<int>(startBit % 8);
  // Example: 1-bit 3x3 frames are 9 bits each. Index 1 gives startBit 9, skips 1 byte, bitShift 1,
  // and frameBytes (9+1+7)/8 = 2.
  uint64_t frameBytes = (frameBits + static_cast<uint64_t>(bitShift) + 7) / 8 + lead;
  if (swapWords) frameBytes += frameBytes % 2;
  const uint64_t bitmapBytes = pixels * static_cast<uint64_t>(BitsPerPixel(format) / 8);
  // 1-bit data may yield a bitmap eight times its byte count, since each byte holds eight pixels.
  if (!PlausibleAllocation(bitmapBytes, r.remaining(), alloc == 1 ? 8 : 1))
    return progress_.Fail("the image is larger than its data");
  if (!Allocate(w, h, format)) return;
  // Reads the frame or as much of it as is left. The rows decoded below are limited to what
  // arrived.
  std::vector<uint8_t> data(static_cast<size_t>(std::min<uint64_t>(frameBytes, static_cast<uint64_t>(r.remaining()))));
  r.bytes(data);
  if (swapWords) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(lead, data.size())));
  }
  const bool big = info_.bigEndian;

  const size_t rowSamples = static_cast<size_t>(w) * (ybr422 ? 2 : static_cast<size_t>(spp));
  const size_t rowBits = rowSamples * static_cast<size_t>(alloc);
  const size_t available = data.size() * 8 > static_cast<size_t>(bitShift) ? data.size() * 8 - static_cast<size_t>(bitShift) : 0;
  const bool planar = format == px24RGB && !ybr422 && info_.planar == 1;
  const size_t planeSamples = static_cast<size_t>(pixels);
  // Rows whose samples are all there: planar rows need their part of the third plane.
  const size_t availableSamples = available / static_cast<size_t>(alloc);
  // Planar colour needs the first two planes whole, plus each row's part of the third. Example:
  // 4x2 at 8 bits with 20 samples gives (20-16)/4 = 1 row.
  const uint64_t rowsThere = planar ? (availableSamples >= 2 * planeSamples
                                           ? (availableSamples - 2 * planeSamples) / static_cast<size_t>(w)
                                           : 0)
                                    : available / rowBits;
  const int rows = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(h), rowsThere));
  // The mask keeps the stored bits, and shift8 scales fewer than 8 of them up to a full byte.
  // Example: stored 6 gives mask 63 and shift 2, so 63 becomes 252.
  const uint32_t storedMask = stored > 0 && stored < 32 ? (1u << stored) - 1 : 0xFFFFFFFFu;
  const int shift8 = std::clamp(8 - stored, 0, 7);
  auto sample = [&](size_t i) -> uint32_t {  // i-th sample of the frame, masked to the stored bits
    uint32_t v;
    if (alloc == 1) {
      const size_t bit = i + static_cast<size_t>(bitShift);
      v = data[bit / 8] >> (bit % 8) & 1;  // the first pixel is the least significant bit
    } else if (alloc == 8) {
      v = data[i];
    } else {
      v = big ? LoadU16BE(&data[i * 2]) : LoadU16LE(&data[i * 2]);
    }
    return v & storedMask;
  };

  for (int y = 0; y < rows; ++y) {
    uint8_t* row = bitmap_.Scanline(y);
    const size_t base = static_cast<size_t>(y) * rowSamples;
    if (format == px8g) {
      for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(sample(base + static_cast<size_t>(x)) << shift8);
    } else if (format == px16g) {
      uint16_t* out = reinterpret_cast<uint16_t*>(row);
      const uint8_t* in = &data[base * 2];  // whole rows of 16-bit samples are there
      const uint16_t mask = static_cast<uint16_t>(storedMask);
      if (big)
        for (int x = 0; x < w; ++x) out[x] = static_cast<uint16_t>(LoadU16BE(in + 2 * x) & mask);
      else
        for (int x = 0; x < w; ++x) out[x] = static_cast<uint16_t>(LoadU16LE(in + 2 * x) & mask);
    } else if (ybr422) {
      // Two pixels share one chroma pair: Y1 Y2 Cb Cr.
      for (int x = 0; x < w; ++x) {
        // Each pair of pixels uses four samples, Y1 Y2 Cb Cr: x selects its own Y by x%2, and both
        // share Cb and Cr.
        const size_t pair = base + static_cast<size_t>(x / 2) * 4;
        YCbCrToBgr(static_cast<uint8_t>(sample(pair + static_cast<size_t>(x % 2))),
                   static_cast<uint8_t>(sample(pair + 2)), static_cast<uint8_t>(sample(pair + 3)), row + 3 * x);
      }
    } else {
      for (int x = 0; x < w; ++x) {
        uint8_t c[3];
        for (int k = 0; k < 3; ++k) {
          // Planar data stores all reds, then all greens, then all blues. Interleaved data stores
          // three samples per pixel.
          const size_t i = planar ? static_cast<size_t>(k) * planeSamples + static_cast<size_t>(y) * static_cast<size_t>(w) +
                                        static_cast<size_t>(x)
                                  : base + static_cast<size_t>(x) * 3 + static_cast<size_t>(k);
          c[k] = static_cast<uint8_t>(sample(i) << shift8);
        }
        if (ybr) {
          YCbCrToBgr(c[0], c[1], c[2], row + 3 * x);
        } else {
          // Samples arrive as R, G, B and are written in the bitmap's B, G, R order.
          row[3 * x] = c[2];
          row[3 * x + 1] = c[1];
          row[3 * x + 2] = c[0];
        }
      }
    }
    progress_.ReportPart(y + 1, h);
    // On abort the rows after y stay undecoded and no later processing runs.
    if (progress_.Aborting()) return;
  }
  // Gray formats with a palette are coloured, undoing shift8 for 8-bit rows. 16-bit gray gets the
  // full gray pipeline. 8-bit gray only gets MONOCHROME1 inversion, without rescale or window.
  if (info_.Palette() && format != px24RGB) Colorize(rows, format == px8g ? shift8 : 0);
  else if (format == px16g) Gray(rows);
  else if (format == px8g && info_.photometric == "MONOCHROME1")
    for (int y = 0; y < rows; ++y)
      for (uint8_t& v : bitmap_.Row(y)) v = static_cast<uint8_t>(~v);
  // The rows already decoded stay in the bitmap while the failure is still reported.
  if (rows < h) progress_.Fail("the pixel data ends early");
}

// ---- encapsulated data ----

void TDicomReader::DecodeEncapsulated() {
  // The first item is the basic offset table. Each entry is the offset of a frame's first item,
  // counted from the first item after the table.
  TPxReader r = In();
  r.skip(4);  // the item tag of the offset table
  const uint32_t tableLength = r.u32le();
  std::vector<uint32_t> offsets;
  if (tableLength > 0 && tableLength != kUndefinedLength) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(tableLength, r.remaining()) / 4);
    offsets.resize(n);
    for (uint32_t& o : offsets) o = r.u32le();
    // Skips table bytes past the last whole entry, so the fragment walk starts at the next item.
    r.skip(std::min<int64_t>(tableLength - n * 4, r.remaining()));
  }
  const int64_t firstItem = r.pos();
  std::vector<std::pair<int64_t, uint32_t>> fragments;  // item start, data length
  while (r.remaining() >= 8) {
    const int64_t itemStart = r.pos();
    const uint16_t g = r.u16le(), e = r.u16le();
    const uint32_t length = r.u32le();
    if (!IsItem(g, e)) break;  // the sequence delimiter, or damage
    // A fragment longer than the data left is cut to what remains.
    const uint32_t take = static_cast<uint32_t>(std::min<int64_t>(length, r.remaining()));
    fragments.emplace_back(itemStart, take);
    r.skip(take);
  }
  if (fragments.empty()) return progress_.Fail("the encapsulated pixel data has no fragment");
  const std::vector<uint8_t> frame = SelectFrame(offsets, firstItem, fragments);
  if (progress_.Aborting()) return;

  const std::string& ts = info_.syntax;
  if (ts == kJpegBaseline) DecodeJpegBaseline(frame);
  else if (ts == kJpegLossless || ts == kJpegLosslessSV1) DecodeJpegSamples(frame, false);
  else if (ts == kJpegExtended && info_.bitsStored <= 8) DecodeJpegBaseline(frame);  // libjpeg takes 8 bits
  else if (ts == kJpegExtended) DecodeJpegSamples(frame, true);
  else if (ts == kRle) DecodeRle(frame);
  else Unsupported("compressed pixel data of transfer syntax " + (ts.empty() ? std::string("(none)") : ts));
}

// Returns the concatenated data of the fragments [first, last) that make up the frame. With a
// single frame and no offset table, every fragment belongs to it.
std::vector<uint8_t> TDicomReader::SelectFrame(const std::vector<uint32_t>& offsets, int64_t firstItem,
                                               const std::vector<std::pair<int64_t, uint32_t>>& fragments) {
  const int index = FrameIndex();
  size_t first = 0, last = fragments.size();  // fragments [first, last) make the frame
  if (!offsets.empty()) {
    if (static_cast<size_t>(index) >= offsets.size()) {
      progress_.Fail("the offset table has no entry for the frame");
      return {};
    }
    // Example: offsets {0, 5000} and index 0 select the fragment at firstItem and every following
    // one that starts before firstItem+5000.
    const int64_t start = firstItem + offsets[static_cast<size_t>(index)];
    auto it = std::find_if(fragments.begin(), fragments.end(), [&](const auto& f) { return f.first == start; });
    if (it == fragments.end()) {
      progress_.Fail("the offset table does not point at an item");
      return {};
    }
    first = static_cast<size_t>(it - fragments.begin());
    last = first + 1;
    const int64_t end = static_cast<size_t>(index) + 1 < offsets.size()
                            ? firstItem + offsets[static_cast<size_t>(index) + 1]
                            : INT64_MAX;
    while (last < fragments.size() && fragments[last].first < end) ++last;
  } else if (info_.frames > 1) {
    // Without offsets: one fragment per frame when the counts agree, else frames begin
    // at the fragments that start a JPEG stream.
    std::vector<size_t> starts;
    if (fragments.size() == static_cast<size_t>(info_.frames)) {
      for (size_t i = 0; i < fragments.size(); ++i) starts.push_back(i);
    } else {
      for (size_t i = 0; i < fragments.size(); ++i) {
        TPxReader r = In();
        r.seek(static_cast<uint64_t>(fragments[i].first + 8));
        uint8_t soi[2] = {0, 0};
        if (fragments[i].second >= 2) r.bytes(soi);
        // A frame starts at the first fragment and at any fragment whose data begins with FF D8.
        if (i == 0 || (soi[0] == 0xFF && soi[1] == 0xD8)) starts.push_back(i);
      }
    }
    if (static_cast<size_t>(index) >= starts.size()) {
      progress_.Fail("the frame is missing");
      return {};
    }
    first = starts[static_cast<size_t>(index)];
    last = static_cast<size_t>(index) + 1 < starts.size() ? starts[static_cast<size_t>(index) + 1] : fragments.size();
  }
  uint64_t total = 0;
  for (size_t i = first; i < last; ++i) total += fragments[i].second;
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(total));
  for (size_t i = first; i < last; ++i) {
    TPxReader r = In();
    // Skips each 8-byte item header to reach the fragment's data.
    r.seek(static_cast<uint64_t>(fragments[i].first + 8));
    const std::vector<uint8_t> part = r.bytes(fragments[i].second);
    data.insert(data.end(), part.begin(), part.end());
  }
  return data;
}

void TDicomReader::DecodeJpegBaseline(const std::vector<uint8_t>& data) {
  TPxJpegDecodeRequest request;
  const std::string& pi = info_.photometric;
  // Gray output for one sample, BGR for three. codedAs is set only for RGB or YBR interpretations;
  // otherwise the request keeps its default.
  request.output = info_.samples == 1 ? TPxJpegColor::Gray : TPxJpegColor::BGR;
  // The photometric interpretation says whether the three components are colour-converted.
  if (info_.samples == 3 && pi == "RGB") request.codedAs = TPxJpegColor::RGB;
  else if (info_.samples == 3 && pi.starts_with("YBR")) request.codedAs = TPxJpegColor::YCbCr;
  TPxJpegDecodeResult result;
  const bool ok = DecodeJpegMemory(data, request, result);
  // Only a result with no pixels is fatal. A partly decoded image keeps its result.rows rows, and
  // a failed decode is reported after copying.
  if (result.width <= 0 || result.height <= 0 || result.pixels.empty()) {
    progress_.Fail("JPEG pixel data: " + (result.error.empty() ? std::string("cannot be decoded") : result.error));
    return;
  }
  const bool gray = result.components == 1;
  if (!Allocate(result.width, result.height, gray ? px8g : px24RGB)) return;
  const size_t rowBytes = static_cast<size_t>(result.width) * static_cast<size_t>(result.components);
  for (int y = 0; y < result.rows && y < result.height; ++y)
    std::memcpy(bitmap_.Scanline(y), result.pixels.data() + rowBytes * static_cast<size_t>(y), rowBytes);
  if (gray) {
    // Gray processing is told 8 stored bits, matching the 8-bit samples libjpeg returns, and the
    // real value is restored afterwards.
    const int savedBits = info_.bitsStored;
    info_.bitsStored = 8;
    Gray(result.rows);
    info_.bitsStored = savedBits;
  }
  if (!ok) progress_.Fail("JPEG pixel data: " + result.error);
}

void TDicomReader::DecodeJpegSamples(const std::vector<uint8_t>& data, bool sequential) {
  const int spp = info_.samples, stored = info_.bitsStored;
  TPxPixelFormat format;
  if (spp == 1 && stored <= 8) format = px8g;
  else if (spp == 1 && stored <= 16) format = px16g;
  else if (spp == 3 && stored <= 8) format = px24RGB;
  else return Unsupported(std::to_string(spp) + " samples of " + std::to_string(stored) + " bits");
  TPxLosslessJpegImage img;
  const size_t limit = TPxBitmap::AllocationLimit();
  const bool ok = sequential ? DecodeSequentialJpeg(data, img, limit) : DecodeLosslessJpeg(data, img, limit);
  const std::string what = sequential ? "JPEG pixel data: " : "lossless JPEG pixel data: ";
  if (img.width <= 0 || img.samples.empty()) return progress_.Fail(what + img.error);
  if (img.components != spp) return progress_.Fail(what + "component count differs");
  if (!Allocate(img.width, img.height, format)) return;
  const size_t w = static_cast<size_t>(img.width);
  for (int y = 0; y < img.rows; ++y) {
    const uint16_t* in = img.samples.data() + static_cast<size_t>(y) * w * static_cast<size_t>(spp);
    uint8_t* row = bitmap_.Scanline(y);
    if (format == px16g) {
      std::memcpy(row, in, w * 2);
    } else if (format == px8g) {
      // Samples above 255 are capped, not scaled.
      for (size_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(std::min<uint16_t>(in[x], 255));
    } else {
      for (size_t x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k)
          row[x * 3 + 2 - static_cast<size_t>(k)] = static_cast<uint8_t>(std::min<uint16_t>(in[x * 3 + static_cast<size_t>(k)], 255));
    }
  }
  // Only gray output is shaded; colour output is left as decoded.
  if (format != px24RGB) Shade(img.rows);
  if (!ok) progress_.Fail(what + img.error);
}

void TDicomReader::DecodeRle(const std::vector<uint8_t>& data) {
  const int w = info_.columns, h = info_.rows, spp = info_.samples, stored = info_.bitsStored;
  TPxPixelFormat format;
  int segments;
  // One segment per byte plane: one for 8-bit gray, a high and a low plane for 16-bit gray, and R,
  // G, B for colour.
  if (spp == 1 && stored <= 8) format = px8g, segments = 1;
  else if (spp == 1 && stored <= 16) format = px16g, segments = 2;
  else if (spp == 3 && stored <= 8) format = px24RGB, segments = 3;
  else return Unsupported(std::to_string(spp) + " samples of " + std::to_string(stored) + " bits");
  // The 64-byte header is a segment count followed by up to 15 little-endian segment offsets.
  if (data.size() < 64) return progress_.Fail("the run-length header is missing");
  const uint32_t count = LoadU32LE(data.data());
  if (count < static_cast<uint32_t>(segments) || count > 15) return progress_.Fail("too few run-length segments");
  if (w <= 0 || h <= 0) return progress_.Fail("the image has no size");
  const uint64_t plane = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // PackBits expands at most 64 times.
  if (!PlausibleAllocation(plane * static_cast<uint64_t>(segments), static_cast<int64_t>(data.size()), 64))
    return progress_.Fail("the image is larger than its data");
  if (!Allocate(w, h, format)) return;
  std::vector<uint8_t> planes(static_cast<size_t>(plane) * static_cast<size_t>(segments), 0);
  size_t shortest = planes.size();
  for (int s = 0; s < segments; ++s) {
    const uint32_t offset = LoadU32LE(data.data() + 4 + 4 * s);
    if (offset < 64 || offset >= data.size()) return progress_.Fail("a run-length segment is missing");
    const std::span<uint8_t> out(planes.data() + static_cast<size_t>(plane) * static_cast<size_t>(s), static_cast<size_t>(plane));
    // Each segment decodes into its own plane of at most w*h bytes; written says how much arrived.
    const auto result = packbits::Decode(std::span<const uint8_t>(data).subspan(offset), out);
    shortest = std::min(shortest, result.written);
  }
  // The shortest segment limits the rows. Example: width 100 and 950 bytes give 9 rows.
  const int rows = static_cast<int>(std::min<uint64_t>(h, shortest / static_cast<uint64_t>(w)));
  for (int y = 0; y < rows; ++y) {
    uint8_t* row = bitmap_.Scanline(y);
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) {
      const size_t i = at + static_cast<size_t>(x);
      if (format == px8g) {
        row[x] = planes[i];
      } else if (format == px16g) {
        // The first segment holds the high bytes, the second the low bytes.
        reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(planes[i] << 8 | planes[static_cast<size_t>(plane) + i]);
      } else {
        row[3 * x + 2] = planes[i];
        row[3 * x + 1] = planes[static_cast<size_t>(plane) + i];
        row[3 * x] = planes[2 * static_cast<size_t>(plane) + i];
      }
    }
  }
  if (format != px24RGB) Shade(rows);
  if (rows < h) progress_.Fail("the run-length data ends early");
}

}  // namespace

// Packs group and element into one key, which sorts the same way as the dictionary, and
// binary-searches for it. Tags that are not listed give "xs".
const char* DicomDictionaryVR(uint16_t group, uint16_t element) {
  const uint32_t key = static_cast<uint32_t>(group) << 16 | element;
  const auto* it = std::lower_bound(std::begin(kDictionary), std::end(kDictionary), key, [](const TDictEntry& e, uint32_t k) {
    return (static_cast<uint32_t>(e.group) << 16 | e.element) < k;
  });
  if (it != std::end(kDictionary) && it->group == group && it->element == element) return it->vr;
  return "xs";
}

void ReadDicomStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TPxProgress& progress) {
  TDicomReader reader(stream, bitmap, params, progress);
  const bool found = reader.Walk();
  const TImageInfo& info = reader.Info();
  if (!found) {
    if (!paramsOnly) progress.Fail("the file holds no image");
    return;
  }
  // Falls back to the allocated bit count when no stored count was read.
  const int stored = info.bitsStored ? info.bitsStored : info.bitsAllocated;
  params.BitsPerSample = stored;
  params.SamplesPerPixel = info.samples;
  params.Width = params.OriginalWidth = info.columns;
  params.Height = params.OriginalHeight = info.rows;
  params.ImageCount = info.frames;
  // A parameters-only read stops here, after filling size, bit depth, samples and frame count.
  if (paramsOnly) return;
  reader.DecodePixels();
}

// Runs a parameters-only read with its own bitmap, parameters, and a progress whose abort flag
// stays false. When pixel data is found, the result is the frame count, 1 if (0028,0008) is
// absent.
int CountDicomFrames(TPxStream& stream) {
  TPxBitmap bitmap;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  ReadDicomStream(stream, bitmap, params, true, progress);
  return params.ImageCount;
}

void RegisterDicomCodec() {
  TPxCodec codec;
  codec.fileType = ioDICOM;
  // The reader and the counter are installed for ioDICOM in the format registry.
  codec.read = [](TPxStream& s, TPxBitmap& b, TIOParamsVals& p, bool paramsOnly, TPxProgress& pr) {
    ReadDicomStream(s, b, p, paramsOnly, pr);
  };
  codec.count = [](TPxStream& s) { return CountDicomFrames(s); };
  FormatRegistry().InstallCodec(codec);
}

}  // namespace px
