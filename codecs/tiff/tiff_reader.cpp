// TIFF reader: one directory of the chain (or a SubIFD, or one tile) into the bitmap.
// Compressed strips and tiles are decoded whole into buffers of file rows, several at a
// time on helper threads, and the row converter turns them into bitmap rows in file
// order; uncompressed contiguous strips are read row by row, JPEG and fax blocks one by one.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

#include "codecs/ccitt/ccitt.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/limits.h"
#include "codecs/io/lzw_hooks.h"
#include "codecs/packbits/packbits.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_blocks.h"
#include "codecs/tiff/tiff_glue.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_orient.h"
#include "codecs/tiff/tiff_pixels.h"

namespace px {

namespace {

using namespace tiff;

// TIFF_Compression for a compression tag.
int CompressionField(int tag, uint32_t t4Options) {
  // Maps the compression tag to the value stored in TIFF_Compression. Group 3 fax splits on bit 0
  // of T4Options (two-dimensional coding): set gives 3, clear gives 2. Every tag not listed,
  // including ones that Decode refuses, gives 11.
  switch (tag) {
    case kNone: return 0;
    case kCcittRle: return 1;
    case kCcittT4: return (t4Options & 1) ? 3 : 2;
    case kCcittT6: return 4;
    case kLzw: return 5;
    case kOldJpeg: return 6;
    case kJpeg: return 7;
    case kPackBits: return 8;
    case kAdobeDeflate: return 9;
    case kDeflate: return 10;
    default: return 11;
  }
}

// Largest sensible ratio of decoded to coded bytes, for the plausibility check of sizes.
uint64_t ExpansionLimit(int compression, uint64_t rowBytes) {
  // The ratio feeds PlausibleAllocation in Decode. Uncompressed data can never be larger than its
  // bytes in the file, so the ratio is 1. Fax data can code a whole row in about one bit, so the
  // limit grows with the row: a 100-byte row gives max(800, 64) = 800.
  switch (compression) {
    case kNone: return 1;
    case kPackBits: return 128;
    case kDeflate: case kAdobeDeflate: return 1100;
    case kCcittRle: case kCcittT4: case kCcittT6: return std::max<uint64_t>(8 * rowBytes, 64);  // a row can be one bit
    default: return 4096;
  }
}

bool IsCcitt(int c) { return c == kCcittRle || c == kCcittT4 || c == kCcittT6; }

// Holds the tag values that ParseTags reads from dir_ and that FillParams, Decode and the block
// decoders use.
struct Info {
  uint32_t width = 0, height = 0;
  PixelLayout layout;
  int compression = kNone;
  int predictor = 1;
  int fillOrder = 1;
  uint32_t t4Options = 0, t6Options = 0;
  bool tiled = false;
  uint32_t tileWidth = 0, tileLength = 0;
  uint32_t rowsPerStrip = 0;
  // These point into dir_'s entries, so they stay valid only while dir_ is not replaced. ParseTags
  // runs after SelectDirectory has settled on the final directory.
  const Entry* offsetsTag = nullptr;
  const Entry* countsTag = nullptr;
  std::vector<uint8_t> jpegTables;
  int jpegProc = 1;
  uint64_t jpegInterchange = 0, jpegInterchangeLength = 0;
  uint32_t jpegRestartInterval = 0;
  // Old-style JPEG without an interchange stream: per component quantisation, DC and AC
  // tables, from which each strip or tile gets a JPEG header of its own.
  std::vector<std::vector<uint8_t>> qTables, dcTables, acTables;
  std::vector<uint16_t> extraSamples;
};

// Read calls SelectDirectory, ParseTags, FillParams and Decode in that order, and each step relies
// on the state the one before it left in dir_, info_ and params_. Failures go through progress_
// and never through the return value.
class TiffReader {
 public:
  // With relativeOffsets, the stream's current position becomes the base that file offsets count
  // from, so a TIFF embedded inside a larger stream can be read.
  TiffReader(TPxStream& s, TPxBitmap& bmp, TIOParamsVals& p, TPxProgress& pr, const TPxTiffReadOptions& o)
      : stream_(s), bitmap_(bmp), params_(p), progress_(pr), options_(o),
        file_(s, o.relativeOffsets ? s.Position() : 0) {}

  int Read(bool paramsOnly);

 private:
  bool SelectDirectory();
  void ParseTags();
  void FillParams();
  bool Decode();
  bool DecodeInterchangeJpeg();
  // Where one strip or tile goes in the bitmap.
  struct Spot {
    size_t index;
    int x0, y0, width, rows;
  };
  bool DecodeBlock(const Spot& at);
  bool DecodeCompressedBlocks(size_t count, const std::function<Spot(size_t)>& spot);
  bool DecodeJpegBlock(std::span<const uint8_t> data, std::span<const uint8_t> tables, int x0, int y0, int blockWidth,
                       int blockRows);
  std::vector<uint8_t> OldJpegStream(std::span<const uint8_t> scan, int width, int height) const;
  // The coded bytes of one strip or tile (as far as the file holds them), read into `data`.
  std::span<const uint8_t> BlockData(size_t index, ByteBuffer& data);
  void RowDone(int y);
  bool Fail(const std::string& why) {
    progress_.Fail(why);
    return false;
  }

  TPxStream& stream_;
  TPxBitmap& bitmap_;
  TIOParamsVals& params_;
  TPxProgress& progress_;
  TPxTiffReadOptions options_;
  TiffFile file_;
  int imageCount_ = 0;
  Directory dir_;
  Info info_;
  // They hold one entry per block of each plane, plane after plane, and are never longer than
  // blocks times planes. counts_ is filled in for blocks whose byte count is missing or zero.
  std::vector<uint64_t> offsets_, counts_;
  std::unique_ptr<TPxBitmap> alpha_;
  std::unique_ptr<RowConverter> converter_;
  int tileIndex_ = -1;  // the single tile to decode, -1 for the whole image
  size_t blocksPerPlane_ = 0;  // strips or tiles the layout needs for one plane
  // Starts at 1, and Decode puts it back to 1 when the computed total is 0, so progress always has
  // a nonzero total.
  uint64_t rowsDone_ = 0, rowsTotal_ = 1;
  ByteBuffer coded_;  // one JPEG or fax block's coded bytes, reused
};

// The directory chain comes from the options when the caller has already walked it (TiffDecoder
// caches it); otherwise it is walked here. The image count is clamped to INT32_MAX and written to
// params before any check, so Read can return it even when the requested index fails.
bool TiffReader::SelectDirectory() {
  const std::vector<uint64_t> chain = options_.chain ? *options_.chain : file_.Chain();
  imageCount_ = static_cast<int>(std::min<size_t>(chain.size(), INT32_MAX));
  params_.TIFF_ImageCount = imageCount_;
  params_.ImageCount = imageCount_;
  const int index = params_.TIFF_ImageIndex;
  if (imageCount_ == 0)
    return Fail("the TIFF file is damaged: no image directory at byte " + std::to_string(file_.FirstDirectory()) +
                " (the file has " + std::to_string(file_.Size()) + " bytes)");
  if (index < 0 || index >= imageCount_)
    return Fail("the file has " + std::to_string(imageCount_) + " images; image " + std::to_string(index) +
                " does not exist");
  if (!file_.ReadDirectory(chain[static_cast<size_t>(index)], dir_)) return Fail("unreadable image directory");
  // A non-negative TIFF_SubIndex replaces the chosen directory with one of its SubIFDs, counted
  // from zero.
  if (params_.TIFF_SubIndex >= 0) {
    const Entry* subs = dir_.Find(kSubIFDs);
    const uint64_t sub = static_cast<uint64_t>(params_.TIFF_SubIndex);
    if (!subs || sub >= subs->count) return Fail("the image has no sub-image " + std::to_string(sub));
    // Only sub + 1 offsets are read. The size check still catches an array that the file holds in
    // shorter form than its count claims.
    const auto offsets = file_.Integers(*subs, sub + 1);
    Directory subDir;
    if (offsets.size() <= sub || !file_.ReadDirectory(offsets[sub], subDir)) return Fail("unreadable sub-image directory");
    dir_ = std::move(subDir);
  }
  return true;
}

// Every numeric tag is clamped to a fixed range, so later int arithmetic cannot overflow on absurd
// values. samples per pixel is limited to 1..64, which the 64-entry row pointer array in
// DecodeCompressedBlocks depends on when planes are separate.
void TiffReader::ParseTags() {
  Info& in = info_;
  PixelLayout& l = in.layout;
  auto integer = [&](uint16_t tag, uint64_t fallback) {
    const Entry* e = dir_.Find(tag);
    return e ? file_.Integer(*e, fallback) : fallback;
  };
  auto clamp32 = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX)); };
  in.width = clamp32(integer(kImageWidth, 0));
  in.height = clamp32(integer(kImageLength, 0));
  l.spp = static_cast<int>(std::clamp<uint64_t>(integer(kSamplesPerPixel, 1), 1, 64));
  l.bits = static_cast<int>(std::min<uint64_t>(integer(kBitsPerSample, 1), 1024));
  l.sampleFormat = static_cast<int>(std::min<uint64_t>(integer(kSampleFormat, 1), 8));
  in.compression = static_cast<int>(std::min<uint64_t>(integer(kCompression, kNone), 65535));
  in.t4Options = clamp32(integer(kT4Options, 0));
  in.t6Options = clamp32(integer(kT6Options, 0));
  in.predictor = static_cast<int>(std::min<uint64_t>(integer(kPredictor, 1), 65535));
  // Any value other than 2 is treated as the normal order.
  in.fillOrder = integer(kFillOrder, 1) == 2 ? 2 : 1;
  // Separate planes only count when there is more than one sample; one-sample images are read as
  // contiguous.
  l.planar = integer(kPlanarConfig, 1) == 2 && l.spp > 1;
  l.bigEndian = file_.BigEndian();

  const Entry* photometric = dir_.Find(kPhotometric);
  if (photometric) {
    l.photometric = static_cast<int>(std::min<uint64_t>(file_.Integer(*photometric, kRGB), 65535));
  } else {
    // Without the tag: RGB when there are colour samples, otherwise gray.
    l.photometric = l.spp >= 3 ? kRGB : kBlackIsZero;
  }
  const bool bilevel = l.spp == 1 && l.bits == 1;
  // A one-sample, one-bit image that says RGB, or says nothing, within the compression tags
  // numbered kNone to kCcittT6, is read with 0 as white.
  if (bilevel && (l.photometric == kRGB || !photometric) && in.compression >= kNone && in.compression <= kCcittT6)
    l.photometric = kWhiteIsZero;

  // An image counts as tiled as soon as either tile dimension tag is present. A missing dimension
  // becomes 0, which Decode refuses.
  in.tiled = dir_.Find(kTileWidth) || dir_.Find(kTileLength);
  if (in.tiled) {
    in.tileWidth = clamp32(integer(kTileWidth, 0));
    in.tileLength = clamp32(integer(kTileLength, 0));
    in.offsetsTag = dir_.Find(kTileOffsets);
    in.countsTag = dir_.Find(kTileByteCounts);
    if (!in.offsetsTag) {
      // Tiles described by the strip tags.
      in.offsetsTag = dir_.Find(kStripOffsets);
      in.countsTag = dir_.Find(kStripByteCounts);
    }
  } else {
    in.offsetsTag = dir_.Find(kStripOffsets);
    in.countsTag = dir_.Find(kStripByteCounts);
  }
  const uint64_t rps = integer(kRowsPerStrip, in.height);
  // A zero strip height, or one larger than the image, makes the whole image a single strip. For
  // example, height 100 with RowsPerStrip 4294967295 gives 100.
  in.rowsPerStrip = (rps == 0 || rps > in.height) ? in.height : static_cast<uint32_t>(rps);

  if (const Entry* e = dir_.Find(kExtraSamples)) {
    for (uint64_t v : file_.Integers(*e, 16)) in.extraSamples.push_back(static_cast<uint16_t>(v));
  }
  if (const Entry* e = dir_.Find(kJPEGTables)) in.jpegTables = file_.Bytes(*e, uint64_t{1} << 20);
  in.jpegProc = static_cast<int>(std::min<uint64_t>(integer(kJPEGProc, 1), 65535));
  in.jpegInterchange = integer(kJPEGInterchangeFormat, 0);
  in.jpegInterchangeLength = integer(kJPEGInterchangeFormatLength, 0);
  in.jpegRestartInterval = clamp32(integer(kJPEGRestartInterval, 0));
  // Each of these tags holds up to four file offsets. A quantisation table is 64 bytes. A Huffman
  // table is 16 code-length counts followed by as many values as the counts add up to, which must
  // be 1 to 256, otherwise the data error propagates. The counts and values are stored together in
  // one vector.
  if (in.compression == kOldJpeg && !in.jpegInterchange) {
    auto tables = [&](uint16_t tag, bool huffman, std::vector<std::vector<uint8_t>>& out) {
      const Entry* e = dir_.Find(tag);
      if (!e) return;
      for (uint64_t offset : file_.Integers(*e, 4)) {
        Entry at{};
        at.type = kByte;
        at.offset = offset;
        at.count = huffman ? 16 : 64;
        std::vector<uint8_t> t = file_.Bytes(at, at.count);
        if (huffman) {
          size_t values = 0;
          for (uint8_t c : t) values += c;
          if (values == 0 || values > 256) throw TPxDataError("bad Huffman table");
          at.offset = offset + 16;
          at.count = values;
          const std::vector<uint8_t> v = file_.Bytes(at, values);
          t.insert(t.end(), v.begin(), v.end());
        }
        out.push_back(std::move(t));
      }
    };
    tables(kJPEGQTables, false, in.qTables);
    tables(kJPEGDCTables, true, in.dcTables);
    tables(kJPEGACTables, true, in.acTables);
  }

  if (const Entry* e = dir_.Find(kYCbCrSubSampling)) {
    auto v = file_.Integers(*e, 2);
    // A missing or zero value defaults to 2, and values above 8 are cut to 8.
    l.subH = v.size() > 0 && v[0] ? static_cast<int>(std::min<uint64_t>(v[0], 8)) : 2;
    l.subV = v.size() > 1 && v[1] ? static_cast<int>(std::min<uint64_t>(v[1], 8)) : 2;
  } else {
    l.subH = l.subV = 2;
  }
  // The values as stored are kept for the JPEG frame header that OldJpegStream builds. subH and
  // subV are then reset to 1 for JPEG data (the JPEG decoder upsamples itself) and for every
  // interpretation other than YCbCr.
  l.jpegSubH = l.subH;
  l.jpegSubV = l.subV;
  if (l.photometric != kYCbCr || in.compression == kJpeg || in.compression == kOldJpeg) l.subH = l.subV = 1;

  // Palette: 16-bit entries, unless every entry fits in 8 bits (old writers stored them so).
  if (l.photometric == kPalette && l.bits <= 16) {
    if (const Entry* e = dir_.Find(kColorMap)) {
      const uint64_t n = uint64_t{1} << l.bits;
      const auto values = file_.Integers(*e, 3 * n);
      const size_t entries = values.size() / 3;
      const bool eightBit = std::all_of(values.begin(), values.end(), [](uint64_t v) { return v < 256; });
      const int shift = eightBit ? 0 : 8;
      l.palette.resize(entries);
      for (size_t i = 0; i < entries; ++i)
        l.palette[i] = RGBColor(static_cast<uint8_t>(values[i] >> shift), static_cast<uint8_t>(values[entries + i] >> shift),
                                static_cast<uint8_t>(values[2 * entries + i] >> shift));
    } else {
      // No colour map: show the indices as gray levels.
      const size_t n = size_t{1} << std::min(l.bits, 8);
      l.palette.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t g = static_cast<uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
        l.palette[i] = RGBColor(g, g, g);
      }
    }
  }

  // The flag is set only for 16-bit gray written by that software, as recognised from the Software
  // tag.
  if (const Entry* e = dir_.Find(kSoftware)) {
    l.gray12In16 = file_.Ascii(*e).starts_with("Look@Molli v1.1") && l.bits == 16 &&
                   (l.photometric == kWhiteIsZero || l.photometric == kBlackIsZero);
  }
}

// Fills the caller's parameters from the selected directory. When a single tile is requested, the
// reported size is the tile's and not the image's.
void TiffReader::FillParams() {
  const Info& in = info_;
  const PixelLayout& l = in.layout;
  TIOParamsVals& p = params_;
  p.BitsPerSample = l.bits;
  p.SamplesPerPixel = l.spp;
  p.Width = static_cast<int>(std::min<uint32_t>(in.width, INT32_MAX));
  p.Height = static_cast<int>(std::min<uint32_t>(in.height, INT32_MAX));
  if (tileIndex_ >= 0) {
    p.Width = static_cast<int>(std::min<uint32_t>(in.tileWidth, INT32_MAX));
    p.Height = static_cast<int>(std::min<uint32_t>(in.tileLength, INT32_MAX));
  }
  p.OriginalWidth = p.Width;
  p.OriginalHeight = p.Height;
  // 0 stands for big-endian (MM) files and 1 for little-endian (II) files.
  p.TIFF_ByteOrder = file_.BigEndian() ? 0 : 1;
  p.TIFF_Compression = CompressionField(in.compression, in.t4Options);
  // CIELab (8) is reported as 7; every other interpretation is reported under its own number.
  p.TIFF_PhotometIntepret = l.photometric == kCIELab ? 7 : l.photometric;
  p.TIFF_PlanarConf = l.planar ? 2 : 1;
  p.TIFF_FillOrder = in.fillOrder;

  auto text = [&](uint16_t tag) {
    const Entry* e = dir_.Find(tag);
    return e ? file_.Ascii(*e) : std::string();
  };
  auto integer = [&](uint16_t tag, int fallback) {
    const Entry* e = dir_.Find(tag);
    return e ? static_cast<int>(std::min<uint64_t>(file_.Integer(*e, static_cast<uint64_t>(fallback)), INT32_MAX))
             : fallback;
  };
  p.TIFF_Orientation = integer(kOrientation, 1);
  if (const Entry* e = dir_.Find(kPageNumber)) {
    const auto v = file_.Integers(*e, 2);
    if (v.size() > 0) p.TIFF_PageNumber = static_cast<int>(std::min<uint64_t>(v[0], 65535));
    if (v.size() > 1) p.TIFF_PageCount = static_cast<int>(std::min<uint64_t>(v[1], 65535));
  }

  // ResolutionUnit 3 means centimetres. Resolutions and positions are multiplied by 2.54, so
  // 118.11 per centimetre becomes 300 dpi.
  const double factor = integer(kResolutionUnit, 2) == 3 ? 2.54 : 1.0;
  auto real = [&](uint16_t tag) {
    const Entry* e = dir_.Find(tag);
    const double v = e ? file_.Real(*e) : 0.0;
    return std::isfinite(v) ? v * factor : 0.0;
  };
  auto dpi = [](double v) {
    const double r = std::round(v);
    // A resolution that rounds below 1, or to a million or more, is replaced by DefaultDPI. The
    // same happens to the 0 that real() gives for a missing or non-finite value.
    return r >= 1 && r < 1e6 ? static_cast<int>(r) : DefaultDPI;
  };
  p.DpiX = dpi(real(kXResolution));
  p.DpiY = dpi(real(kYResolution));
  auto position = [](double v) { return std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; };
  p.TIFF_XPos = position(real(kXPosition));
  p.TIFF_YPos = position(real(kYPosition));

  p.SetColorMap(l.palette);

  // Metadata: damaged optional tags do not stop the image.
  auto optional = [&](auto read) {
    try {
      read();
    } catch (const TPxDataError&) {
    }
  };
  optional([&] { p.TIFF_DocumentName = text(kDocumentName); });
  optional([&] { p.TIFF_ImageDescription = text(kImageDescription); });
  optional([&] { p.TIFF_PageName = text(kPageName); });
  optional([&] {
    if (const Entry* e = dir_.Find(kIccProfile)) p.InputICC.data = file_.Bytes(*e, uint64_t{64} << 20);
  });
  optional([&] {
    if (const Entry* e = dir_.Find(kXmp)) {
      const auto bytes = file_.Bytes(*e, uint64_t{16} << 20);
      p.XMP_Info.assign(bytes.begin(), bytes.end());
    }
  });
  optional([&] {
    if (const Entry* e = dir_.Find(kIptc)) {
      // Stored as LONG or UNDEFINED; the bytes are the records either way (in file order).
      Entry raw = *e;
      // The entry is reread as raw bytes, with its byte size as the count, so a LONG-typed tag
      // gives its bytes in file order without any byte-order conversion.
      raw.type = kUndefined;
      raw.count = e->ByteSize();
      ParseIptcData(file_.Bytes(raw, uint64_t{16} << 20), p);
    }
  });
  optional([&] {
    if (const Entry* e = dir_.Find(kImagingAnnotation)) p.ImagingAnnot = file_.Bytes(*e, uint64_t{16} << 20);
  });
  // EXIF fields are read only from classic TIFF files, not from BigTIFF.
  if (!file_.BigTiff()) optional([&] { ReadExifFields(stream_, file_.Base(), file_.BigEndian(), dir_.offset, p); });
  p.EXIF_HasExif = dir_.Find(kExifIFD) != nullptr && MetadataAvailable();
}

// Reads as many of a block's coded bytes as the file holds into the reusable buffer. It returns an
// empty span when the index is past the offset list or the offset is at or past the end of the
// file. A byte count beyond the end of the file is cut to the file's end, and a short read
// shortens the span.
std::span<const uint8_t> TiffReader::BlockData(size_t index, ByteBuffer& data) {
  if (index >= offsets_.size()) return {};
  const uint64_t size = file_.Size();
  const uint64_t offset = offsets_[index];
  if (offset >= size) return {};
  const uint64_t count = index < counts_.size() ? counts_[index] : 0;
  const size_t n = static_cast<size_t>(std::min(count, size - offset));
  uint8_t* p = data.Reserve(n);
  stream_.Seek(file_.Position(offset));
  return {p, n ? stream_.Read(p, n) : 0};
}

// The reported value is capped at rowsTotal_, so extra rows counted for tiles below the image
// never push progress past the end.
void TiffReader::RowDone(int rows) {
  rowsDone_ += static_cast<uint64_t>(rows);
  progress_.ReportPart(static_cast<long long>(std::min(rowsDone_, rowsTotal_)), static_cast<long long>(rowsTotal_));
}

// Builds a complete JPEG stream around a bare old-style scan. Component c gets quantisation and
// DC/AC Huffman tables with id c, each holding table min(c, last read). A restart interval and an
// 8-bit frame header follow, then a scan header with spectral range 0..63, the scan bytes and the
// end marker.
std::vector<uint8_t> TiffReader::OldJpegStream(std::span<const uint8_t> scan, int width, int height) const {
  const Info& in = info_;
  const PixelLayout& l = in.layout;
  const int components = l.spp >= 3 ? 3 : 1;
  std::vector<uint8_t> j = {0xFF, 0xD8};
  auto segment = [&](uint8_t marker, const std::vector<uint8_t>& body) {
    j.push_back(0xFF);
    j.push_back(marker);
    // The two length bytes count themselves as well as the body, big-endian as JPEG requires.
    const size_t len = body.size() + 2;
    j.push_back(static_cast<uint8_t>(len >> 8));
    j.push_back(static_cast<uint8_t>(len));
    j.insert(j.end(), body.begin(), body.end());
  };
  auto pick = [](const std::vector<std::vector<uint8_t>>& t, int c) -> const std::vector<uint8_t>* {
    return t.empty() ? nullptr : &t[std::min<size_t>(static_cast<size_t>(c), t.size() - 1)];
  };
  for (int c = 0; c < components; ++c) {
    if (const auto* q = pick(in.qTables, c)) {
      std::vector<uint8_t> body = {static_cast<uint8_t>(c)};
      body.insert(body.end(), q->begin(), q->end());
      segment(0xDB, body);
    }
    if (const auto* dc = pick(in.dcTables, c)) {
      std::vector<uint8_t> body = {static_cast<uint8_t>(c)};
      body.insert(body.end(), dc->begin(), dc->end());
      segment(0xC4, body);
    }
    if (const auto* ac = pick(in.acTables, c)) {
      std::vector<uint8_t> body = {static_cast<uint8_t>(0x10 | c)};
      body.insert(body.end(), ac->begin(), ac->end());
      segment(0xC4, body);
    }
  }
  if (in.jpegRestartInterval)
    segment(0xDD, {static_cast<uint8_t>(in.jpegRestartInterval >> 8), static_cast<uint8_t>(in.jpegRestartInterval)});
  std::vector<uint8_t> sof = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), static_cast<uint8_t>(components)};
  // Luma takes the stored subsampling, each clamped to 1..4 (2 by 2 gives 0x22), and chroma takes
  // 1 by 1. Non-YCbCr data uses 1 by 1 for all components.
  const uint8_t luma = l.photometric == kYCbCr ? static_cast<uint8_t>(std::clamp(l.jpegSubH, 1, 4) << 4 | std::clamp(l.jpegSubV, 1, 4))
                                               : 0x11;
  for (int c = 0; c < components; ++c) {
    sof.push_back(static_cast<uint8_t>(c + 1));
    sof.push_back(c == 0 ? luma : 0x11);
    // Component c uses quantisation table c, or the last table when fewer exist, so a single table
    // is shared by every component.
    sof.push_back(static_cast<uint8_t>(std::min<size_t>(static_cast<size_t>(c), in.qTables.empty() ? 0 : in.qTables.size() - 1)));
  }
  segment(0xC1, sof);  // extended sequential: up to four tables of each kind
  std::vector<uint8_t> sos = {static_cast<uint8_t>(components)};
  for (int c = 0; c < components; ++c) {
    const uint8_t dc = static_cast<uint8_t>(std::min<size_t>(static_cast<size_t>(c), in.dcTables.empty() ? 0 : in.dcTables.size() - 1));
    const uint8_t ac = static_cast<uint8_t>(std::min<size_t>(static_cast<size_t>(c), in.acTables.empty() ? 0 : in.acTables.size() - 1));
    sos.push_back(static_cast<uint8_t>(c + 1));
    sos.push_back(static_cast<uint8_t>(dc << 4 | ac));
  }
  sos.insert(sos.end(), {0, 63, 0});
  segment(0xDA, sos);
  j.insert(j.end(), scan.begin(), scan.end());
  j.push_back(0xFF);
  j.push_back(0xD9);
  return j;
}

// Decodes one JPEG block and converts its rows at (x0, y0) with a converter of its own, because
// the decoder's output layout differs from the file's samples. The rows that were decoded are
// drawn even when decoding fails, and only then is the failure reported.
bool TiffReader::DecodeJpegBlock(std::span<const uint8_t> data, std::span<const uint8_t> tables, int x0, int y0,
                                 int blockWidth, int blockRows) {
  const PixelLayout& l = info_.layout;
  JpegPixels jp;
  const bool ok = DecodeJpegData(data, tables, l.photometric, l.spp, jp);
  if (jp.rows > 0) {
    // The decoded rows in their own layout: red-green-blue, gray or four samples.
    PixelLayout out = l;
    out.bits = 8;
    out.planar = false;
    out.sampleFormat = 1;
    out.subH = out.subV = 1;
    out.spp = jp.components;
    // One component keeps WhiteIsZero when the file says so, otherwise it is read as gray. Four
    // components under Separated stay CMYK. Everything else is read as RGB.
    out.photometric = jp.components == 1 ? (l.photometric == kWhiteIsZero ? kWhiteIsZero : kBlackIsZero)
                      : jp.components == 4 && l.photometric == kSeparated ? kSeparated : kRGB;
    // RGB output with fewer than four samples has no alpha sample to take.
    if (out.photometric == kRGB && out.spp < 4) out.alphaSample = -1;
    RowConverter conv(out, bitmap_, alpha_.get());
    const size_t rowLen = static_cast<size_t>(jp.width) * static_cast<size_t>(jp.components);
    // Rows are clipped to the block and to the image bottom, so edge tiles write nothing below the
    // image.
    const int rows = std::min({jp.rows, blockRows, bitmap_.Height() - y0});
    const int count = std::min(jp.width, blockWidth);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = jp.pixels.data() + rowLen * static_cast<size_t>(r);
      conv.Convert(&row, count, y0 + r, x0);
    }
  }
  if (!ok) return Fail("JPEG data: " + jp.error);
  // Only the rows inside the image must be present; a block that ends before that is an error.
  if (jp.rows < std::min(blockRows, bitmap_.Height() - y0)) return Fail("JPEG data holds fewer rows than the image");
  return true;
}

// Handles the blocks that are not decoded whole: JPEG, fax and uncompressed contiguous data. It
// converts and reports each row as soon as it has it. A unit is one row, or subV rows of
// subsampled YCbCr, so 16 block rows with subV 2 give 8 units.
bool TiffReader::DecodeBlock(const Spot& at) {
  const Info& in = info_;
  const PixelLayout& l = in.layout;
  const size_t index = at.index;
  const int x0 = at.x0, y0 = at.y0, blockWidth = at.width, blockRows = at.rows;
  const int unitRows = l.RowsPerUnit();
  const int units = (blockRows + unitRows - 1) / unitRows;
  const uint64_t unitBytes = l.RowBytes(static_cast<uint64_t>(blockWidth));
  const int visible = std::min(blockWidth, bitmap_.Width() - x0);  // pixels inside the image
  const int imageRows = std::min(blockRows, bitmap_.Height() - y0);
  // Bit-reversed fill order is undone here only for sub-byte uncompressed samples. The fax decoder
  // handles the order itself through lsbFirst, and JPEG never reaches this.
  const bool reverse = in.fillOrder == 2 && l.bits < 8 && in.compression == kNone;

  auto convertUnit = [&](const uint8_t* const* rows, int u) {
    const int y = y0 + u * unitRows;
    // Units of edge tiles that lie below the image are skipped.
    if (y >= bitmap_.Height()) return;
    converter_->Convert(rows, visible, y, x0);
  };

  if (in.compression == kJpeg || in.compression == kOldJpeg) {
    if (l.planar) return Fail("JPEG-compressed separate planes are not supported");
    const std::span<const uint8_t> data = BlockData(index, coded_);
    bool ok;
    // Old-style JPEG with tables in tags gets a stream built around its bare scan. Otherwise the
    // block is a JPEG stream and is decoded with the JPEGTables bytes.
    if (in.compression == kOldJpeg && !in.qTables.empty())
      ok = DecodeJpegBlock(OldJpegStream(data, blockWidth, blockRows), {}, x0, y0, blockWidth, blockRows);
    else
      ok = DecodeJpegBlock(data, in.jpegTables, x0, y0, blockWidth, blockRows);
    RowDone(imageRows);
    return ok;
  }

  // Fax and uncompressed rows both pass through this one row buffer of unitBytes.
  std::vector<uint8_t> row(static_cast<size_t>(unitBytes));
  if (IsCcitt(in.compression)) {
    const std::span<const uint8_t> data = BlockData(index, coded_);
    TPxCcittOptions o;
    o.width = blockWidth;
    o.lsbFirst = in.fillOrder == 2;
    o.scheme = in.compression == kCcittRle ? TPxCcittScheme::ModifiedHuffman
               : in.compression == kCcittT4 ? TPxCcittScheme::Group3
                                             : TPxCcittScheme::Group4;
    // Two-dimensional coding applies only to Group 3 with bit 0 of T4Options set; Group 4 is
    // always two-dimensional through its scheme.
    o.twoD = in.compression == kCcittT4 && (in.t4Options & 1);
    TPxCcittDecoder decoder(o, data);
    for (int u = 0; u < units; ++u) {
      if (!decoder.DecodeRow(row.data())) {
        const std::string why = decoder.Error();
        return Fail(why.empty() ? "fax data ends before the last row" : "fax data: " + why);
      }
      const uint8_t* p = row.data();
      convertUnit(&p, u);
      RowDone(1);
      if (progress_.Aborting()) return false;
    }
    // Damaged rows are counted only once every row has been drawn, so the image is complete as far
    // as the decoder could take it, yet it is still reported as failed.
    if (decoder.DamagedRows()) return Fail(std::to_string(decoder.DamagedRows()) + " damaged fax rows");
    return true;
  }

  // Uncompressed contiguous rows are read straight from the file, one at a time.
  const uint64_t offset = index < offsets_.size() ? offsets_[index] : UINT64_MAX;
  if (offset >= file_.Size()) return Fail("image data offset beyond the end of the file");
  stream_.Seek(file_.Position(offset));
  // Units are read one after another from the block's offset; byte counts are not consulted on
  // this path.
  for (int u = 0; u < units; ++u) {
    if (stream_.Read(row.data(), row.size()) != row.size()) return Fail("the file ends inside the image data");
    if (reverse) ReverseBitsInPlace(row);
    const uint8_t* p = row.data();
    convertUnit(&p, u);
    RowDone(unitRows);
    if (progress_.Aborting()) return false;
  }
  return true;
}

// Each plane's block is decoded whole and the predictor undone on a helper thread; the
// rows reach the bitmap here, in file order, so a damaged block stops the image exactly
// where decoding one block after the other would. Small blocks travel in groups, so that
// handing them over costs little beside decoding them.
bool TiffReader::DecodeCompressedBlocks(size_t count, const std::function<Spot(size_t)>& spot) {
  const Info& in = info_;
  const PixelLayout& l = in.layout;
  // There is one coded and one decoded buffer per sample when planes are separate, otherwise one.
  // The predictor then works per plane with one sample per pixel (predictSpp).
  const size_t planes = l.planar ? static_cast<size_t>(l.spp) : 1;
  const int unitRows = l.RowsPerUnit();
  const bool predictable = in.compression == kLzw || in.compression == kDeflate || in.compression == kAdobeDeflate;
  const bool predict = in.predictor == 2 && predictable;
  const bool floatPredict = in.predictor == 3 && predictable;
  const bool reverse = in.fillOrder == 2 && l.bits < 8 && in.compression == kNone;
  const int predictSpp = planes == 1 ? l.spp : 1;
  // The LZW decoder installed in the parameters is used first, otherwise the default hook; Read
  // has already refused LZW data when neither exists.
  const TPxTiffLzwDecoder lzw = params_.LzwHooks.tiffDecoder ? params_.LzwHooks.tiffDecoder : DefaultLzwHooks().tiffDecoder;

  struct Block {
    Spot at{};
    std::vector<ByteBuffer> coded, decoded;  // per plane
    std::vector<std::span<const uint8_t>> data;
    size_t completeUnits = 0;
    std::string error, missing;
  };
  const Spot first = spot(0);
  // Sizes come from spot(0) because it is the largest block: strips after it can only get shorter,
  // and tiles all share one size.
  const uint64_t unitBytes = l.RowBytes(static_cast<uint64_t>(first.width));
  const uint64_t blockBytes = std::max<uint64_t>(1, unitBytes * static_cast<uint64_t>((first.rows + unitRows - 1) / unitRows) * planes);
  // A block's buffers hold its decoded rows and its coded bytes, which a file may make
  // far larger than the rows: the largest decides how many blocks may be in flight.
  const uint64_t fileBytes = file_.Size();
  uint64_t largestCoded = 0;
  for (size_t i = 0; i < offsets_.size() && i < counts_.size(); ++i)
    if (offsets_[i] < fileBytes) largestCoded = std::max(largestCoded, std::min(counts_[i], fileBytes - offsets_[i]));
  const uint64_t perBlock = blockBytes + largestCoded * planes;
  constexpr uint64_t kGroupBytes = uint64_t{256} << 10, kBudget = uint64_t{64} << 20;
  // Groups aim at about 256 KiB and hold 1 to 64 blocks. With 8 KiB per block, one group holds 32
  // blocks.
  const size_t perGroup = static_cast<size_t>(std::clamp<uint64_t>(kGroupBytes / perBlock, 1, 64));
  const size_t groups = (count + perGroup - 1) / perGroup;
  // Buffers in flight stay within a budget, two groups per helper so none waits for the reader.
  size_t helpers = HelpersFor(groups, blockBytes * perGroup);
  const uint64_t affordable = kBudget / (2 * perBlock * perGroup);
  // The ring holds at most two groups per helper and no more than the 64 MiB budget allows. With
  // fewer than two slots the helpers are dropped and a single slot is used.
  const size_t slots = helpers ? static_cast<size_t>(std::min<uint64_t>(2 * helpers, affordable)) : 1;
  if (slots < 2) helpers = 0;
  struct Group {
    std::vector<Block> blocks;
    size_t used = 0;
  };
  std::vector<Group> ring(std::max<size_t>(slots, 1));
  for (Group& g : ring) {
    g.blocks.resize(perGroup);
    for (Block& b : g.blocks) {
      b.coded.resize(planes);
      b.decoded.resize(planes);
      b.data.resize(planes);
    }
  }
  // There is one decompressor per worker index, helpers + 1 in all, so each keeps its own state
  // and predictor scratch.
  std::unique_ptr<Decompressor[]> decompressors(new Decompressor[helpers + 1]);
  auto fill = [&](size_t group, size_t slot) {
    Group& g = ring[slot];
    g.used = std::min(perGroup, count - group * perGroup);
    for (size_t k = 0; k < g.used; ++k) {
      Block& b = g.blocks[k];
      b.at = spot(group * perGroup + k);
      b.error.clear();
      b.missing.clear();
      b.completeUnits = 0;
      for (size_t p = 0; p < planes; ++p) {
        // Plane p's blocks follow the previous planes' full sets, whatever the list holds.
        const size_t at = b.at.index + p * blocksPerPlane_;
        if (at >= offsets_.size()) {
          b.missing = "the file lists fewer strips or tiles than its planes need";
          return true;  // the blocks before this one are decoded; the image ends here
        }
        b.data[p] = BlockData(at, b.coded[p]);
      }
    }
    return true;
  };
  // Each plane decompresses into exactly the bytes of the block's whole units. The count of
  // complete units is the smallest over the planes: 1000 bytes written with 300-byte units gives
  // 3. Bit reversal and predictors are applied only to those complete units.
  auto work = [&](size_t slot, size_t worker) {
    Decompressor& d = decompressors[worker];
    Group& g = ring[slot];
    for (size_t k = 0; k < g.used; ++k) {
      Block& b = g.blocks[k];
      // The first block with a missing plane ends the group's work; consume stops on the same
      // block.
      if (!b.missing.empty()) break;
      const int units = (b.at.rows + unitRows - 1) / unitRows;
      const size_t bytes = static_cast<size_t>(unitBytes * static_cast<uint64_t>(units));  // only whole rows are used
      b.completeUnits = static_cast<size_t>(units);
      for (size_t p = 0; p < planes; ++p) {
        uint8_t* out = b.decoded[p].Reserve(bytes);
        const size_t written = d.Run(in.compression, in.fillOrder, lzw, b.data[p], {out, bytes}, b.error);
        b.completeUnits = std::min<size_t>(b.completeUnits, unitBytes ? written / unitBytes : 0);
      }
      for (size_t u = 0; u < b.completeUnits; ++u)
        for (size_t p = 0; p < planes; ++p) {
          uint8_t* r = b.decoded[p].data() + u * unitBytes;
          const uint64_t pixels = static_cast<uint64_t>(b.at.width);
          if (reverse) ReverseBitsInPlace(std::span<uint8_t>(r, static_cast<size_t>(unitBytes)));
          if (predict) UndoHorizontalPredictor(r, pixels, predictSpp, l.bits, l.bigEndian);
          if (floatPredict) UndoFloatPredictor(r, pixels, predictSpp, l.bits, l.bigEndian, d.scratch);
        }
    }
  };
  bool ok = true;
  // Runs group by group in file order, so rows reach the bitmap exactly as a serial decoder would
  // write them. The first missing block or short block fails the image after its complete rows
  // have been drawn.
  auto consume = [&](size_t, size_t slot) {
    const Group& g = ring[slot];
    for (size_t k = 0; k < g.used; ++k) {
      const Block& b = g.blocks[k];
      if (!b.missing.empty()) return ok = Fail(b.missing);
      const int visible = std::min(b.at.width, bitmap_.Width() - b.at.x0);  // pixels inside the image
      // 64 entries are enough, because ParseTags caps the samples, and with them the planes, at
      // 64.
      const uint8_t* rows[64];
      for (size_t u = 0; u < b.completeUnits; ++u) {
        for (size_t p = 0; p < planes; ++p) rows[p] = b.decoded[p].data() + u * unitBytes;
        const int y = b.at.y0 + static_cast<int>(u) * unitRows;
        // Units below the image are skipped but still counted for progress.
        if (y < bitmap_.Height()) converter_->Convert(rows, visible, y, b.at.x0);
        RowDone(unitRows);
        if (progress_.Aborting()) return ok = false;
      }
      // Rows of edge tiles below the image need not be there.
      const int imageRows = std::min(b.at.rows, bitmap_.Height() - b.at.y0);
      const size_t neededUnits = static_cast<size_t>((imageRows + unitRows - 1) / unitRows);
      if (b.completeUnits < neededUnits) {
        // The decompressor's own error is preferred over the generic message.
        if (!b.error.empty()) return ok = Fail(b.error);
        return ok = Fail(in.compression == kLzw ? "LZW data ends before the last row" : "image data ends before the last row");
      }
      if (progress_.Aborting()) return ok = false;
    }
    return true;
  };
  RunInOrder(groups, ring.size(), helpers, fill, work, consume);
  return ok;
}

// Reads the interchange JPEG stream and decodes it into the whole bitmap in one go.
bool TiffReader::DecodeInterchangeJpeg() {
  const uint64_t size = file_.Size();
  uint64_t offset = info_.jpegInterchange;
  uint64_t length = info_.jpegInterchangeLength;
  if (offset == 0 && !offsets_.empty()) {
    offset = offsets_[0];
    length = 0;
  }
  if (offset >= size) return Fail("JPEG data offset beyond the end of the file");
  // A length that is zero or runs past the file is measured from the stream by JpegLength; if that
  // fails, the rest of the file is used.
  if (length == 0 || length > size - offset) {
    stream_.Seek(file_.Position(offset));
    const int64_t n = JpegLength(stream_);
    length = n > 0 ? static_cast<uint64_t>(n) : size - offset;
  }
  length = std::min(length, size - offset);
  std::vector<uint8_t> data(static_cast<size_t>(length));
  stream_.Seek(file_.Position(offset));
  data.resize(stream_.Read(data.data(), data.size()));
  return DecodeJpegBlock(data, {}, 0, 0, bitmap_.Width(), bitmap_.Height());
}

// Checks whether the layout and compression can be read. It works out the block geometry, refuses
// sizes the file cannot back, loads the block offsets and counts, allocates the bitmap and alpha
// plane, and then decodes the blocks through the path that fits the compression.
bool TiffReader::Decode() {
  Info& in = info_;
  PixelLayout& l = in.layout;
  const uint64_t width = in.width, height = in.height;

  // Alpha: RGB with a fourth sample, gray with a second, anything with extra samples
  // that say alpha.
  const int colour = l.ColorSamples();
  if (!options_.ignoreAlpha && l.spp > colour) {
    // Extra sample value 1 (associated alpha) or 2 (unassociated alpha) declares alpha. The alpha
    // sample is always the first one after the colour samples.
    const bool declared = !in.extraSamples.empty() && (in.extraSamples[0] == 1 || in.extraSamples[0] == 2);
    const bool implied = (l.photometric == kRGB && l.spp >= 4) ||
                         ((l.photometric == kWhiteIsZero || l.photometric == kBlackIsZero) && l.spp == 2);
    if (declared || implied) l.alphaSample = colour;
  }

  // An interchange JPEG stream is decoded whole; old-style JPEG without one has its
  // tables in tags, and each strip or tile is a bare scan.
  const bool interchange = in.jpegInterchange != 0 && in.compression != kLzw && in.jpegProc < 2;
  if (in.compression == kOldJpeg && in.jpegProc >= 2) return Fail("lossless old-style JPEG is not supported");
  // Layout and predictor checks apply only to data this reader unpacks itself. JPEG data comes out
  // of its decoder in a layout of its own.
  if (!interchange && in.compression != kJpeg && in.compression != kOldJpeg) {
    if (const std::string why = l.Unsupported(); !why.empty()) return Fail(why);
    // Predictor 3 is accepted only for floating-point samples of whole bytes.
    const bool floatPredictor = in.predictor == 3 && l.sampleFormat == 3 && l.bits % 8 == 0;
    if (in.predictor != 1 && in.predictor != 2 && !floatPredictor)
      return Fail("unsupported predictor " + std::to_string(in.predictor));
  }
  switch (in.compression) {
    case kNone: case kCcittRle: case kCcittT4: case kCcittT6: case kLzw: case kOldJpeg: case kJpeg:
    case kDeflate: case kAdobeDeflate: case kPackBits:
      break;
    default:
      return Fail("unsupported compression " + std::to_string(in.compression));
  }
  if (IsCcitt(in.compression) && !(l.bits == 1 && l.spp == 1)) return Fail("fax compression of a non-bilevel image");
  if ((in.compression == kJpeg || in.compression == kOldJpeg || interchange) && !JpegAvailable())
    return Fail("JPEG-compressed TIFF needs the JPEG codec, which is not built in");

  // Block geometry.
  uint64_t blockW = width, blockH = in.rowsPerStrip, across = 1, down = 1;
  if (in.tiled) {
    if (in.tileWidth == 0 || in.tileLength == 0) return Fail("tile size 0");
    blockW = in.tileWidth;
    blockH = in.tileLength;
    // Tiles cover the image rounded up in each direction: width 1000 with 256-pixel tiles gives 4
    // across.
    across = (width + blockW - 1) / blockW;
    down = (height + blockH - 1) / blockH;
  } else {
    if (blockH == 0) return Fail("rows per strip 0");
    down = (height + blockH - 1) / blockH;
  }
  if (tileIndex_ >= 0) {
    // A tile request on a strip image is ignored, and the whole image is read.
    if (!in.tiled) tileIndex_ = -1;
    else if (static_cast<uint64_t>(tileIndex_) >= across * down) return Fail("the image has no tile " + std::to_string(tileIndex_));
  }
  const int planes = l.planar ? l.spp : 1;
  const uint64_t blocks = across * down;
  if (blocks > (uint64_t{1} << 32)) return Fail("too many strips or tiles");
  blocksPerPlane_ = static_cast<size_t>(blocks);

  // Sizes the file cannot back are refused before anything is allocated.
  const uint64_t fileBytes = file_.Size();
  const uint64_t unitBytes = l.RowBytes(blockW);
  const uint64_t blockBytes = unitBytes * ((blockH + static_cast<uint64_t>(l.RowsPerUnit()) - 1) / static_cast<uint64_t>(l.RowsPerUnit()));
  const uint64_t ratio = ExpansionLimit(in.compression, unitBytes);
  const uint64_t outW = tileIndex_ >= 0 ? blockW : width, outH = tileIndex_ >= 0 ? blockH : height;
  // Both the whole output and one block are compared with the file size through the expansion
  // ratio, before anything is allocated.
  const uint64_t imageBytes = l.RowBytes(outW) * outH * static_cast<uint64_t>(planes);
  if (!PlausibleAllocation(imageBytes, static_cast<int64_t>(fileBytes), ratio) ||
      !PlausibleAllocation(blockBytes, static_cast<int64_t>(fileBytes), ratio) || blockBytes > TPxBitmap::AllocationLimit())
    return Fail("image size " + std::to_string(width) + " x " + std::to_string(height) +
                " is larger than the file can hold");

  // Where the blocks are.
  if (!interchange) {
    if (!in.offsetsTag) return Fail("no image data offsets");
    const uint64_t needed = blocks * static_cast<uint64_t>(planes);
    // At most blocks times planes entries are read, whatever count the tags claim.
    offsets_ = file_.Integers(*in.offsetsTag, needed);
    if (in.countsTag) counts_ = file_.Integers(*in.countsTag, needed);
    // Missing byte counts: up to the next block, or the end of the file.
    std::vector<uint64_t> sorted = offsets_;
    std::sort(sorted.begin(), sorted.end());
    counts_.resize(offsets_.size(), 0);
    // The upper bound skips equal offsets, so a count runs to the next distinct offset. Offsets
    // 100, 300 and 500 without counts give 200, 200 and the file size minus 500.
    for (size_t i = 0; i < offsets_.size(); ++i) {
      if (counts_[i] != 0) continue;
      const auto next = std::upper_bound(sorted.begin(), sorted.end(), offsets_[i]);
      counts_[i] = (next != sorted.end() ? *next : fileBytes) - std::min(offsets_[i], fileBytes);
    }
    // Blocks beyond the arrays the file holds are missing (decoding stops there); the
    // arrays are never padded to what the header claims.
  } else {
    if (in.offsetsTag) offsets_ = file_.Integers(*in.offsetsTag, 1);
  }

  // The bitmap.
  const TPxPixelFormat format = TargetFormat(l, params_.IsNativePixelFormat);
  if (!bitmap_.Allocate(static_cast<int>(outW), static_cast<int>(outH), format))
    return Fail("image too large (" + std::to_string(outW) + " x " + std::to_string(outH) + ")");
  if (format == px8p) bitmap_.SetPalette(l.palette);
  // The one-bit bitmap is cleared before any rows are written.
  if (format == px1g) std::memset(bitmap_.Scanline(0), 0, bitmap_.SizeBytes());
  if (l.alphaSample >= 0) {
    alpha_ = std::make_unique<TPxBitmap>();
    if (!alpha_->Allocate(bitmap_.Width(), bitmap_.Height(), px8g)) return Fail("not enough memory for the alpha plane");
    // Alpha starts fully opaque, so areas that no block reaches stay opaque.
    std::memset(alpha_->Scanline(0), 255, alpha_->SizeBytes());
  }
  // The converter keeps its own copy of the layout, so alphaSample has to be settled before this
  // point.
  converter_ = std::make_unique<RowConverter>(l, bitmap_, alpha_.get());
  // Each column of tiles counts the full image height, so a tiled image reports across times
  // height rows.
  rowsTotal_ = tileIndex_ >= 0 ? outH : (in.tiled ? across * height : height);
  if (rowsTotal_ == 0) rowsTotal_ = 1;

  bool ok = true;
  if (interchange) {
    ok = DecodeInterchangeJpeg();
  } else {
    // Blocks in file order, left to right and top to bottom; or the one tile asked for.
    auto spot = [&](size_t i) -> Spot {
      if (tileIndex_ >= 0) return {static_cast<size_t>(tileIndex_), 0, 0, static_cast<int>(blockW), static_cast<int>(blockH)};
      // Blocks run left to right and then top to bottom. With 4 tiles across, block 6 is in tile
      // row 1, column 2.
      const uint64_t y0 = i / across * blockH, x0 = i % across * blockW;
      // The last strip is cut to the image height, while tiles keep their full height and the
      // converter skips their rows below the image.
      const int rows = static_cast<int>(in.tiled ? blockH : std::min<uint64_t>(blockH, height - y0));
      return {i, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(blockW), rows};
    };
    const size_t count = tileIndex_ >= 0 ? 1 : static_cast<size_t>(blocks);
    // JPEG, fax and uncompressed contiguous data go block by block. LZW, Deflate, PackBits and
    // uncompressed separate planes are decoded whole.
    const bool wholeBlocks = !(in.compression == kJpeg || in.compression == kOldJpeg || IsCcitt(in.compression) ||
                               (in.compression == kNone && planes == 1));
    if (wholeBlocks) {
      ok = DecodeCompressedBlocks(count, spot);
    } else {
      for (size_t i = 0; i < count && ok; ++i) {
        ok = DecodeBlock(spot(i));
        if (progress_.Aborting()) ok = false;
      }
    }
  }
  // The alpha plane is attached even after a failure, so rows decoded so far keep their alpha.
  if (alpha_) bitmap_.SetAlpha(std::move(alpha_));
  return ok;
}

// Returns the number of images in the chain, or 0 when the header or first directory is missing.
// Decoding failures are reported only through progress. With paramsOnly, it stops once the
// parameters are filled.
int TiffReader::Read(bool paramsOnly) {
  if (!file_.ReadHeader()) {
    Fail("not a TIFF file (no byte-order mark)");
    return 0;
  }
  if (file_.FirstDirectory() == 0) {
    Fail("the TIFF file has no image directory");
    return 0;
  }
  if (!SelectDirectory()) return imageCount_;
  ParseTags();
  // A tile request counts only for tiled images.
  tileIndex_ = params_.TIFF_GetTile >= 0 && info_.tiled ? params_.TIFF_GetTile : -1;
  FillParams();

  const Info& in = info_;
  if (in.compression == kLzw && !params_.LzwHooks.tiffDecoder && !DefaultLzwHooks().tiffDecoder) {
    Fail("LZW-compressed TIFF needs an LZW decoder, and none is installed");
    return imageCount_;
  }
  if (options_.thumbnail && (params_.Width > 400 || params_.Height > 400)) {
    Fail("image too large for a thumbnail");
    return imageCount_;
  }
  if (params_.Width <= 0 || params_.Height <= 0) {
    Fail("image size 0");
    return imageCount_;
  }
  if (paramsOnly) return imageCount_;

  Decode();  // failures are reported through progress_
  // Orientation is applied to whatever was decoded, even after a failure.
  if ((params_.TIFF_EnableAdjustOrientation || params_.EnableAdjustOrientation) && !bitmap_.IsEmpty())
    OrientBitmap(bitmap_, params_.TIFF_Orientation);
  return imageCount_;
}

}  // namespace

int ReadTiffStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress,
                   const TPxTiffReadOptions& options) {
  return TiffReader(stream, bitmap, params, progress, options).Read(paramsOnly);
}

namespace {

// Walks the directory chain starting from the stream's current position. A missing header, a
// missing first directory or damaged data gives an empty chain.
std::vector<uint64_t> DirectoryChain(TPxStream& stream) {
  try {
    tiff::TiffFile file(stream, stream.Position());
    if (!file.ReadHeader() || file.FirstDirectory() == 0) return {};
    return file.Chain();
  } catch (const TPxDataError&) {
    return {};
  }
}

// Presents each directory of a TIFF file at the start of the stream as one frame. The chain is
// walked once, on first use, and then handed to every read, so the reader does not walk it again.
class TiffDecoder final : public TPxFrameDecoder {
 public:
  explicit TiffDecoder(TPxStream& stream) : stream_(stream) {}

  int FrameCount() override { return static_cast<int>(std::min<size_t>(Chain().size(), INT32_MAX)); }
  void ReadFrame(int index, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress) override {
    TPxTiffReadOptions options;
    // The options point at chain_, which stays in place for the whole read.
    options.chain = &Chain();
    params.TIFF_ImageIndex = index;
    stream_.Seek(0);
    ReadTiffStream(stream_, bitmap, params, paramsOnly, progress, options);
  }

 private:
  const std::vector<uint64_t>& Chain() {
    if (!walked_) {
      stream_.Seek(0);
      chain_ = DirectoryChain(stream_);
      walked_ = true;
    }
    return chain_;
  }

  TPxStream& stream_;
  bool walked_ = false;
  std::vector<uint64_t> chain_;
};

}  // namespace

// Counts the images without reading any, and puts the stream back where it was.
int CountTiffImages(TPxStream& stream) {
  const int64_t start = stream.Position();
  const size_t count = DirectoryChain(stream).size();
  stream.Seek(start);
  return static_cast<int>(std::min<size_t>(count, INT32_MAX));
}

std::unique_ptr<TPxFrameDecoder> MakeTiffDecoder(TPxStream& stream) { return std::make_unique<TiffDecoder>(stream); }

}  // namespace px
