// EXIF and IPTC blocks: every field through a built block in both byte orders, the
// thumbnail, damaged blocks, the Photoshop resources, and the orientation transforms.

#include <gtest/gtest.h>

#include <cstring>

#include "codecs/io/byte_reader.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/metadata/exif.h"
#include "codecs/metadata/iptc.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

// Field values by property key, one per kind of storage.
const std::vector<std::pair<std::string, std::string>> kFields = {
    {"EXIF_ImageDescription", "A test"}, {"EXIF_Make", "Maker"}, {"EXIF_Model", "Model 1"},
    {"EXIF_Orientation", "6"}, {"EXIF_XResolution", "300"}, {"EXIF_YResolution", "72.5"},
    {"EXIF_ResolutionUnit", "2"}, {"EXIF_Software", "Pictoralynx"}, {"EXIF_Artist", "Someone"},
    {"EXIF_DateTime", "2024:01:02 03:04:05"}, {"EXIF_Copyright", "(c) nobody"},
    {"EXIF_ExposureTime", "0.004"}, {"EXIF_FNumber", "2.8"}, {"EXIF_ExposureProgram", "2"},
    {"EXIF_ExifVersion", "0230"}, {"EXIF_DateTimeOriginal", "2024:01:02 03:04:05"},
    {"EXIF_CompressedBitsPerPixel", "4"}, {"EXIF_ShutterSpeedValue", "-1.5"}, {"EXIF_ApertureValue", "2.97"},
    {"EXIF_BrightnessValue", "-0.25"}, {"EXIF_ExposureBiasValue", "-0.5"}, {"EXIF_MaxApertureValue", "1.7"},
    {"EXIF_SubjectDistance", "3.25"}, {"EXIF_MeteringMode", "5"}, {"EXIF_LightSource", "1"},
    {"EXIF_Flash", "16"}, {"EXIF_FocalLength", "35"}, {"EXIF_SubsecTime", "12"},
    {"EXIF_FlashPixVersion", "0100"}, {"EXIF_ColorSpace", "1"}, {"EXIF_ExifImageWidth", "4000"},
    {"EXIF_ExifImageHeight", "70000"}, {"EXIF_RelatedSoundFile", "SND00001.WAV"},
    {"EXIF_FocalPlaneXResolution", "1234.5"}, {"EXIF_FocalPlaneResolutionUnit", "3"},
    {"EXIF_ExposureIndex", "100"}, {"EXIF_SensingMethod", "2"}, {"EXIF_FileSource", "3"},
    {"EXIF_SceneType", "1"}, {"EXIF_UserComment", "Grüße"}, {"EXIF_UserCommentCode", "UNICODE"},
    {"EXIF_ExposureMode", "0"}, {"EXIF_WhiteBalance", "1"}, {"EXIF_DigitalZoomRatio", "1.5"},
    {"EXIF_FocalLengthIn35mmFilm", "50"}, {"EXIF_SceneCaptureType", "0"}, {"EXIF_GainControl", "2"},
    {"EXIF_Contrast", "1"}, {"EXIF_Saturation", "2"}, {"EXIF_Sharpness", "0"},
    {"EXIF_SubjectDistanceRange", "3"}, {"EXIF_ImageUniqueID", "0123456789abcdef"}, {"EXIF_XPRating", "4"},
    {"EXIF_GPSVersionID", "2.2.0.0"}, {"EXIF_GPSLatitudeRef", "N"}, {"EXIF_GPSLatitudeDegrees", "48"},
    {"EXIF_GPSLatitudeMinutes", "51"}, {"EXIF_GPSLatitudeSeconds", "29.5"}, {"EXIF_GPSLongitudeRef", "E"},
    {"EXIF_GPSLongitudeDegrees", "2"}, {"EXIF_GPSLongitudeMinutes", "17"}, {"EXIF_GPSLongitudeSeconds", "40.25"},
    {"EXIF_GPSAltitudeRef", "1"}, {"EXIF_GPSAltitude", "35.5"}, {"EXIF_GPSTimeStampHour", "13"},
    {"EXIF_GPSTimeStampMinute", "5"}, {"EXIF_GPSTimeStampSecond", "7"}, {"EXIF_GPSSatellites", "5"},
    {"EXIF_GPSStatus", "A"}, {"EXIF_GPSMeasureMode", "3"}, {"EXIF_GPSDOP", "1.2"}, {"EXIF_GPSSpeedRef", "K"},
    {"EXIF_GPSSpeed", "12.5"}, {"EXIF_GPSTrackRef", "T"}, {"EXIF_GPSTrack", "270"},
    {"EXIF_GPSImgDirectionRef", "M"}, {"EXIF_GPSImgDirection", "90.5"}, {"EXIF_GPSMapDatum", "WGS-84"},
    {"EXIF_GPSDestLatitudeRef", "S"}, {"EXIF_GPSDestLatitudeDegrees", "33"}, {"EXIF_GPSDestLongitudeRef", "W"},
    {"EXIF_GPSDestLongitudeSeconds", "1.5"}, {"EXIF_GPSDestBearingRef", "T"}, {"EXIF_GPSDestBearing", "10"},
    {"EXIF_GPSDestDistanceRef", "K"}, {"EXIF_GPSDestDistance", "2.5"}, {"EXIF_GPSDateStamp", "2024:01:02"},
};

// Every key in kFields goes through SetFieldText under EXPECT_TRUE, so a key or value the setter
// rejects fails the test and names the key; the UTF-16 XP fields and the raw maker-note bytes have
// no entry in the table and are set directly.
TIOParamsVals FilledParams() {
  TIOParamsVals p;
  for (const auto& [key, value] : kFields) EXPECT_TRUE(p.SetFieldText(key, value)) << key;
  p.EXIF_XPTitle = u"Title ünicode";
  p.EXIF_XPComment = u"Comment";
  p.EXIF_XPAuthor = u"Author";
  p.EXIF_XPKeywords = u"a;b";
  p.EXIF_XPSubject = u"Subject";
  // The maker note holds bytes 1, 2 and 3 after the text, so it must travel as raw bytes rather
  // than as a string.
  p.EXIF_Tags = {'M', 'a', 'k', 'e', 'r', 1, 2, 3};
  p.EXIF_HasExif = true;
  return p;
}

// Fields are compared through their text forms, so numeric fields match exactly as they print; of
// the XP fields only XPTitle and XPSubject are checked.
void ExpectSameExif(const TIOParamsVals& a, const TIOParamsVals& b) {
  for (const auto& [key, value] : kFields) EXPECT_EQ(b.GetFieldText(key), a.GetFieldText(key)) << key;
  EXPECT_EQ(b.EXIF_XPTitle, a.EXIF_XPTitle);
  EXPECT_EQ(b.EXIF_XPSubject, a.EXIF_XPSubject);
  EXPECT_EQ(b.EXIF_Tags, a.EXIF_Tags);
}

}  // namespace

TEST(Exif, EveryFieldSurvivesABlockInBothByteOrders) {
  const TIOParamsVals source = FilledParams();
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    // Each pass builds the bare TIFF structure in one byte order, whose first byte is the order
    // mark, 'M' for big-endian and 'I' for little-endian.
    const auto tiff = BuildExifTiff(source, bigEndian);
    ASSERT_EQ(tiff[0], bigEndian ? 'M' : 'I');
    TIOParamsVals back;
    // The third argument asks for the thumbnail; the source has none, so EXIF_Bitmap must still
    // come back empty.
    ASSERT_TRUE(ReadExifTiff(tiff, back, true));
    EXPECT_TRUE(back.EXIF_HasExif);
    ExpectSameExif(source, back);
    EXPECT_FALSE(back.EXIF_Bitmap);
  }
  // The APP1 form; fields at their "absent" values are not written and read back so.
  TIOParamsVals empty;
  // With only EXIF_HasExif set, every other field keeps its absent value and should be left out of
  // the block.
  empty.EXIF_HasExif = true;
  const auto app1 = BuildExifApp1(empty);
  ASSERT_TRUE(IsExifApp1(app1));
  TIOParamsVals back;
  ASSERT_TRUE(ReadExifApp1(app1, back, false));
  // Absent integer and floating fields read back as -1, and absent strings as empty.
  EXPECT_EQ(back.EXIF_ExposureMode, -1);
  EXPECT_EQ(back.EXIF_DigitalZoomRatio, -1.0);
  EXPECT_EQ(back.EXIF_XPRating, -1);
  EXPECT_EQ(back.EXIF_Make, "");
}

TEST(Exif, ThumbnailTravelsAsJpegAndOversizedPartsAreDropped) {
  TIOParamsVals p = FilledParams();
  p.EXIF_Bitmap = std::make_unique<TPxBitmap>(MakePattern(160, 120));
  const auto app1 = BuildExifApp1(p);
  TIOParamsVals back;
  ASSERT_TRUE(ReadExifApp1(app1, back, true));
  ASSERT_TRUE(back.EXIF_Bitmap);
  EXPECT_EQ(back.EXIF_Bitmap->Width(), 160);
  EXPECT_EQ(back.EXIF_Bitmap->Height(), 120);
  // The thumbnail is stored as lossy JPEG, so a channel difference of up to 80 against the 160 x
  // 120 pattern is accepted.
  EXPECT_LE(MaxDifference(ToRgba(*back.EXIF_Bitmap), ToRgba(*p.EXIF_Bitmap)), 80);
  TIOParamsVals noThumb;
  // Reading the same block with false leaves the thumbnail undecoded.
  ASSERT_TRUE(ReadExifApp1(app1, noThumb, false));
  EXPECT_FALSE(noThumb.EXIF_Bitmap);

  // A block that cannot fit a JPEG marker loses the thumbnail, then the maker note.
  p.EXIF_Tags.assign(70000, 7);
  // A 70000-byte maker note cannot fit one segment, so the builder trims parts instead of failing.
  const auto big = BuildExifApp1(p);
  ASSERT_FALSE(big.empty());
  // 65533 is the largest payload a JPEG segment can carry: its 16-bit length field counts its own
  // two bytes, and 65535 - 2 = 65533.
  EXPECT_LE(big.size(), 65533u);
  TIOParamsVals trimmed;
  ASSERT_TRUE(ReadExifApp1(big, trimmed, true));
  EXPECT_TRUE(trimmed.EXIF_Tags.empty());
  // The trimmed block still carries the ordinary IFD0 fields such as Make.
  EXPECT_EQ(trimmed.EXIF_Make, "Maker");
}

TEST(Exif, DirectoryAtAnOffsetOfAStream) {
  // What a TIFF codec does: its own IFD0 has an EXIF pointer into the file.
  const TIOParamsVals source = FilledParams();
  const auto tiff = BuildExifTiff(source, true);
  // The 0xAA filler sits in front of the structure, so offsets that ignore the base of 100 would
  // land in it.
  std::vector<uint8_t> file(100, 0xAA);  // the TIFF structure starts at 100
  file.insert(file.end(), tiff.begin(), tiff.end());
  TPxMemoryStream stream = TPxMemoryStream::View(file);
  TIOParamsVals back;
  // Bytes 4..7 of a TIFF header hold the IFD0 offset, relative to the TIFF start; the reader adds
  // the base of 100 to it. Model from IFD0 and GPSMapDatum from the GPS directory both come back,
  // so the reader follows sub-directory pointers.
  ASSERT_TRUE(ReadExifDirectory({stream, 100, true}, LoadU32BE(tiff.data() + 4), TPxExifDirectory::Image, back));
  EXPECT_EQ(back.EXIF_Model, "Model 1");
  EXPECT_EQ(back.EXIF_GPSMapDatum, "WGS-84");
  // Reading a bare directory does not set EXIF_HasExif; only the block readers above do.
  EXPECT_FALSE(back.EXIF_HasExif);
  // An offset of 2^30, far past the stream, makes the read fail.
  EXPECT_FALSE(ReadExifDirectory({stream, 100, true}, 1u << 30, TPxExifDirectory::Exif, back));

  // Entries built for a TIFF writer lay out as a readable directory.
  auto entries = BuildExifEntries(source, TPxExifDirectory::Exif, false);
  ASSERT_FALSE(entries.empty());
  // A minimal little-endian TIFF header whose first IFD is at offset 8, right where the appended
  // directory will start.
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const size_t size = AppendTiffDirectory(entries, false, 0, out);
  // The byte count AppendTiffDirectory returns must equal TiffDirectorySize for the same entries,
  // so a writer can plan its layout before it writes.
  EXPECT_EQ(size, TiffDirectorySize(entries));
  TPxMemoryStream s = TPxMemoryStream::View(out);
  TIOParamsVals exif;
  ASSERT_TRUE(ReadExifDirectory({s, 0, false}, 8, TPxExifDirectory::Exif, exif));
  EXPECT_EQ(exif.EXIF_FocalLengthIn35mmFilm, 50);
  EXPECT_EQ(exif.EXIF_UserComment, "Grüße");
  EXPECT_EQ(exif.EXIF_Make, "");  // an IFD0 field, not in this directory
}

TEST(Exif, DamagedBlocksNeverCrash) {
  const auto good = BuildExifTiff(FilledParams(), false);
  // Every prefix, and every single byte changed at a few places, reads or fails cleanly.
  for (size_t n = 0; n <= good.size(); n += 7) {
    TIOParamsVals p;
    // The result is ignored on purpose: a truncated block may read or fail, and the test only
    // requires that it returns.
    ReadExifTiff(std::span<const uint8_t>(good.data(), n), p, true);
  }
  for (size_t at = 0; at < good.size(); at += 3) {
    // Each tried byte, at every third offset, is overwritten with 0x00, 0xFF and 0x80.
    for (uint8_t v : {0x00, 0xFF, 0x80}) {
      auto bad = good;
      bad[at] = v;
      TIOParamsVals p;
      ReadExifTiff(bad, p, true);
    }
  }
  // A directory that points at itself as its sub-directory.
  std::vector<uint8_t> loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0};
  TIOParamsVals p;
  // In the looping block the single entry is tag 0x8769, the Exif sub-IFD pointer, of type LONG
  // with value 8, and the next-IFD offset is also 8, so both lead back to the same directory. The
  // read must stop and still succeed.
  EXPECT_TRUE(ReadExifTiff(loop, p, true));
  TIOParamsVals q;
  // 'XX' is neither byte-order mark, so the header is refused and nothing is marked as EXIF.
  EXPECT_FALSE(ReadExifTiff(std::vector<uint8_t>{'X', 'X', 0, 0, 0, 0, 0, 0, 0}, q, false));
  EXPECT_FALSE(q.EXIF_HasExif);
}

TEST(Iptc, RecordsRoundTripThroughApp13) {
  TPxIPTCInfoList list;
  list.records.push_back({2, 0, {0, 4}});  // record version: never written
  list.records.push_back({2, 120, {'c', 'a', 'p', 't', 'i', 'o', 'n'}});
  list.records.push_back({2, 25, {}});     // empty: never written
  list.records.push_back({2, 25, std::vector<uint8_t>(40000, 'k')});  // extended length
  list.records.push_back({2, 25, {'x'}});
  const auto block = BuildIptcApp13(list);
  // The 22 bytes are the 14-byte "Photoshop 3.0" header with its zero, "8BIM", resource ID 0x0404
  // and an empty, padded name; the 4-byte resource size follows at offset 22.
  ASSERT_EQ(std::memcmp(block.data(), "Photoshop 3.0\0008BIM\004\004\0\0", 22), 0);
  EXPECT_EQ(block.size() % 2, 0u);
  const uint32_t size = LoadU32BE(block.data() + 22);
  // Each record written has a 5-byte header (tag byte, record, dataset, 2-byte length); the
  // 40000-byte record uses the extended form with 4 more length bytes, so 12 + 40009 + 6 = 40027.
  // That size is odd, so the block gets a pad byte to stay even.
  EXPECT_EQ(size, (5u + 7) + (9u + 40000) + (5u + 1));
  TPxIPTCInfoList back;
  back.userChanged = true;
  ASSERT_TRUE(ParseIptc(block, back));
  // Parsing resets userChanged even when it was set before.
  EXPECT_FALSE(back.userChanged);
  ASSERT_EQ(back.records.size(), 3u);
  // Only the three records with data and a dataset other than 0 come back, in their original
  // order.
  EXPECT_EQ(back.records[0], list.records[1]);
  EXPECT_EQ(back.records[1], list.records[3]);
  EXPECT_EQ(back.records[2], list.records[4]);
  // Bare records (TIFF) parse the same way; no records, no block.
  const auto bare = BuildIptcRecords(list);
  TPxIPTCInfoList fromBare;
  ASSERT_TRUE(ParseIptc(bare, fromBare));
  EXPECT_EQ(fromBare.records, back.records);
  EXPECT_TRUE(BuildIptcApp13({}).empty());
  TPxIPTCInfoList none;
  EXPECT_FALSE(ParseIptc({}, none));
  // A record whose length runs past the end ends the reading.
  std::vector<uint8_t> cut(block.begin(), block.begin() + 60);
  TPxIPTCInfoList partial;
  // At 60 bytes the block holds the 26-byte header, the 12-byte caption record and the start of
  // the 40000-byte record, whose length runs past the end; parsing keeps the first record and
  // still reports success.
  EXPECT_TRUE(ParseIptc(cut, partial));
  EXPECT_EQ(partial.records.size(), 1u);
}

TEST(Iptc, OtherPhotoshopResourcesAreKept) {
  // A payload with a resolution resource and an IPTC resource.
  const std::string header("Photoshop 3.0", 14);  // with its zero byte
  std::vector<uint8_t> p;
  p.reserve(256);
  p.assign(header.begin(), header.end());
  // The 0x03ED resource has a 16-byte body: a 16.16 fixed-point horizontal resolution of 72 and
  // two unit words, then the same for the vertical resolution.
  const uint8_t res[] = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16, 0, 72, 0, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1};
  p.insert(p.end(), std::begin(res), std::end(res));
  TPxIPTCInfoList old;
  old.records.push_back({2, 5, {'o', 'l', 'd'}});
  const auto oldBlock = BuildIptcApp13(old);
  // The copied IPTC resource drops the 14-byte "Photoshop 3.0" header, since the payload already
  // starts with one.
  p.insert(p.end(), oldBlock.begin() + 14, oldBlock.end());

  ASSERT_TRUE(SetApp13Resolution(p, 300, 150));
  // The horizontal value sits 12 bytes into the resource, just after its header, and the vertical
  // one 8 bytes later; 300 in 16.16 fixed point is 300 << 16.
  EXPECT_EQ(LoadU32BE(p.data() + 14 + 12), 300u << 16);
  EXPECT_EQ(LoadU32BE(p.data() + 14 + 20), 150u << 16);

  TPxIPTCInfoList fresh;
  fresh.records.push_back({2, 120, {'n', 'e', 'w'}});
  // Replacing the IPTC resource drops the old dataset-5 record entirely.
  const auto replaced = ReplaceIptcInApp13(p, fresh);
  TPxIPTCInfoList back;
  ASSERT_TRUE(ParseIptc(replaced, back));
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].dataset, 120);
  std::vector<uint8_t> copy = replaced;
  EXPECT_TRUE(SetApp13Resolution(copy, 72, 72));  // the resolution resource is still there
  // Without records only the other resources remain; with nothing left, nothing at all.
  const auto stripped = ReplaceIptcInApp13(p, {});
  TPxIPTCInfoList none;
  EXPECT_FALSE(ParseIptc(stripped, none));
  EXPECT_FALSE(stripped.empty());
  // A block whose only resource was IPTC becomes empty.
  EXPECT_TRUE(ReplaceIptcInApp13(oldBlock, {}).empty());
}

TEST(Orientation, EveryValueMovesPixelsWhereTheTagSays) {
  // A 3 x 2 image whose pixels are numbered 0..5 in row order:
  //   0 1 2
  //   3 4 5
  const std::vector<std::vector<int>> expected = {
      {},
      {},
      {2, 1, 0, 5, 4, 3},  // 2: mirrored horizontally, 3 x 2
      {5, 4, 3, 2, 1, 0},  // 3: turned 180 degrees
      {3, 4, 5, 0, 1, 2},  // 4: mirrored vertically
      {0, 3, 1, 4, 2, 5},  // 5: transposed, 2 x 3
      {3, 0, 4, 1, 5, 2},  // 6: turned 90 degrees clockwise
      {5, 2, 4, 1, 3, 0},  // 7: transversed
      {2, 5, 1, 4, 0, 3},  // 8: turned 90 degrees counter-clockwise
  };
  for (TPxPixelFormat format : {px8g, px24RGB, pxCMYK, px16g, px1g}) {
    for (int o = 2; o <= 8; ++o) {
      SCOPED_TRACE(std::string(PixelFormatName(format)) + " " + std::to_string(o));
      TPxBitmap b;
      ASSERT_TRUE(b.Allocate(3, 2, format));
      TPxBitmap& alpha = b.EnsureAlpha();
      for (int i = 0; i < 6; ++i) {
        // A 1-bit image cannot hold six distinct values, so only pixel 4 is set and its path is
        // tracked.
        if (format == px1g) b.SetBit(i % 3, i / 3, i == 4);
        else b.Scanline(i / 3)[(i % 3) * (BitsPerPixel(format) / 8)] = static_cast<uint8_t>(i + 1);
        alpha.Scanline(i / 3)[i % 3] = static_cast<uint8_t>(10 + i);
      }
      ASSERT_TRUE(ApplyExifOrientation(b, o));
      const int w = o >= 5 ? 2 : 3;
      ASSERT_EQ(b.Width(), w);
      ASSERT_EQ(b.Height(), o >= 5 ? 3 : 2);
      for (int i = 0; i < 6; ++i) {
        // expected[o][i] is the source pixel that must land at index i of the result, read in row
        // order at the new width. For example, at o = 6 the result's top-left comes from source
        // pixel 3, the bottom-left.
        const int x = i % w, y = i / w, src = expected[o][i];
        if (format == px1g) EXPECT_EQ(b.GetBit(x, y), src == 4);
        else EXPECT_EQ(b.Scanline(y)[x * (BitsPerPixel(format) / 8)], src + 1);
        // The alpha plane must move exactly like the colour pixels.
        EXPECT_EQ(b.Alpha()->Scanline(y)[x], 10 + src);
      }
    }
  }
  TPxBitmap b = MakePattern(4, 4);
  // Value 1 needs no change, and 0 and 9 are out of range; all three return false.
  EXPECT_FALSE(ApplyExifOrientation(b, 1));
  EXPECT_FALSE(ApplyExifOrientation(b, 9));
  EXPECT_FALSE(ApplyExifOrientation(b, 0));
}
