/*
 * Guesses an image format from a stream's first bytes and, for files, weighs that guess against
 * the extension's registry row. DetectContent reads up to 64 KiB from the caller's position into a
 * Head and runs fixed tests in an order that matters, since looser signatures could match files an
 * earlier test claims. Registry test routines follow, then the installed camera recogniser. The
 * TIFF tests parse the first directory through the checked reader, so truncation surfaces as an
 * exception that the public wrappers turn into false or unknown.
 */
#include "codecs/io/detect.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/text.h"

namespace px {

namespace {

// A function-local static, so it exists before first use; while empty, the last detection step is
// skipped.
std::function<bool(TPxStream&)>& CameraRecognizer() {
  static std::function<bool(TPxStream&)> recognizer;
  return recognizer;
}

// The first bytes of the stream from position P, read once for the cheap tests.
struct Head {
  // At most 64 KiB, and fewer than avail when the stream is longer or Read returned fewer bytes.
  std::vector<uint8_t> bytes;
  int64_t avail = 0;  // bytes from P to the end

  bool Has(size_t n) const { return bytes.size() >= n; }
  // Each reader returns 0 for a field beyond the head, so tests compare without bounds checks; a
  // test that expects 0 must check Has or avail itself.
  uint16_t U16LE(size_t at) const { return Has(at + 2) ? LoadU16LE(&bytes[at]) : 0; }
  uint16_t U16BE(size_t at) const { return Has(at + 2) ? LoadU16BE(&bytes[at]) : 0; }
  uint32_t U32LE(size_t at) const { return Has(at + 4) ? LoadU32LE(&bytes[at]) : 0; }
  uint32_t U32BE(size_t at) const { return Has(at + 4) ? LoadU32BE(&bytes[at]) : 0; }
  bool Equals(size_t at, std::string_view s) const {
    return Has(at + s.size()) && std::memcmp(&bytes[at], s.data(), s.size()) == 0;
  }
  // The first bytes read as a zero-ended string of at most `max` characters.
  std::string ZString(size_t max) const {
    std::string s;
    // Stops at a zero byte, after max characters or at the head's end: bytes J, F, I, F, 0 with
    // max 5 give "JFIF".
    for (size_t i = 0; i < max && i < bytes.size() && bytes[i] != 0; ++i) s += static_cast<char>(bytes[i]);
    return s;
  }
};

// A stream window starting at P, so that tests see offsets relative to where they began.
class OffsetStream final : public TPxStream {
 public:
  // Reads and the current position are shared with the base; only Seek, Position and Size are
  // shifted, so seeking to 0 lands on the caller's original position.
  OffsetStream(TPxStream& base, int64_t origin) : base_(base), origin_(origin) {}
  size_t Read(void* dst, size_t n) override { return base_.Read(dst, n); }
  void Write(const void*, size_t) override { throw TPxWriteError("read-only"); }
  void Seek(int64_t pos) override { base_.Seek(origin_ + pos); }
  int64_t Position() const override { return base_.Position() - origin_; }
  int64_t Size() const override { return base_.Size() - origin_; }

 private:
  TPxStream& base_;
  int64_t origin_;
};

struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Reads the first directory of a TIFF-structured stream (position 0 of `s`).
bool ReadFirstIfd(TPxStream& s, std::vector<TiffEntry>& entries, bool& bigEndian) {
  // Rewinds itself, so callers need not position the stream; it is left wherever reading stopped.
  s.Seek(0);
  TPxReader r(s);
  // The byte-order mark, the version field and the directory offset fill the first eight bytes, so
  // a shorter or equal stream cannot hold a directory.
  if (s.Size() <= 8) return false;
  // Read little-endian, "II" gives 0x4949 and "MM" gives 0x4D4D, the latter meaning big-endian
  // fields.
  const uint16_t order = r.u16le();
  if (order != 0x4949 && order != 0x4D4D) return false;
  bigEndian = order == 0x4D4D;
  r.u16(bigEndian);
  const uint32_t ifd = r.u32(bigEndian);
  // An offset at or past the end fails here rather than throwing later.
  if (ifd >= static_cast<uint64_t>(s.Size())) return false;
  if (bigEndian) {
    r.seek(8);
    if (r.u8() == 0xBA) return false;
  }
  r.seek(ifd);
  const uint16_t count = r.u16(bigEndian);
  // Checks that count 12-byte entries are present before reserving, so a corrupt count cannot
  // force a large allocation: count 100 needs 1200 bytes.
  r.need(uint64_t{count} * 12);
  entries.clear();
  entries.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    TiffEntry e{};
    e.tag = r.u16(bigEndian);
    e.type = r.u16(bigEndian);
    e.count = r.u32(bigEndian);
    uint8_t v[4];
    r.bytes(v);
    // Short values sit in the first two bytes of the value field.
    e.value = (e.type == 3 && e.count == 1) ? (bigEndian ? LoadU16BE(v) : LoadU16LE(v))
                                             : (bigEndian ? LoadU32BE(v) : LoadU32LE(v));
    entries.push_back(e);
  }
  return true;
}

// Returns the first entry with that tag, or nullptr; the pointer stays valid only while entries is
// unchanged.
const TiffEntry* FindTag(const std::vector<TiffEntry>& entries, uint16_t tag) {
  for (const auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// avail must exceed 22, the 6-byte header plus one 16-byte entry; every entry named by the count
// must lie within the head.
bool IconTest(const Head& h, uint16_t type) {
  if (h.avail <= 22) return false;
  if (h.U16LE(0) != 0 || h.U16LE(2) != type) return false;
  const uint16_t count = h.U16LE(4);
  if (count == 0) return false;
  for (size_t i = 0; i < count; ++i) {
    const size_t e = 6 + i * 16;
    if (!h.Has(e + 16)) return false;
    if (h.bytes[e + 3] != 0) return false;
    if (h.U32LE(e + 8) == 0) return false;
    // The offset may not point back into the directory: the first entry spans bytes 6 to 21, so
    // its offset must be at least 22.
    if (h.U32LE(e + 12) < e + 16) return false;
  }
  return true;
}

// No signature exists here, so the test needs the 18-byte header with plausible type, depth and
// colour-map byte and non-zero 16-bit fields at offsets 12 and 14.
bool TgaTest(const Head& h) {
  if (!h.Has(18)) return false;
  const uint8_t type = h.bytes[2], depth = h.bytes[16], cmap = h.bytes[1];
  const bool typeOk = (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && cmap <= 1 && h.U16LE(12) != 0 && h.U16LE(14) != 0;
}

// At most ten digits, so stoll cannot overflow; "0" and "12a" fail, "007" passes.
bool PositiveInteger(const std::string& t) {
  if (t.empty() || t.size() > 10) return false;
  if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoll(t) > 0;
}

// Accepts magic P1 to P6 followed by two positive integers and, except for P1 and P4, a fourth
// token: "P6 640 480 255" passes, "P5 640 480" does not.
bool PnmTest(const Head& h) {
  // Up to 501 whitespace-separated tokens; a '#' starts a comment that runs to the end
  // of its line (comments such as "# made by a scanner" hold blanks).
  std::vector<std::string> tokens;
  std::string cur;
  bool comment = false;
  for (size_t i = 0; i < h.bytes.size() && tokens.size() < 501; ++i) {
    const char c = static_cast<char>(h.bytes[i]);
    if (comment) {
      comment = c != '\n' && c != '\r';
      continue;
    }
    // A '#' inside a token belongs to it; only at a token's start does it open a comment.
    if (c == '#' && cur.empty()) {
      comment = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // A final token with no whitespace after it counts only when the head holds the whole stream,
  // since otherwise it may be cut at the 64 KiB edge.
  if (!cur.empty() && tokens.size() < 501 && static_cast<int64_t>(h.bytes.size()) == h.avail) tokens.push_back(cur);
  if (tokens.empty()) return false;
  const std::string& magic = tokens[0];
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
  if (tokens.size() < 3 || !PositiveInteger(tokens[1]) || !PositiveInteger(tokens[2])) return false;
  if (magic == "P1" || magic == "P4") return true;
  return tokens.size() >= 4;
}

// Up to 1024 offsets follow the signature word: a zero offset ends the list with success, an
// offset at or past the end fails, and running out of head bytes fails.
bool DcxTest(const Head& h) {
  if (h.U32LE(0) != 987654321u) return false;
  for (size_t i = 0; i < 1024; ++i) {
    const size_t at = 4 + i * 4;
    if (!h.Has(at + 4)) return false;
    const uint32_t off = h.U32LE(at);
    if (off == 0) return true;
    if (off >= static_cast<uint64_t>(h.avail)) return false;
  }
  return true;
}

bool WmfTest(const Head& h) {
  // When the first word has one particular value, the checked header begins 22 bytes later.
  const size_t at = h.U32LE(0) == 0x9AC6CDD7u ? 22 : 0;
  if (!h.Has(at + 18)) return false;
  return h.U16LE(at) == 1 && h.U16LE(at + 2) == 9 && h.U16LE(at + 16) == 0;
}

bool BrandIn(const Head& h, size_t at, std::initializer_list<std::string_view> brands) {
  for (std::string_view b : brands)
    if (h.Equals(at, b)) return true;
  return false;
}

// ISO base media files: the ftyp box's major brand decides, else its compatible brands.
int IsoMediaTest(const Head& h) {
  if (!h.Equals(4, "ftyp")) return ioUnknown;
  const uint32_t size = h.U32BE(0);
  // The whole ftyp box, sized by its first big-endian word, must fit in the head.
  if (size < 16 || !h.Has(size)) return ioUnknown;
  const auto avif = {std::string_view("avif"), std::string_view("avis")};
  const auto heif = {std::string_view("heic"), std::string_view("heix"), std::string_view("heim"),
                     std::string_view("heis"), std::string_view("hevc"), std::string_view("hevx"),
                     std::string_view("hevm"), std::string_view("hevs"), std::string_view("mif1"),
                     std::string_view("msf1")};
  if (BrandIn(h, 8, avif)) return ioAVIF;
  // The generic mif1 and msf1 major brands do not decide here, so an AVIF compatible brand can
  // still win.
  if (BrandIn(h, 8, heif) && !h.Equals(8, "mif1") && !h.Equals(8, "msf1")) return ioHEIF;
  for (size_t at = 16; at + 4 <= size; at += 4)
    if (BrandIn(h, at, avif)) return ioAVIF;
  // This loop starts at the major brand, so a mif1 or msf1 major brand without an AVIF compatible
  // brand still ends as HEIF.
  for (size_t at = 8; at + 4 <= size; at += 4)
    if (BrandIn(h, at, heif)) return ioHEIF;
  return ioUnknown;
}

// An SVG document: text whose first element is <svg, after an optional byte-order mark,
// XML declaration, comments and doctype.
bool SvgTest(const Head& h) {
  // Only the first 4 KiB are scanned; every construct before the root must be a comment,
  // declaration or processing instruction closed inside that window.
  const size_t n = std::min<size_t>(h.bytes.size(), 4096);
  size_t i = h.Equals(0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < n) {
    const uint8_t c = h.bytes[i];
    if (std::isspace(c)) {
      ++i;
      continue;
    }
    if (c != '<') return false;
    // "<svgx" and a tag cut off at the window's end do not match.
    if (h.Equals(i, "<svg") && i + 4 < n && (std::isspace(h.bytes[i + 4]) || h.bytes[i + 4] == '>')) return true;
    std::string_view close = ">";
    if (h.Equals(i, "<!--")) close = "-->";
    else if (!h.Equals(i, "<?") && !h.Equals(i, "<!")) return false;
    const auto* begin = reinterpret_cast<const char*>(h.bytes.data());
    // Comments close with "-->" because they may hold '>'.
    const size_t end = std::string_view(begin, n).find(close, i + 2);
    if (end == std::string_view::npos) return false;
    i = end + close.size();
  }
  return false;
}

int DetectContent(TPxStream& base, int64_t origin) {
  OffsetStream s(base, origin);
  Head h;
  h.avail = s.Size();
  if (h.avail <= 0) return ioUnknown;
  h.bytes.resize(static_cast<size_t>(std::min<int64_t>(h.avail, 64 * 1024)));
  s.Seek(0);
  h.bytes.resize(s.Read(h.bytes.data(), h.bytes.size()));
  // S is the length from the caller's position and gives each signature a least plausible file
  // size; the head itself may be shorter.
  const int64_t S = h.avail;

  if (S > 12 && h.ZString(5) == "JFIF") return ioJPEG;
  if (S > 13 && h.Equals(0, "GIF")) return ioGIF;
  if (S > 12 && h.ZString(5) == "PCX2") return ioPCX;
  if (S > 4 && h.ZString(4) == "PCX") return ioPCX;
  if (S > 14 && h.U16LE(0) == 0x4D42) return ioBMP;
  if (S > 128 && h.bytes[0] == 0x0A && h.bytes[1] <= 5) return ioPCX;
  if (S > 12 && h.ZString(5) == "TIFF") return ioTIFF;
  // A camera file with TIFF structure is left for the camera recogniser instead of being claimed
  // as TIFF.
  if (IsTiffStructure(s) && !IsCameraRawTiff(s)) return ioTIFF;
  if (S > 8 && h.Has(4) && h.bytes[0] == 137 && h.bytes[1] == 80 && h.bytes[2] == 78 && h.bytes[3] == 71) return ioPNG;
  if (h.Equals(128, "DICM")) return ioDICOM;
  if (IconTest(h, 1)) return ioICO;
  if (IconTest(h, 2)) return ioCUR;
  if (TgaTest(h)) return ioTGA;
  if (PnmTest(h)) return ioPXM;
  // A document's embedded JPEG thumbnail can sit inside the first 150 bytes, so the
  // PSD header is recognised before the search for a JPEG start.
  // Version 2 is the large-document form; 32 bits are float samples.
  if (h.Equals(0, "8BPS") && (h.U16BE(4) == 1 || h.U16BE(4) == 2)) {
    const uint16_t channels = h.U16BE(12), depth = h.U16BE(22), mode = h.U16BE(24);
    if (h.Has(26) && channels >= 1 && channels <= 24 && ((depth >= 1 && depth <= 16) || depth == 32) && mode < 10)
      return ioPSD;
  }
  // The newer containers are recognised by their signatures before the JPEG start search,
  // which could otherwise find FF D8 FF among their first bytes.
  if (S > 12 && h.Equals(0, "RIFF") && h.Equals(8, "WEBP")) return ioWEBP;
  if (const int iso = IsoMediaTest(h); iso != ioUnknown) return iso;
  if (h.Has(2) && h.bytes[0] == 0xFF && h.bytes[1] == 0x0A) return ioJXL;
  if (h.Has(12) && h.U32BE(0) == 12 && h.Equals(4, "JXL \x0D\x0A\x87\x0A")) return ioJXL;
  // The JPEG start marker may begin at any of the first 150 bytes.
  for (size_t i = 0; i < 150; ++i)
    if (h.Has(i + 3) && h.bytes[i] == 0xFF && h.bytes[i + 1] == 0xD8 && h.bytes[i + 2] == 0xFF) return ioJPEG;
  if (h.U32BE(0) == 12 && h.U32BE(4) == 0x6A502020u && h.U32BE(8) == 0x0D0A870Au) return ioJP2;
  if (h.Has(4) && h.U16BE(0) == 0xFF4F && h.U16BE(2) == 0xFF51) return ioJ2K;
  if (h.Equals(0, "RIFF") && h.Equals(8, "AVI ")) return ioAVI;
  if (DcxTest(h)) return ioDCX;
  if (WmfTest(h)) return ioWMF;
  if (h.Has(44) && h.U32LE(0) == 1 && h.U32LE(40) == 0x464D4520u) return ioEMF;
  if (SvgTest(h)) return ioSVG;
  // Registry routines run only after every built-in test fails, each from position 0, and the
  // first to accept decides.
  for (const auto& row : FormatRegistry().Rows()) {
    if (!row.TestRoutine) continue;
    s.Seek(0);
    if (row.TestRoutine(s)) return row.FileType;
  }
  s.Seek(0);
  if (CameraRecognizer() && CameraRecognizer()(s)) return ioRAW;
  return ioUnknown;
}

}  // namespace

// A parsable first directory holding tags 256 and 257 counts; any exception, such as TPxDataError
// from truncation, gives false.
bool IsTiffStructure(TPxStream& s) {
  try {
    std::vector<TiffEntry> entries;
    bool be = false;
    if (!ReadFirstIfd(s, entries, be)) return false;
    return FindTag(entries, 256) && FindTag(entries, 257);
  } catch (const std::exception&) {
    return false;
  }
}

// Three patterns qualify: tag 50706 as four type-1 values, tag 262 as one SHORT holding 32803 or
// 34892, or tags 330 and 37398 present with the 256 and 257 values both below 200.
bool IsCameraRawTiff(TPxStream& s) {
  try {
    std::vector<TiffEntry> entries;
    bool be = false;
    if (!ReadFirstIfd(s, entries, be)) return false;
    if (const TiffEntry* e = FindTag(entries, 50706); e && e->type == 1 && e->count == 4) return true;
    if (const TiffEntry* e = FindTag(entries, 262);
        e && e->type == 3 && e->count == 1 && (e->value == 32803 || e->value == 34892))
      return true;
    const TiffEntry* w = FindTag(entries, 256);
    const TiffEntry* hgt = FindTag(entries, 257);
    return FindTag(entries, 330) && FindTag(entries, 37398) && w && hgt && w->value < 200 && hgt->value < 200;
  } catch (const std::exception&) {
    return false;
  }
}

int DetectStreamFormat(TPxStream& stream) {
  // The catch-all also covers std::bad_alloc, so the seek back to origin runs whatever detection
  // does.
  const int64_t origin = stream.Position();
  int result = ioUnknown;
  try {
    result = DetectContent(stream, origin);
  } catch (...) {
    result = ioUnknown;
  }
  stream.Seek(origin);
  return result;
}

// Replaces any earlier recogniser; an empty function switches the final step off.
void SetCameraRawRecognizer(std::function<bool(TPxStream&)> recognizer) {
  CameraRecognizer() = std::move(recognizer);
}

int DetectFileFormat(const std::string& name, bool verify) {
  if (name.empty()) return ioUnknown;
  struct stat st {};
  // Missing files and anything that is not a regular file, such as a directory, give ioUnknown
  // before any open.
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ioUnknown;
  int content = ioUnknown;
  try {
    TPxFileStream f(name, TPxFileStream::Mode::Read);
    content = DetectStreamFormat(f);
  } catch (...) {
    content = ioUnknown;
  }
  const std::string ext = ExtractFileExt(name);
  const TPxFileFormatInfo* row = ext.empty() ? nullptr : FormatRegistry().FindByExtension(ext);
  // TIFF content does not rule out RAW, because IsCameraRawTiff matches only some camera files, so
  // the RAW extension wins.
  if (row && row->FileType == ioRAW && content == ioTIFF) return ioRAW;
  // A row that is not internal decides outright, whatever the content or verify.
  if (row && !row->Internal) return row->FileType;
  // With verify, recognised content must agree with an internal row: PNG content under an internal
  // PNG row gives PNG, JPEG content gives ioUnknown; icon and cursor content defers to the row.
  if (verify && content != ioUnknown) {
    if (!row || content == ioICO || content == ioCUR) return row ? row->FileType : ioUnknown;
    if (row->FileType != content) return ioUnknown;
    return content;
  }
  return content;
}

// Looks only at the extension; the file is not opened.
bool HasReaderForName(const std::string& name) {
  const std::string ext = ExtractFileExt(name);
  if (ext.empty()) return false;
  const TPxFileFormatInfo* row = FormatRegistry().FindByExtension(ext);
  return row && FormatRegistry().CanRead(*row);
}

}  // namespace px
