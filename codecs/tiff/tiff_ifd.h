#pragma once
// TIFF file structure (internal to the codec): the header, directory chains and checked
// access to tag values, for classic TIFF and BigTIFF in either byte order.

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/io/stream.h"

namespace px::tiff {

enum Tag : uint16_t {
  kNewSubfileType = 254,
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kDocumentName = 269,
  kImageDescription = 270,
  kMake = 271,
  kModel = 272,
  kStripOffsets = 273,
  kOrientation = 274,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kXResolution = 282,
  kYResolution = 283,
  kPlanarConfig = 284,
  kPageName = 285,
  kXPosition = 286,
  kYPosition = 287,
  kT4Options = 292,
  kT6Options = 293,
  kResolutionUnit = 296,
  kPageNumber = 297,
  kSoftware = 305,
  kDateTime = 306,
  kArtist = 315,
  kPredictor = 317,
  kColorMap = 320,
  kTileWidth = 322,
  kTileLength = 323,
  kTileOffsets = 324,
  kTileByteCounts = 325,
  kSubIFDs = 330,
  kInkSet = 332,
  kExtraSamples = 338,
  kSampleFormat = 339,
  kJPEGTables = 347,
  kJPEGProc = 512,
  kJPEGInterchangeFormat = 513,
  kJPEGInterchangeFormatLength = 514,
  kJPEGRestartInterval = 515,
  kJPEGQTables = 519,
  kJPEGDCTables = 520,
  kJPEGACTables = 521,
  kYCbCrCoefficients = 529,
  kYCbCrSubSampling = 530,
  kYCbCrPositioning = 531,
  kReferenceBlackWhite = 532,
  kXmp = 700,
  kCleanFaxData = 327,
  kImagingAnnotation = 32932,
  kCopyright = 33432,
  kIptc = 33723,
  kExifIFD = 34665,
  kIccProfile = 34675,
  kGpsIFD = 34853,
};

enum Type : uint16_t {
  kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7, kSShort = 8,
  kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12, kIfd = 13, kLong8 = 16, kSLong8 = 17, kIfd8 = 18,
};
int TypeSize(uint16_t type);  // 0 for unknown types

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  uint8_t field[8] = {};    // the value field as stored (4 bytes in classic TIFF)
  uint64_t offset = 0;      // where the value is when it does not fit in the field
  bool inlineValue = false;
  uint64_t ByteSize() const {
    return count > (uint64_t{1} << 56) ? UINT64_MAX : count * static_cast<uint64_t>(TypeSize(type));
  }
};

struct Directory {
  uint64_t offset = 0;
  std::vector<Entry> entries;
  const Entry* Find(uint16_t tag) const;
};

// Offsets count from `base` in the stream (a TIFF embedded in a larger stream).
class TiffFile {
 public:
  TiffFile(TPxStream& stream, int64_t base) : s_(stream), base_(base) {}

  // Reads the byte-order mark and the first directory offset. False when the mark is
  // neither "II" nor "MM". Version 43 selects BigTIFF; any other version reads as classic.
  bool ReadHeader();
  bool BigEndian() const { return bigEndian_; }
  bool BigTiff() const { return bigTiff_; }
  uint64_t FirstDirectory() const { return first_; }
  // Bytes from the base to the end of the stream.
  uint64_t Size() const;
  TPxStream& Stream() { return s_; }
  int64_t Base() const { return base_; }

  // The chain of top-level directory offsets from the first one. Stops at an offset of
  // 0, before the header, beyond the end, at a directory already met (a loop), or at a
  // directory without entries or that cannot be read.
  std::vector<uint64_t> Chain(size_t stopAfter = SIZE_MAX);
  // Reads one directory; false when it cannot be read or has no entries.
  bool ReadDirectory(uint64_t offset, Directory& dir, uint64_t* next = nullptr);

  // Values, checked against the end of the data (TPxDataError past it).
  // Integer types (and the integer part of others); at most maxCount values.
  std::vector<uint64_t> Integers(const Entry& e, uint64_t maxCount);
  uint64_t Integer(const Entry& e, uint64_t fallback = 0);
  // Numeric value n as a double (rationals divided out, 0 for a zero denominator).
  double Real(const Entry& e, size_t index = 0);
  std::vector<uint8_t> Bytes(const Entry& e, uint64_t maxBytes);
  std::string Ascii(const Entry& e);
  // Absolute stream position of a file offset.
  int64_t Position(uint64_t offset) const { return base_ + static_cast<int64_t>(offset); }

 private:
  void CheckFits(const Entry& e, uint64_t bytes) const;
  void ReadRaw(const Entry& e, uint64_t bytes, uint8_t* out);
  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  uint64_t U64(const uint8_t* p) const;

  TPxStream& s_;
  int64_t base_;
  bool bigEndian_ = false;
  bool bigTiff_ = false;
  uint64_t first_ = 0;
};

}  // namespace px::tiff
