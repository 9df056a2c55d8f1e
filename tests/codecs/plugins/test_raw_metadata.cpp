// The host's own metadata reading for RAW libraries: the TIFF header search, the CIFF
// heap walk, and both on the public stub files; and the camera recogniser.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "codecs/io/params.h"
#include "codecs/io/stream.h"
#include "codecs/plugins/plugin_host.h"
#include "codecs/plugins/raw_metadata.h"
#include "tests/codecs/plugins/plugin_test_util.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

// Concatenates the parts in order; for example, Bytes({pad, le(42, 8), tail}) is 1000 + 8 + 64 =
// 1072 bytes, with the header starting at offset 1000.
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies the characters without adding a terminating NUL. Embedded NULs survive only when the
// std::string was built with an explicit length, as in the 21- and 11-byte make/model strings
// below.
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Wraps the bytes in a memory stream and returns FindRawTiffHeader's answer: the offset where the
// header starts, or -1 when none is accepted, as the cases below expect.
int64_t Find(const std::vector<uint8_t>& bytes) {
  TPxMemoryStream s(bytes);
  return FindRawTiffHeader(s);
}

// One CIFF record: stored in the heap's data area, or (inline) in its 8 data bytes.
struct CiffRecord {
  uint16_t type;
  std::vector<uint8_t> data;
  // When set, the data goes into the directory entry itself, padded or cut to exactly 8 bytes.
  bool inRecord = false;
  // A non-negative forcedOffset stores no data at all, so several records can point at bytes that
  // another record stored.
  int64_t forcedOffset = -1, forcedSize = -1;  // where the data is said to be (none stored)
};

// A heap: the records' data, the directory, and the directory's offset in the last 4 bytes.
std::vector<uint8_t> CiffHeap(const std::vector<CiffRecord>& records) {
  // Data areas are laid out in record order in heap. The directory is built separately and
  // appended after them.
  std::vector<uint8_t> heap, dir;
  // The directory is a 16-bit count followed by 10 bytes per record: a 2-byte type, then either 8
  // inline bytes or a 4-byte size and a 4-byte offset.
  Put16(dir, static_cast<uint16_t>(records.size()));
  for (const auto& r : records) {
    if (r.inRecord) {
      // Inline records are marked by setting bit 0x4000 in the type. resize(8) truncates longer
      // data, so only the first 8 bytes are kept.
      Put16(dir, static_cast<uint16_t>(r.type | 0x4000));
      std::vector<uint8_t> eight = r.data;
      eight.resize(8, 0);
      dir.insert(dir.end(), eight.begin(), eight.end());
      continue;
    }
    Put16(dir, r.type);
    Put32(dir, static_cast<uint32_t>(r.forcedSize >= 0 ? r.forcedSize : static_cast<int64_t>(r.data.size())));
    // Offsets are relative to the heap start. For example, a first record of 13 bytes gets size 13
    // and offset 0, and the next stored record gets offset 13.
    Put32(dir, static_cast<uint32_t>(r.forcedOffset >= 0 ? r.forcedOffset : static_cast<int64_t>(heap.size())));
    if (r.forcedOffset < 0) heap.insert(heap.end(), r.data.begin(), r.data.end());
  }
  // The directory follows the data directly, and its offset is written as the heap's last 4 bytes.
  const auto dirAt = static_cast<uint32_t>(heap.size());
  heap.insert(heap.end(), dir.begin(), dir.end());
  Put32(heap, dirAt);
  return heap;
}

// The header is "II", a 32-bit header length of 26, the HEAPCCDR signature and a version word, 18
// bytes in all, zero-padded to 26. The root heap therefore starts at file offset 26.
std::vector<uint8_t> CiffFile(const std::vector<uint8_t>& root) {
  std::vector<uint8_t> file = {'I', 'I'};
  Put32(file, 26);
  const auto sig = Text("HEAPCCDR");
  file.insert(file.end(), sig.begin(), sig.end());
  Put32(file, 0x00010002);
  file.resize(26, 0);
  file.insert(file.end(), root.begin(), root.end());
  return file;
}

}  // namespace

TEST(RawMetadata, TiffHeaderSearch) {
  const std::vector<uint8_t> pad(1000, 0x20);
  // Builds an 8-byte little-endian TIFF header: "II", the 16-bit magic, then the 32-bit
  // first-directory offset.
  auto le = [](uint16_t magic, uint32_t offset) {
    std::vector<uint8_t> v = {'I', 'I'};
    Put16(v, magic);
    Put32(v, offset);
    return v;
  };
  // Keeps a directory offset of 8 inside the stream.
  const std::vector<uint8_t> tail(64, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t expected;
  };
  // From these cases, headers are accepted at offsets 0 to 128 KiB - 1 only. A header whose
  // directory offset lies past the end of the stream, or is negative as a signed 32-bit value
  // (0x80000000), is passed over, so in the skipped case the second header at 1000 + 8 = 1008
  // wins.
  const std::vector<Case> cases = {
      {"classic at 0", Bytes({le(42, 8), tail}), 0},
      {"after a maker's header", Bytes({pad, le(42, 8), tail}), 1000},
      {"Olympus RO", Bytes({le(0x4F52, 8), tail}), 0},
      {"Olympus RS", Bytes({le(0x5352, 8), tail}), 0},
      {"big-endian", Bytes({Text("MM"), {0, 42, 0, 0, 0, 8}, tail}), 0},
      {"big-endian RO", Bytes({Text("MMOR"), {0, 0, 0, 8}, tail}), 0},
      {"directory past the end is skipped", Bytes({le(42, 100000), pad, le(42, 8), tail}), 1008},
      {"negative directory offset", Bytes({le(42, 0x80000000u), tail}), -1},
      {"other magic", Bytes({le(43, 8), tail}), -1},
      {"beyond the first 128 KiB", Bytes({std::vector<uint8_t>(128 * 1024, 0x20), le(42, 8), tail}), -1},
      {"last searched offset", Bytes({std::vector<uint8_t>(128 * 1024 - 1, 0x20), le(42, 8), tail}), 128 * 1024 - 1},
      {"too short", Text("II*"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.bytes), c.expected);
  }
}

TEST(RawMetadata, CiffHeapFieldsThumbnailAndMakerNote) {
  // Thumbnails are 32x24, 16x12 and 8x30. The expected result is 16x12, because 8x30 is not
  // smaller than 16x12 in both dimensions.
  const auto big = MakeJpeg(32, 24), small = MakeJpeg(16, 12), tall = MakeJpeg(8, 30);
  std::vector<uint8_t> size;
  // Record 0x1810 holds width 3072 then height 2048; these become ExifImageWidth and
  // ExifImageHeight.
  Put32(size, 3072);
  Put32(size, 2048);
  std::vector<uint8_t> settings, shot;
  // Five and six 16-bit values. These become the two maker-note arrays checked at the end.
  for (uint16_t v : {1, 2, 3, 4, 5}) Put16(settings, v);
  for (uint16_t v : {10, 20, 30, 40, 50, 60}) Put16(shot, v);
  // Stored as record 0x300A of the root heap, so Software can only come from walking into this
  // sub-heap.
  const auto sub = CiffHeap({
      {0x080B, Text(std::string("Firmware 1.0") + '\0')},
      {0x1810, size},
      {0x102D, settings},
      {0x2007, big},
      {0x2008, small},
      {0x2007, tall},  // narrower but taller than the best so far: not smaller in both
  });
  std::vector<CiffRecord> records = {
      {0x080A, Text(std::string("Canon\0Canon EOS Test\0", 21))},
      {0x0805, Text("Hello"), true},
      {0x300A, sub},
      {0x102A, shot},
      {0x080B, Text("Outside"), false, 1 << 30, 7},  // points outside its heap: ignored
      {0x3000, {}, false, 0, 0},                     // a sub-heap as large as its parent: skipped
  };
  // forcedOffset is 0, so this record stores no data, and changing forcedSize leaves the heap size
  // unchanged. The size measured here is therefore exactly the final root heap's size, which makes
  // the record claim a sub-heap covering its whole parent.
  records.back().forcedSize = static_cast<int64_t>(CiffHeap(records).size());
  const auto root = CiffHeap(records);
  TPxMemoryStream s(CiffFile(root));
  TIOParamsVals p;
  ReadCiffMetadata(s, p);
  EXPECT_EQ(p.EXIF_Make, "Canon");
  EXPECT_EQ(p.EXIF_Model, "Canon EOS Test");
  EXPECT_EQ(p.EXIF_ImageDescription, "Hello");
  EXPECT_EQ(p.EXIF_Software, "Firmware 1.0");
  EXPECT_EQ(p.EXIF_ExifImageWidth, 3072);
  EXPECT_EQ(p.EXIF_ExifImageHeight, 2048);
  ASSERT_TRUE(p.EXIF_Bitmap);
  EXPECT_EQ(p.EXIF_Bitmap->Width(), 16);
  EXPECT_EQ(p.EXIF_Bitmap->Height(), 12);
  // The maker-note arrays as one TIFF directory: tag 1 (0x102D) and tag 4 (0x102A).
  std::vector<uint8_t> expected;
  // Expected layout: a count of 2, then 12-byte entries of tag, type 3, count and offset. The
  // first array starts at 2 + 2 * 12 = 26, and the second at 26 + 5 * 2 = 36.
  Put16(expected, 2);
  for (auto [tag, count, at] : {std::tuple{1, 5, 26}, std::tuple{4, 6, 36}}) {
    Put16(expected, static_cast<uint16_t>(tag));
    Put16(expected, 3);
    Put32(expected, static_cast<uint32_t>(count));
    Put32(expected, static_cast<uint32_t>(at));
  }
  expected.insert(expected.end(), settings.begin(), settings.end());
  expected.insert(expected.end(), shot.begin(), shot.end());
  EXPECT_EQ(p.EXIF_Tags, expected);
}

TEST(RawMetadata, CiffWalksEndOnHostileHeaps) {
  // Every level holds 200 records naming the same sub-heap: without a bound on the records
  // visited the walk would take 200^6 steps.
  std::vector<uint8_t> heap = CiffHeap({{0x080A, Text(std::string("Deep\0Model\0", 11))}});
  // Each level has 200 records that all point at offset 0 and store the previous heap once,
  // through the first record. This gives 200 parents per sub-heap while the file grows only by
  // about 2000 directory bytes per level.
  for (int level = 0; level < 6; ++level) {
    std::vector<CiffRecord> records = {{0x300B, heap}};
    records.resize(200, CiffRecord{0x300B, heap, false, 0, -1});
    heap = CiffHeap(records);
  }
  const auto start = std::chrono::steady_clock::now();
  TPxMemoryStream s(CiffFile(heap));
  TIOParamsVals p;
  ReadCiffMetadata(s, p);
  // The 5-second bound and Make "Deep" together require the walk both to stop early and to still
  // reach the innermost make record.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(p.EXIF_Make, "Deep");

  // A directory offset outside the heap, and a file that is no CIFF at all: nothing read.
  heap = CiffHeap({{0x080A, Text(std::string("Lost\0Model\0", 11))}});
  // Overwrites the third of the four trailing offset bytes, pushing the stored directory offset
  // far past the small heap.
  heap[heap.size() - 2] = 0x7F;
  // The second input has no II header and no HEAPCCDR signature.
  for (const auto& bytes : {CiffFile(heap), Text("just some text that is long enough to be read")}) {
    TPxMemoryStream t(bytes);
    TIOParamsVals q;
    ReadCiffMetadata(t, q);
    EXPECT_EQ(q.EXIF_Make, "");
  }
}

TEST(RawMetadata, PublicStubFiles) {
  struct Case {
    const char* file;
    bool exif;
    const char* make;
    const char* model;
    int dpi;
  };
  const std::vector<Case> cases = {
      {"CanonRaw.cr2", true, "Canon", "Canon EOS 350D DIGITAL", 72},
      {"CanonRaw.crw", false, "Canon", "Canon EOS DIGITAL REBEL", 300},
      {"Nikon.nef", true, "NIKON CORPORATION", "NIKON D70", 300},
      {"FujiFilm.raf", true, "FUJIFILM", "FinePix S5Pro", 300},
      {"KyoceraRaw.raw", false, "", "", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A dpi of 300 means "not checked" here; only the CR2 stub's 72 is compared. Models are
    // compared as prefixes only.
    TPxMemoryStream s(ReadFile(TestData(std::string("raw/exiftool-stubs/") + c.file).string()));
    TIOParamsVals p;
    ReadRawMetadata(s, p);
    EXPECT_EQ(p.EXIF_HasExif, c.exif);
    EXPECT_EQ(p.EXIF_Make, c.make);
    EXPECT_EQ(p.EXIF_Model.substr(0, std::string(c.model).size()), c.model);
    if (c.dpi != 300) EXPECT_EQ(p.DpiX, c.dpi);
  }
}

TEST(CameraRecogniser, KnowsRawContainersAndNothingElse) {
  for (const char* name : {"CanonRaw.cr2", "CanonRaw.cr3", "CanonRaw.crw", "DNG.dng", "FujiFilm.raf", "KyoceraRaw.raw",
                           "Minolta.mrw", "Nikon.nef", "Panasonic.rw2", "PhaseOne.iiq", "Sigma.x3f", "SigmaDP2.x3f"}) {
    SCOPED_TRACE(name);
    const auto bytes = ReadFile(TestData(std::string("raw/exiftool-stubs/") + name).string());
    // From a position inside a larger stream, which is restored.
    std::vector<uint8_t> shifted(5, 0);
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    TPxMemoryStream s(shifted);
    s.Seek(5);
    EXPECT_TRUE(IsCameraRawStream(s));
    EXPECT_EQ(s.Position(), 5);
  }
  // PNG, JPEG and ordinary TIFF files must all be refused.
  for (const char* name : {"pngsuite/basn2c08.png", "jpeg/exif-orientation/Landscape_1.jpg",
                           "tiff/image-tiff-misc/tiled-jpeg-rgb-u8.tif"}) {
    SCOPED_TRACE(name);
    TPxMemoryStream s(ReadFile(TestData(name).string()));
    EXPECT_FALSE(IsCameraRawStream(s));
  }
  // A plain TIFF is not a camera file; the same with the DNG version tag is.
  TiffDir dir = RgbImage(4, 4, RgbGradient(4, 4));
  TPxMemoryStream plain(BuildTiff({dir}));
  EXPECT_FALSE(IsCameraRawStream(plain));
  // Tag 50706 with bytes 1, 4, 0, 0 turns the same single-directory TIFF into one the recogniser
  // accepts.
  dir.entries.push_back(TiffBytes(50706, 1, {1, 4, 0, 0}));
  TPxMemoryStream dng(BuildTiff({dir}));
  EXPECT_TRUE(IsCameraRawStream(dng));
}
