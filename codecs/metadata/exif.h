#pragma once
// EXIF metadata: TIFF-structured tag blocks to and from the parameter set's EXIF_ fields.
// Used by the JPEG codec (APP1 blocks) and by the TIFF, PSD and camera RAW codecs, which
// hand over a stream holding TIFF-structured data and the offset of a directory.

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/io/params.h"
#include "codecs/io/stream.h"

namespace px {

// The directories whose tags map to EXIF_ fields.
enum class TPxExifDirectory {
  Image,  // IFD0: description, make, model, orientation, resolution, software, date, artist,
          // copyright, the Windows XP tags, and the pointers to the EXIF and GPS directories
  Exif,   // the EXIF sub-directory (tag 34665)
  Gps,    // the GPS sub-directory (tag 34853)
};

// A TIFF-structured region: offsets in it count from `base` in `stream`.
struct TPxTiffView {
  TPxStream& stream;
  int64_t base = 0;
  bool bigEndian = false;
};

// Reads the directory at `offset` into the EXIF_ fields of its kind. An Image directory
// also follows its EXIF and GPS pointers. Unknown tags are ignored; damaged entries are
// skipped. Returns false when the directory itself cannot be read. Sets nothing else
// (EXIF_HasExif stays as it is).
bool ReadExifDirectory(const TPxTiffView& view, uint32_t offset, TPxExifDirectory kind, TIOParamsVals& params);

// Reads a whole TIFF-structured EXIF block (byte-order mark, first directory, and the
// thumbnail directory after it). On success sets EXIF_HasExif; with wantThumbnail a JPEG
// thumbnail of the second directory is decoded into params.EXIF_Bitmap (emptied first).
bool ReadExifTiff(std::span<const uint8_t> tiff, TIOParamsVals& params, bool wantThumbnail);
// The same for an APP1 payload: "Exif", 0, 0 and the TIFF structure.
bool ReadExifApp1(std::span<const uint8_t> payload, TIOParamsVals& params, bool wantThumbnail);
bool IsExifApp1(std::span<const uint8_t> payload);

// One directory entry in a given byte order, ready to be laid out by a TIFF writer.
// Values of up to 4 bytes are stored in the entry itself, larger ones elsewhere.
struct TPxTiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;   // TIFF field type (1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, ...)
  uint32_t count = 0;
  std::vector<uint8_t> value;  // count values in the target byte order
};

// The entries of one directory built from the fields, sorted by tag. Image entries leave
// out the EXIF and GPS pointers (the caller adds them where its layout puts the
// sub-directories); Exif and Gps give empty lists when no field of theirs is set.
std::vector<TPxTiffEntry> BuildExifEntries(const TIOParamsVals& params, TPxExifDirectory kind, bool bigEndian);

// Lays out a directory at `offset` of a TIFF structure (entries, next-directory offset,
// then the values that do not fit in an entry) and appends it to `out`, whose size must
// equal `offset`. Returns the size written.
size_t AppendTiffDirectory(std::vector<TPxTiffEntry> entries, bool bigEndian, uint32_t nextDirectory,
                           std::vector<uint8_t>& out);
// The size AppendTiffDirectory will take for these entries.
size_t TiffDirectorySize(const std::vector<TPxTiffEntry>& entries);

// A TIFF-structured EXIF block (little-endian) from the fields: IFD0, the EXIF and GPS
// directories, and params.EXIF_Bitmap as a JPEG thumbnail directory when it is not empty.
std::vector<uint8_t> BuildExifTiff(const TIOParamsVals& params, bool bigEndian = false);
// The APP1 payload: "Exif", 0, 0 and BuildExifTiff. A thumbnail or maker note that would
// make it too large for a JPEG marker is left out.
std::vector<uint8_t> BuildExifApp1(const TIOParamsVals& params);

// Turns and mirrors a bitmap (and its alpha plane) so that an image stored with the EXIF
// orientation 1..8 shows upright. Returns false for values outside 2..8 (nothing done) or
// when memory runs out.
bool ApplyExifOrientation(TPxBitmap& bitmap, int orientation);

}  // namespace px
