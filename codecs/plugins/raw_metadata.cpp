// Metadata of camera RAW files: the TIFF structure most of them are (or embed), and the
// CIFF heap of older files that have none.

#include "codecs/plugins/raw_metadata.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "codecs/io/byte_reader.h"
#include "codecs/io/progress.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/metadata/exif.h"
#include "codecs/plugins/stream_views.h"
#include "codecs/tiff/tiff.h"

namespace px {

namespace {

// A progress record of its own, so that scratch reads never touch the caller's Aborting.
struct QuietProgress {
  // The flag the progress record's Aborting points at; a failing scratch read sets it, and
  // Failed() reads it back afterwards, so a failure is noticed even without an exception.
  std::atomic<bool> aborting{false};
  TPxProgress progress{nullptr, &aborting};
  bool Failed() const { return aborting.load(); }
};

// TIFF photometric interpretations of raw sensor data, which are no preview.
constexpr int kPhotometricCfa = 32803;
constexpr int kPhotometricLinearRaw = 34892;

// True when every byte of every row is zero, which marks an all-black decoded preview; a bitmap of
// height 0 also counts as all zero.
bool AllZero(const TPxBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto row = bitmap.Row(y);
    if (std::any_of(row.begin(), row.end(), [](uint8_t b) { return b != 0; })) return false;
  }
  return true;
}

// Images 0 and 1 of the TIFF structure at `base`: the narrower one that decodes becomes
// the EXIF thumbnail, unless it is all black. Sizes come from the directories first, so
// only the chosen image is decoded.
void ReadTiffThumbnail(TPxStream& s, int64_t base, TIOParamsVals& params) {
  // An image index whose directory passed the checks, with its width as the sort key.
  struct Candidate {
    int index = 0, width = 0;
  };
  std::vector<Candidate> candidates;
  TPxTiffReadOptions options;
  options.ignoreAlpha = true;
  // The first pass reads only parameters for images 0 and 1, and each read seeks back to base
  // first because ReadTiffStream moves the stream.
  for (int index = 0; index < 2; ++index) {
    TIOParamsVals scratch;
    scratch.TIFF_ImageIndex = index;
    QuietProgress quiet;
    TPxBitmap none;
    s.Seek(base);
    try {
      ReadTiffStream(s, none, scratch, true, quiet.progress, options);
    } catch (const std::exception&) {
      continue;
    }
    // A read that fails or throws, a missing size, or raw sensor photometry drops the index.
    if (quiet.Failed() || scratch.Width <= 0 || scratch.Height <= 0) continue;
    if (scratch.TIFF_PhotometIntepret == kPhotometricCfa || scratch.TIFF_PhotometIntepret == kPhotometricLinearRaw)
      continue;
    candidates.push_back({index, scratch.Width});
  }
  // stable_sort keeps image 0 before image 1 when widths tie, so widths 160 and 160 try image 0
  // first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.width < b.width; });
  // The second pass decodes in width order. The first image that decodes ends the search, even
  // when it is all black and so sets no thumbnail. A narrower image that fails to decode falls
  // back to the wider one.
  for (const Candidate& c : candidates) {
    TIOParamsVals scratch;
    scratch.TIFF_ImageIndex = c.index;
    QuietProgress quiet;
    auto bitmap = std::make_unique<TPxBitmap>();
    s.Seek(base);
    try {
      ReadTiffStream(s, *bitmap, scratch, false, quiet.progress, options);
    } catch (const std::exception&) {
      continue;
    }
    if (quiet.Failed() || bitmap->IsEmpty()) continue;  // did not decode: as if absent
    if (!AllZero(*bitmap)) params.EXIF_Bitmap = std::move(bitmap);
    return;
  }
}

// Reads the byte-order mark at base, skips the magic number that FindRawTiffHeader already
// checked, and takes the first-directory offset for directory 0 of the view.
void ReadTiffMetadata(TPxStream& s, int64_t base, TIOParamsVals& params) {
  TPxReader r(s);
  r.seek(static_cast<uint64_t>(base));
  // "MM" read little-endian gives 0x4D4D; anything else, "II" included, is taken as little-endian.
  const bool bigEndian = r.u16le() == 0x4D4D;
  r.u16(bigEndian);
  const uint32_t first = r.u32(bigEndian);
  TPxTiffView view{s, base, bigEndian};
  try {
    // An exception inside the directory keeps the fields filled before it, and EXIF_HasExif is set
    // regardless.
    ReadExifDirectory(view, first, TPxExifDirectory::Image, params);
  } catch (const std::exception&) {
  }
  params.EXIF_HasExif = true;
  ReadTiffThumbnail(s, base, params);
  // ResolutionUnit 3 means centimetres, so 28.35 dots per cm becomes trunc(28.35 × 2.54) = 72 dpi.
  const double factor = params.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
  // A file without a resolution keeps the default rather than 0 dots per inch.
  auto dpi = [&](double resolution, int& out) {
    const double v = std::trunc(resolution * factor);
    // NaN, infinity, values below 1 and values of 1e6 or more leave the output untouched.
    if (std::isfinite(v) && v >= 1 && v < 1e6) out = static_cast<int>(v);
  };
  dpi(params.EXIF_XResolution, params.DpiX);
  dpi(params.EXIF_YResolution, params.DpiY);
}

// ---- CIFF ----

class CiffReader {
 public:
  // Walks one CIFF file: Heap() recurses through the heaps and collects fields into params_.
  // Finish() must run after the walk to decode the chosen JPEG and build the maker-note block.
  CiffReader(TPxStream& s, TIOParamsVals& params, bool bigEndian) : s_(s), r_(s), params_(params), be_(bigEndian) {}

  void Heap(int64_t start, int64_t length, int depth);
  void Finish();

 private:
  // Sub-heaps deeper than this are ignored; the root heap is depth 0.
  static constexpr int kMaxDepth = 8;
  // Records beyond this many in one heap are skipped, whatever count the heap stores.
  static constexpr int kMaxRecordsPerHeap = 256;
  static constexpr int kMaxRecords = 4096;  // over all heaps: sub-heaps cannot multiply the work

  std::vector<uint8_t> Data(int64_t at, uint32_t size, size_t limit);
  std::string Text(const std::vector<uint8_t>& data, size_t& at);
  void Record(int64_t heapStart, int64_t heapLength, int depth, int64_t recordAt);
  void EmbeddedJpeg(int64_t at, uint32_t size);
  uint16_t U16(const uint8_t* p) const { return be_ ? LoadU16BE(p) : LoadU16LE(p); }
  uint32_t U32(const uint8_t* p) const { return be_ ? LoadU32BE(p) : LoadU32LE(p); }

  TPxStream& s_;
  TPxReader r_;
  TIOParamsVals& params_;
  bool be_;
  int records_ = 0;
  // The embedded JPEG chosen so far; at stays -1 until a header decodes.
  struct {
    int64_t at = -1, size = 0;
    int width = 0, height = 0;
  } jpeg_;
  // Maker-note arrays as (tag, values) pairs: tag 4 from record 0x102A and tag 1 from record
  // 0x102D.
  std::vector<std::pair<uint16_t, std::vector<uint16_t>>> makerArrays_;
};

// Reads at most limit bytes of a record's data, so longer values are truncated.
std::vector<uint8_t> CiffReader::Data(int64_t at, uint32_t size, size_t limit) {
  r_.seek(static_cast<uint64_t>(at));
  return r_.bytes(std::min<uint64_t>(size, limit));
}

// Takes a NUL-terminated string starting at `at` and leaves `at` just past the NUL, so successive
// calls walk consecutive strings. Data without a NUL yields the rest.
std::string CiffReader::Text(const std::vector<uint8_t>& data, size_t& at) {
  std::string s;
  while (at < data.size() && data[at] != 0) s += static_cast<char>(data[at++]);
  // This can move `at` past data.size(), which the loop condition of the next call tolerates.
  ++at;
  return s;
}

// A heap's last four bytes hold the offset of its record directory from start. The directory is a
// 16-bit count followed by 10-byte records. Nothing is read when depth exceeds kMaxDepth or the
// heap is shorter than 6 bytes.
void CiffReader::Heap(int64_t start, int64_t length, int depth) {
  if (depth > kMaxDepth || length < 6) return;
  r_.seek(static_cast<uint64_t>(start + length - 4));
  const uint32_t directory = r_.u32(be_);
  // The directory must leave room for its count and the trailing offset: a 100-byte heap allows
  // offsets up to 94.
  if (directory > static_cast<uint64_t>(length - 6)) return;
  r_.seek(static_cast<uint64_t>(start + directory));
  const int count = std::min<int>(r_.u16(be_), kMaxRecordsPerHeap);
  const int64_t first = start + directory + 2;
  // records_ counts across all heaps, failed records included, so at most kMaxRecords records are
  // visited in total.
  for (int i = 0; i < count && records_ < kMaxRecords; ++i, ++records_) {
    const int64_t at = first + int64_t{10} * i;
    // A record that would run past the heap's end stops this heap's walk.
    if (at + 10 > start + length) break;
    try {
      Record(start, length, depth, at);
    } catch (const TPxDataError&) {
      // A damaged record loses itself only.
    }
  }
}

// A record holds a 16-bit type, then a 32-bit size and a 32-bit offset. When the top two type bits
// are 01, the 8 value bytes sit in the record itself. Otherwise offset and size locate the data
// inside the heap and are checked before reading.
void CiffReader::Record(int64_t heapStart, int64_t heapLength, int depth, int64_t recordAt) {
  r_.seek(static_cast<uint64_t>(recordAt));
  uint8_t raw[10];
  r_.bytes(raw);
  const uint16_t type = U16(raw);
  const uint32_t size = U32(raw + 2), offset = U32(raw + 6);
  const bool inRecord = (type >> 14) == 1;
  const uint16_t code = type & 0x3FFF;
  // Written as size > length - offset so the sum cannot overflow.
  if (!inRecord && (offset > static_cast<uint64_t>(heapLength) || size > static_cast<uint64_t>(heapLength) - offset))
    return;  // points outside its heap
  const int64_t at = heapStart + offset;
  // In-record data is always the record's own 8 bytes, whatever limit is asked for.
  auto data = [&](size_t limit) {
    return inRecord ? std::vector<uint8_t>(raw + 2, raw + 10) : Data(at, size, limit);
  };
  switch (code) {
    case 0x0805: {
      size_t i = 0;
      params_.EXIF_ImageDescription = Text(data(4096), i);
      break;
    }
    case 0x080A: {
      const auto d = data(4096);
      size_t i = 0;
      params_.EXIF_Make = Text(d, i);
      params_.EXIF_Model = Text(d, i);
      break;
    }
    case 0x080B: {
      size_t i = 0;
      params_.EXIF_Software = Text(data(4096), i);
      break;
    }
    case 0x1810: {
      const auto d = data(8);
      // Fewer than 8 bytes leave the image size unset.
      if (d.size() < 8) break;
      // Width and height are capped at INT32_MAX so the cast to int cannot turn negative.
      params_.EXIF_ExifImageWidth = static_cast<int>(std::min<uint32_t>(U32(d.data()), INT32_MAX));
      params_.EXIF_ExifImageHeight = static_cast<int>(std::min<uint32_t>(U32(d.data() + 4), INT32_MAX));
      break;
    }
    case 0x102A:
    case 0x102D: {
      const auto d = data(2 * 4096);
      std::vector<uint16_t> values;
      // An odd trailing byte is dropped.
      for (size_t i = 0; i + 1 < d.size(); i += 2) values.push_back(U16(d.data() + i));
      makerArrays_.emplace_back(code == 0x102A ? 4 : 1, std::move(values));
      break;
    }
    case 0x2007:
    case 0x2008:
      // Only data inside the heap is tried as a JPEG; in-record values are skipped.
      if (!inRecord) EmbeddedJpeg(at, size);
      break;
    case 0x2800: case 0x2807: case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x300A: case 0x300B:
      // A sub-heap lies inside its parent and is smaller, so the walk always ends.
      if (!inRecord && size < heapLength) Heap(at, size, depth + 1);
      break;
    default:
      break;
  }
}

// Reads only the JPEG header, through a window onto the record's data. The image is kept when it
// is the first that decodes, or when it is smaller in both width and height than the current one.
// Its pixels are decoded once, in Finish.
void CiffReader::EmbeddedJpeg(int64_t at, uint32_t size) {
  TPxWindowStream window(s_, at, size);
  TIOParamsVals scratch;
  QuietProgress quiet;
  TPxBitmap none;
  TPxJpegReadOptions options;
  options.readIcc = false;
  options.parseMetadata = false;
  try {
    ReadJpegStream(window, none, scratch, true, quiet.progress, options);
  } catch (const std::exception&) {
    return;
  }
  if (quiet.Failed() || scratch.Width <= 0 || scratch.Height <= 0) return;
  // A kept 1536×1024 is replaced by 160×120, but not by 2048×100.
  if (jpeg_.at < 0 || (scratch.Width < jpeg_.width && scratch.Height < jpeg_.height)) {
    jpeg_.at = at;
    jpeg_.size = size;
    jpeg_.width = scratch.Width;
    jpeg_.height = scratch.Height;
  }
}

// Decodes the chosen JPEG into EXIF_Bitmap, then packs the maker arrays into one TIFF directory in
// the file's byte order as EXIF_Tags. With no arrays, EXIF_Tags is left alone.
void CiffReader::Finish() {
  if (jpeg_.at >= 0) {
    TPxWindowStream window(s_, jpeg_.at, jpeg_.size);
    TIOParamsVals scratch;
    QuietProgress quiet;
    auto bitmap = std::make_unique<TPxBitmap>();
    TPxJpegReadOptions options;
    options.readIcc = false;
    options.parseMetadata = false;
    try {
      ReadJpegStream(window, *bitmap, scratch, false, quiet.progress, options);
      // A decode that throws or yields an empty bitmap leaves EXIF_Bitmap as it was.
      if (!bitmap->IsEmpty()) params_.EXIF_Bitmap = std::move(bitmap);
    } catch (const std::exception&) {
    }
  }
  if (makerArrays_.empty()) return;
  // One TIFF directory: entry count, 12-byte entries (SHORT arrays), their values after.
  std::vector<uint8_t> block;
  auto put16 = [&](uint16_t v) {
    if (be_) block.insert(block.end(), {uint8_t(v >> 8), uint8_t(v)});
    else block.insert(block.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto put32 = [&](uint32_t v) {
    if (be_) block.insert(block.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else block.insert(block.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  // Entries are ordered by tag, as TIFF directories are; two records with the same code give two
  // entries with the same tag.
  std::sort(makerArrays_.begin(), makerArrays_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t entries = makerArrays_.size();
  // Value offsets count from the start of the block: with two entries, the first outside value
  // starts at 2 + 24 = 26. No next-directory offset is written.
  uint32_t dataAt = static_cast<uint32_t>(2 + 12 * entries);
  put16(static_cast<uint16_t>(entries));
  for (const auto& [tag, values] : makerArrays_) {
    put16(tag);
    // Type 3 is SHORT.
    put16(3);
    put32(static_cast<uint32_t>(values.size()));
    if (values.size() <= 2) {
      // Up to four bytes sit in the entry itself, as TIFF readers expect.
      for (size_t i = 0; i < 2; ++i) put16(i < values.size() ? values[i] : 0);
    } else {
      // Arrays of three or more values are stored after all entries, in the same sorted order the
      // loop below writes them.
      put32(dataAt);
      dataAt += static_cast<uint32_t>(values.size() * 2);
    }
  }
  for (const auto& entry : makerArrays_)
    if (entry.second.size() > 2)
      for (uint16_t v : entry.second) put16(v);
  params_.EXIF_Tags = std::move(block);
}

}  // namespace

// Reads at most kRawTiffSearchBytes + 7 bytes from offset 0, so a header at the last searched
// offset still has its 8 bytes. The first-directory offset is read as signed, so values of 2^31
// and above are rejected, as is any offset not below the stream size. The stream is left after the
// bytes read.
int64_t FindRawTiffHeader(TPxStream& s) {
  const int64_t size = s.Size();
  std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(size, 0, kRawTiffSearchBytes + 7)));
  s.Seek(0);
  head.resize(s.Read(head.data(), head.size()));
  for (size_t i = 0; i + 8 <= head.size() && i < static_cast<size_t>(kRawTiffSearchBytes); ++i) {
    const bool little = head[i] == 'I' && head[i + 1] == 'I';
    const bool big = head[i] == 'M' && head[i + 1] == 'M';
    if (!little && !big) continue;
    const uint16_t magic = little ? LoadU16LE(&head[i + 2]) : LoadU16BE(&head[i + 2]);
    // 42 is the standard TIFF magic; the two other values are accepted as well.
    if (magic != 42 && magic != 0x4F52 && magic != 0x5352) continue;
    const auto first = static_cast<int32_t>(little ? LoadU32LE(&head[i + 4]) : LoadU32BE(&head[i + 4]));
    if (first >= 0 && first < size) return static_cast<int64_t>(i);
  }
  return -1;
}

// The 14-byte header holds the byte order, a 32-bit header length that is also where the root heap
// starts, and the signature at byte 6. The root heap runs from there to the end of the stream.
void ReadCiffMetadata(TPxStream& s, TIOParamsVals& params) {
  try {
    TPxReader r(s);
    r.seek(0);
    uint8_t header[14];
    r.bytes(header);
    const bool little = header[0] == 'I' && header[1] == 'I';
    const bool big = header[0] == 'M' && header[1] == 'M';
    const bool signature = std::equal(header + 6, header + 14, "HEAPCCDR");
    // The function returns only when the byte order and the signature are both absent; either
    // alone lets the walk go on, and anything but "MM" is read as little-endian.
    if (!little && !big && !signature) return;
    const uint32_t headerLength = big ? LoadU32BE(header + 2) : LoadU32LE(header + 2);
    // A header length at or past the end leaves no heap to walk.
    if (headerLength >= static_cast<uint64_t>(s.Size())) return;
    CiffReader ciff(s, params, big);
    ciff.Heap(headerLength, s.Size() - headerLength, 0);
    ciff.Finish();
  } catch (const TPxDataError&) {
  }
}

// Uses TIFF metadata when a header lies within the search range, else CIFF, and swallows failures
// of either. The IPTC pass then reads the whole stream from offset 0 as a TIFF file, wherever the
// header was found, and replaces IPTC_Info only when it found records.
void ReadRawMetadata(TPxStream& s, TIOParamsVals& params) {
  try {
    const int64_t tiff = FindRawTiffHeader(s);
    if (tiff >= 0) ReadTiffMetadata(s, tiff, params);
    else ReadCiffMetadata(s, params);
  } catch (const std::exception&) {
  }
  // IPTC records live in the main TIFF structure, when the file is one.
  try {
    TIOParamsVals scratch;
    QuietProgress quiet;
    TPxBitmap none;
    s.Seek(0);
    ReadTiffStream(s, none, scratch, true, quiet.progress);
    if (!scratch.IPTC_Info.records.empty()) params.IPTC_Info = std::move(scratch.IPTC_Info);
  } catch (const std::exception&) {
  }
}

}  // namespace px
