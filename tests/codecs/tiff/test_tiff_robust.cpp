// Hand-made files: damaged structure ends in Aborting with what was decoded kept, never a
// hang or an allocation the file cannot justify; and the reader's smaller rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <zlib.h>

#include "codecs/io/color.h"
#include "codecs/io/lzw_hooks.h"
#include "codecs/packbits/packbits.h"
#include "codecs/tiff/tiff.h"
#include "tests/codecs/tiff/tiff_test_util.h"

using namespace px;
using namespace px::test;

namespace {

// Builds a w by h gray image whose byte i is i * 7 cut to 8 bits, so the values wrap (i = 37 gives
// 259, stored as 3). Neighbouring pixels always differ, which lets a shifted or missing row show
// up as a mismatch.
std::vector<uint8_t> Ramp(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  return px;
}

// Checks only the first byte of each 3-byte pixel against the gray source at index y * w + x. This
// relies on gray being decoded into three equal channels. The caller must keep y below the bitmap
// height and w within its width.
bool RowEquals(const TPxBitmap& b, int y, const std::vector<uint8_t>& gray, int w) {
  for (int x = 0; x < w; ++x)
    if (b.Scanline(y)[3 * x] != gray[static_cast<size_t>(y * w + x)]) return false;
  return true;
}

}  // namespace

// Each case spoils one thing in an otherwise valid 4 x 4 gray file. Every case must come back
// aborted with a non-empty error message.
TEST(TiffRobust, DamagedStructureIsRefused) {
  const std::vector<uint8_t> px = Ramp(4, 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto t = GrayTiff(4, 4, px);
    // Overwrites the two byte-order bytes at the start of the header.
    t.bytes[0] = t.bytes[1] = 'X';
    cases.push_back({"no byte-order mark", t.bytes});
  }
  {
    auto t = GrayTiff(4, 4, px);
    // Bytes 4 to 7 hold the offset of the first directory; zeroing all four leaves the file with
    // no directory.
    std::memset(&t.bytes[4], 0, 4);
    cases.push_back({"first directory offset 0", t.bytes});
  }
  {
    auto t = GrayTiff(4, 4, px);
    // Read little-endian, as the directory patching further down does, bytes 4 and 5 make the
    // offset at least 0xFFF0 = 65520. That is far past the end of a file of a few hundred bytes.
    t.bytes[4] = 0xF0;
    t.bytes[5] = 0xFF;
    cases.push_back({"first directory beyond the end", t.bytes});
  }
  // Each extra entry gives a tag, a field type and its values, applied on top of what GrayTiff
  // writes; the case label says what the change amounts to.
  cases.push_back({"strip beyond the end", GrayTiff(4, 4, px, {{273, 4, {100000}}}).bytes});
  cases.push_back({"no strip offsets", GrayTiff(4, 4, px, {{273, 0, {}}}).bytes});
  cases.push_back({"width 0", GrayTiff(4, 4, px, {{256, 4, {0}}}).bytes});
  cases.push_back({"unknown compression", GrayTiff(4, 4, px, {{259, 3, {34676}}}).bytes});
  cases.push_back({"zero bits per sample", GrayTiff(4, 4, px, {{258, 3, {0}}}).bytes});
  cases.push_back({"fax data that is no fax", GrayTiff(4, 4, px, {{259, 3, {4}}}).bytes});
  // Tile width 0 alongside a valid tile length of 16.
  cases.push_back({"tile size 0", GrayTiff(4, 4, px, {{322, 3, {0}}, {323, 3, {16}}}).bytes});
  cases.push_back({"unknown photometric", GrayTiff(4, 4, px, {{262, 3, {32844}}}).bytes});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = DecodeTiffBytes(c.bytes);
    EXPECT_TRUE(d.aborted);
    EXPECT_FALSE(d.error.empty());
  }
}

// Every file declares far more samples than its 16 bytes of data could hold: 100000 x 100000 gray
// is 10^10 bytes, 3000 x 3000 at 60000 samples per pixel is larger still, and 2^30 square tiles
// are larger again. The decoder must abort before it allocates such a buffer.
TEST(TiffRobust, SizesTheFileCannotHoldAllocateNothing) {
  const std::vector<uint8_t> px = Ramp(4, 4);
  const std::vector<BuiltTiff> files = {
      GrayTiff(100000, 100000, px),
      GrayTiff(3000, 3000, px, {{277, 3, {60000}}}),
      GrayTiff(100000, 100000, px, {{259, 3, {8}}}),
      GrayTiff(4, 4, px, {{322, 4, {1u << 30}}, {323, 4, {1u << 30}}, {324, 4, {8}}}),
      GrayTiff(60000, 60000, px, {{258, 3, {1}}, {259, 3, {4}}}),
  };
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const auto start = std::chrono::steady_clock::now();
    Decoded d = DecodeTiffBytes(files[i].bytes);
    EXPECT_TRUE(d.aborted);
    // The bound is 1 << 20 = 1,048,576 bytes; the 60000 x 60000 one-bit case alone would need
    // about 450 MB.
    EXPECT_LT(d.bitmap.SizeBytes(), size_t{1} << 20) << "allocated " << d.bitmap.SizeBytes() << " bytes";
    // A decoder that walked every declared row would miss this two-second bound even without
    // allocating.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

// Every directory describes the same 4 x 4 8-bit gray strip: 16 bytes at offset 8. The counter
// must stop at the first directory it has already seen.
TEST(TiffRobust, DirectoryLoopsEndTheCount) {
  const std::vector<uint8_t> px = Ramp(4, 4);
  const std::vector<TagSpec> tags = {{256, 4, {4}}, {257, 4, {4}}, {258, 3, {8}}, {262, 3, {1}},
                                     {273, 4, {8}}, {278, 4, {4}}, {279, 4, {16}}};
  BuiltTiff self = BuildTiff({tags}, px);
  // Makes directory 0's next link point back at directory 0.
  SetNextDirectory(self, 0, self.directoryOffsets[0]);
  BuiltTiff pair = BuildTiff({tags, tags, tags}, px);
  // Links the third directory back to the first, closing a ring of three.
  SetNextDirectory(pair, 2, pair.directoryOffsets[0]);
  BuiltTiff empty = BuildTiff({tags, {}}, px);  // a directory with no entries ends the chain
  struct Case {
    const char* what;
    // A reference into the local files built above; these outlive the loop.
    const BuiltTiff& tiff;
    int pages;
  };
  for (const Case& c : {Case{"a directory linking to itself", self, 1}, Case{"three in a ring", pair, 3},
                        Case{"an empty directory", empty, 1}}) {
    SCOPED_TRACE(c.what);
    TPxMemoryStream s = TPxMemoryStream::View(c.tiff.bytes);
    EXPECT_EQ(CountTiffImages(s), c.pages);
    // Static, so the capture-less lambda below can read it.
    static int last;
    last = c.pages - 1;
    // Asks for the last page. Decoding it must succeed and report the same page count, so a loop
    // in the chain ends the count rather than the decode.
    Decoded d = DecodeTiffBytes(c.tiff.bytes, [](TImageIO& io) { io.Params.TIFF_ImageIndex = last; });
    EXPECT_FALSE(d.aborted) << d.error;
    EXPECT_EQ(d.params.TIFF_ImageCount, c.pages);
  }
}

TEST(TiffRobust, CutShortDataKeepsTheRowsBeforeTheCut) {
  const int w = 16, h = 12;
  const std::vector<uint8_t> px = Ramp(w, h);
  std::vector<uint8_t> packed;
  // Each row is PackBits-coded on its own and appended, giving one strip of 12 coded rows.
  for (int y = 0; y < h; ++y) packbits::Encode(std::span(px).subspan(static_cast<size_t>(y * w), w), packed);
  // compressBound gives zlib's worst-case output size. compress then sets n to the real length,
  // which the resize keeps.
  std::vector<uint8_t> deflated(compressBound(px.size()));
  uLongf n = deflated.size();
  compress(deflated.data(), &n, px.data(), px.size());
  deflated.resize(n);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int compression;
    size_t keep;  // bytes of the data left in the file
  };
  // The uncompressed case keeps 96 of its 192 bytes, which is rows 0 to 5. PackBits keeps half of
  // the coded bytes and Deflate two thirds.
  const Case cases[] = {
      {"uncompressed", px, 1, px.size() / 2},
      {"PackBits", packed, 32773, packed.size() / 2},
      {"Deflate", deflated, 8, deflated.size() * 2 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // The directory goes before the data so that the file ends where the data is cut.
    BuiltTiff t = BuildTiff({{{256, 4, {w}}, {257, 4, {h}}, {258, 3, {8}}, {259, 3, {static_cast<uint32_t>(c.compression)}},
                              {262, 3, {1}}, {273, 4, {0}}, {278, 4, {h}}, {279, 4, {static_cast<uint32_t>(c.data.size())}}}},
                            {});
    // The first build has no data, so its size is where the data will start. Rebuilding with the
    // same tags keeps the directory size and puts that offset into the strip offset.
    const uint32_t at = static_cast<uint32_t>(t.bytes.size());
    t = BuildTiff({{{256, 4, {w}}, {257, 4, {h}}, {258, 3, {8}}, {259, 3, {static_cast<uint32_t>(c.compression)}},
                    {262, 3, {1}}, {273, 4, {at}}, {278, 4, {h}}, {279, 4, {static_cast<uint32_t>(c.data.size())}}}},
                  {});
    // The byte count still holds the full, uncut length, so the file promises more than it ends
    // with.
    t.bytes.insert(t.bytes.end(), data.begin(), data.end());
    Decoded d = DecodeTiffBytes(t.bytes);
    EXPECT_TRUE(d.aborted);
    // The bitmap keeps the full height. Row 0 and row h / 3 = 4 lie before every cut, and both
    // must hold the source pixels.
    ASSERT_EQ(d.bitmap.Height(), h);
    EXPECT_TRUE(RowEquals(d.bitmap, 0, px, w));
    EXPECT_TRUE(RowEquals(d.bitmap, h / 3, px, w)) << "rows before the cut are kept";
  }
}

TEST(TiffRobust, PlanesWithTooFewStripOffsetsReportTheDamage) {
  // Three planes of two strips each, but the list stops one strip short: each plane's
  // strips must still be found where the layout puts them.
  const int w = 4, h = 4;
  std::vector<uint8_t> data;
  // Plane p, row y is filled with 100 * p + 10 + y: red rows are 10 to 13, green 110 to 113, blue
  // 210 to 213.
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < h; ++y) data.insert(data.end(), w, static_cast<uint8_t>(100 * plane + 10 + y));
  std::vector<uint32_t> offsets;
  // Gives five offsets 8, 16, 24, 32, 40 for six strips of two rows of 8 bytes. Only the blue
  // plane's second strip, which would be at 48, has none.
  for (uint32_t i = 0; i < 5; ++i) offsets.push_back(8 + i * 2 * w);
  // Tag 284 set to 2 stores the planes one after another, so plane p's strip k is entry p * 2 + k.
  // Blue rows 0 and 1 are therefore entry 4, at offset 40.
  const BuiltTiff t = BuildTiff({{{256, 4, {w}}, {257, 4, {h}}, {258, 3, {8, 8, 8}}, {262, 3, {2}}, {277, 3, {3}},
                                  {273, 4, offsets}, {278, 4, {2}}, {279, 4, {8, 8, 8, 8, 8}}, {284, 3, {2}}}},
                                data);
  Decoded d = DecodeTiffBytes(t.bytes);
  EXPECT_TRUE(d.aborted) << "a picture with a plane missing is not a good one";
  ASSERT_EQ(d.bitmap.Height(), h);
  // Output is blue, green, red, so byte 2 is red. Only rows 0 and 1 are checked, because blue rows
  // 2 and 3 have no strip.
  for (int y = 0; y < 2; ++y) {
    const uint8_t* p = d.bitmap.Scanline(y);
    EXPECT_EQ(p[2], 10 + y) << "red of row " << y;
    EXPECT_EQ(p[1], 110 + y) << "green of row " << y;
    EXPECT_EQ(p[0], 210 + y) << "blue of row " << y;
  }
}

// Each case leaves out or understates a tag while all 48 bytes of the 8 x 6 image are still in the
// file. A byte count of 5, for example, is below one strip's 48 bytes. All six rows must decode
// exactly.
TEST(TiffRobust, LenientWhereTheDataIsStillThere) {
  const int w = 8, h = 6;
  const std::vector<uint8_t> px = Ramp(w, h);
  struct Case {
    const char* what;
    std::vector<TagSpec> tags;
  };
  const Case cases[] = {
      {"no byte counts", {{279, 0, {}}}},
      {"byte count smaller than the rows", {{279, 4, {5}}}},
      {"no rows-per-strip", {{278, 0, {}}}},
      {"rows-per-strip larger than the image", {{278, 4, {1000}}}},
      {"no photometric tag on gray", {{262, 0, {}}}},
      {"no compression tag", {{259, 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = DecodeTiffBytes(GrayTiff(w, h, px, c.tags).bytes);
    ASSERT_FALSE(d.aborted) << d.error;
    for (int y = 0; y < h; ++y) EXPECT_TRUE(RowEquals(d.bitmap, y, px, w)) << "row " << y;
  }
}

TEST(TiffRobust, DamagedOptionalTagsDoNotStopTheImage) {
  const int w = 8, h = 6;
  const std::vector<uint8_t> px = Ramp(w, h);
  for (uint16_t tag : {uint16_t{34675}, uint16_t{700}, uint16_t{33723}, uint16_t{270}}) {
    SCOPED_TRACE(tag);
    // 40 values of type 7, or a 40-character string of type 2 for tag 270. Either is too long to
    // sit inside the entry, so the entry holds an offset to it.
    BuiltTiff t = GrayTiff(w, h, px, {{tag, tag == 270 ? uint16_t{2} : uint16_t{7}, std::vector<uint32_t>(40, 1), "forty bytes of text, more or less......"}});
    // Point the tag's value far past the end of the file.
    const uint32_t dir = t.directoryOffsets[0];
    // The entry count is the little-endian 16-bit word at the start of the directory. Entries of
    // 12 bytes follow, with the tag in bytes 0 and 1 and the value offset in bytes 8 to 11.
    const int entries = t.bytes[dir] | t.bytes[dir + 1] << 8;
    for (int i = 0; i < entries; ++i) {
      uint8_t* e = &t.bytes[dir + 2 + 12 * static_cast<size_t>(i)];
      // Setting bytes 8 to 10 makes the offset at least 0xF0F0F0, about 15.8 million. The image
      // must still load, with its last row intact.
      if ((e[0] | e[1] << 8) == tag) e[8] = e[9] = e[10] = 0xF0;
    }
    Decoded d = DecodeTiffBytes(t.bytes);
    ASSERT_FALSE(d.aborted) << d.error;
    EXPECT_TRUE(RowEquals(d.bitmap, h - 1, px, w));
  }
}

TEST(TiffRobust, LzwWithoutADecoderIsRefused) {
  const std::vector<uint8_t> px = Ramp(4, 4);
  const TPxLzwHooks saved = DefaultLzwHooks();
  // Empties the process-wide LZW hooks so no coder is available. They are put back before the
  // checks, so a failed expectation leaves later tests with a coder.
  DefaultLzwHooks() = TPxLzwHooks{};
  Decoded d = DecodeTiffBytes(GrayTiff(4, 4, px, {{259, 3, {5}}}).bytes);
  DefaultLzwHooks() = saved;
  EXPECT_TRUE(d.aborted);
  EXPECT_NE(d.error.find("LZW"), std::string::npos) << d.error;
}

TEST(TiffRobust, AbortingStopsADecodeInProgress) {
  const int w = 64, h = 200;
  const std::vector<uint8_t> px = Ramp(w, h);
  // Twenty strips of 10 rows of 640 bytes each, at 8 + k * 640, from 8 up to 12168.
  const auto tiff = GrayTiff(w, h, px, {{278, 4, {10}}, {273, 4, {8, 648, 1288, 1928, 2568, 3208, 3848, 4488, 5128, 5768,
                                                                     6408, 7048, 7688, 8328, 8968, 9608, 10248, 10888, 11528, 12168}},
                                        {279, 4, std::vector<uint32_t>(20, 640)}});
  SetUpTiffCodec();
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  int calls = 0;
  io.OnProgress = [&](TImageIO& self, int percent) {
    ++calls;
    // The first report of at least 30 percent, short of the final 100, sets Aborting. Row 10, in
    // the second strip, must be drawn by then and the last row must not.
    if (percent >= 30 && percent < 100) self.Aborting = true;
  };
  TPxMemoryStream s = TPxMemoryStream::View(tiff.bytes);
  io.LoadFormatStream(s, ioTIFF);
  EXPECT_TRUE(io.Aborting);
  ASSERT_EQ(bitmap.Height(), h);
  EXPECT_TRUE(RowEquals(bitmap, 10, px, w));
  EXPECT_FALSE(RowEquals(bitmap, h - 1, px, w)) << "decoding went on after Aborting";
  // Fewer than 60 progress calls in all.
  EXPECT_LT(calls, 60);
}

TEST(TiffRobust, ReaderRules) {
  // Bilevel data tagged RGB reads as WhiteIsZero.
  {
    // Eight one-bit pixels in one byte, 0x0F, tagged as photometric 2. Reading them as WhiteIsZero
    // inverts the byte to 0xF0 and keeps one-bit gray.
    const auto t = GrayTiff(8, 1, {0x0F}, {{258, 3, {1}}, {262, 3, {2}}});
    Decoded d = DecodeTiffBytes(t.bytes);
    ASSERT_EQ(d.bitmap.PixelFormat(), px1g);
    EXPECT_EQ(d.bitmap.Scanline(0)[0], 0xF0);
  }
  // 16-bit gray from one old writer holds 12-bit values.
  {
    // For the first software string the samples are scaled down from 12 bits: 4095 gives 255 and
    // 2048 gives 128. Any other writer's samples give their high bytes, 15 and 8. Byte 3 is the
    // second pixel's first channel.
    std::vector<uint8_t> px = {0xFF, 0x0F, 0x00, 0x08};  // 4095 and 2048, little-endian
    for (const char* software : {"Look@Molli v1.1", "Another writer"}) {
      SCOPED_TRACE(software);
      const auto t = GrayTiff(2, 1, px, {{258, 3, {16}}, {305, 2, {}, software}});
      Decoded d = DecodeTiffBytes(t.bytes);
      const bool molli = std::string(software).starts_with("Look");
      EXPECT_EQ(d.bitmap.Scanline(0)[0], molli ? 255 : 15);
      EXPECT_EQ(d.bitmap.Scanline(0)[3], molli ? 128 : 8);
    }
  }
  // Colour maps whose entries all fit in 8 bits are taken as 8-bit values.
  {
    // The map is 256 red values, then 256 green, then 256 blue. Every entry is at most 200, so all
    // fit in 8 bits.
    std::vector<uint32_t> map(3 * 256, 0);
    map[1] = 200;            // red of entry 1
    map[256 + 1] = 100;      // green
    map[512 + 1] = 50;       // blue
    const auto t = GrayTiff(2, 1, {0, 1}, {{262, 3, {3}}, {320, 3, map}});
    Decoded d = DecodeTiffBytes(t.bytes);
    ASSERT_FALSE(d.aborted) << d.error;
    // Pixel 1 takes map entry 1 and occupies bytes 3 to 5 in blue, green, red order: blue 50 and
    // red 200.
    EXPECT_EQ(d.bitmap.Scanline(0)[3], 50);
    EXPECT_EQ(d.bitmap.Scanline(0)[5], 200);
    EXPECT_EQ(d.params.ColorMapCount, 256);
  }
  // Thumbnail mode refuses large images.
  {
    SetUpTiffCodec();
    const auto t = GrayTiff(500, 2, Ramp(500, 2));
    TPxMemoryStream s = TPxMemoryStream::View(t.bytes);
    TPxBitmap b;
    TIOParamsVals p;
    std::atomic<bool> aborting{false};
    TPxProgress pr(nullptr, &aborting);
    TPxTiffReadOptions o;
    o.thumbnail = true;
    // With the thumbnail option, a 500-pixel-wide image is refused by raising the shared aborting
    // flag.
    ReadTiffStream(s, b, p, false, pr, o);
    EXPECT_TRUE(aborting);
  }
  // Offsets count from where the TIFF starts in a larger stream.
  {
    const auto t = GrayTiff(4, 4, Ramp(4, 4));
    // 100 bytes of 0xAA come first. After the seek to 100, every offset inside the TIFF must be
    // counted from there, not from the start of the stream.
    std::vector<uint8_t> wrapped(100, 0xAA);
    wrapped.insert(wrapped.end(), t.bytes.begin(), t.bytes.end());
    TPxMemoryStream s = TPxMemoryStream::View(wrapped);
    s.Seek(100);
    TPxBitmap b;
    TIOParamsVals p;
    std::atomic<bool> aborting{false};
    TPxProgress pr(nullptr, &aborting);
    EXPECT_EQ(ReadTiffStream(s, b, p, false, pr), 1);
    EXPECT_FALSE(aborting);
    EXPECT_TRUE(RowEquals(b, 3, Ramp(4, 4), 4));
  }
}

TEST(TiffRobust, ColourModelsOfHandMadeFiles) {
  // YCbCr with 2 x 1 subsampling: Y0 Y1 Cb Cr make two pixels.
  {
    // Two blocks of Y0 Y1 Cb Cr. Only the second pixel of each pair is checked: Y 200 with Cb 90
    // and Cr 180 at bytes 3 to 5, and Y 60 with neutral 128, 128 at bytes 9 to 11.
    const std::vector<uint8_t> data = {100, 200, 90, 180, 50, 60, 128, 128};
    const auto t = GrayTiff(4, 1, data, {{258, 3, {8, 8, 8}}, {262, 3, {6}}, {277, 3, {3}}, {530, 3, {2, 1}}});
    Decoded d = DecodeTiffBytes(t.bytes);
    ASSERT_FALSE(d.aborted) << d.error;
    uint8_t expected[3];
    YCbCrToBgr(200, 90, 180, expected);
    EXPECT_EQ(0, std::memcmp(d.bitmap.Scanline(0) + 3, expected, 3));
    YCbCrToBgr(60, 128, 128, expected);
    EXPECT_EQ(0, std::memcmp(d.bitmap.Scanline(0) + 9, expected, 3));
  }
  // CIE L*a*b*: white, black, and a colour through the fixed conversion.
  {
    // L of 255 gives white and L of 0 gives black. The third pixel's b of -30 is stored as the
    // byte 226 and read back as signed.
    const std::vector<uint8_t> data = {255, 0, 0, 0, 0, 0, 140, 50, static_cast<uint8_t>(-30)};
    const auto t = GrayTiff(3, 1, data, {{258, 3, {8, 8, 8}}, {262, 3, {8}}, {277, 3, {3}}});
    Decoded d = DecodeTiffBytes(t.bytes);
    ASSERT_FALSE(d.aborted) << d.error;
    const uint8_t* row = d.bitmap.Scanline(0);
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[2], 255);
    EXPECT_EQ(row[3], 0);
    uint8_t expected[3];
    LabToBgr(140, 50, -30, expected);
    EXPECT_EQ(0, std::memcmp(row + 6, expected, 3));
    // The file is tagged 8, and the parameters report 7.
    EXPECT_EQ(d.params.TIFF_PhotometIntepret, 7);
  }
  // CMYK: ink amounts, each inverted into the native form.
  {
    // The first pixel has no ink; the second has full cyan and nothing else.
    const std::vector<uint8_t> data = {0, 0, 0, 0, 255, 0, 0, 0};
    const auto t = GrayTiff(2, 1, data, {{258, 3, {8, 8, 8, 8}}, {262, 3, {5}}, {277, 3, {4}}});
    Decoded d = DecodeTiffBytes(t.bytes, [](TImageIO& io) { io.NativePixelFormat = true; });
    ASSERT_EQ(d.bitmap.PixelFormat(), pxCMYK);
    // The native format stores each amount inverted: no ink reads as 255 and full cyan as 0.
    EXPECT_EQ(d.bitmap.Scanline(0)[0], 255);
    EXPECT_EQ(d.bitmap.Scanline(0)[4], 0);
    Decoded rgb = DecodeTiffBytes(t.bytes);
    EXPECT_EQ(rgb.bitmap.Scanline(0)[3 + 2], 0) << "full cyan has no red";
    EXPECT_EQ(rgb.bitmap.Scanline(0)[3 + 1], 255);
  }
}

namespace {

// Samples of an image large enough for its blocks to be decoded on several threads.
struct Samples {
  int w, h, spp, bits;
  std::vector<uint8_t> bytes;  // contiguous, little-endian
};

// Each sample mixes x, y and the channel, with an xor term, so neighbouring samples and their
// predictor differences vary. Each value is stored low byte first in bits / 8 bytes, with the
// upper bits cut off.
Samples Pattern(int w, int h, int spp, int bits) {
  Samples s{w, h, spp, bits, {}};
  const size_t bps = static_cast<size_t>(bits / 8);
  s.bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(spp) * bps);
  size_t i = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) {
        const uint32_t v = static_cast<uint32_t>(x * (3 + c) + y * 5 + c * 700) ^ static_cast<uint32_t>((x * y) >> 5);
        for (size_t b = 0; b < bps; ++b) s.bytes[i++] = static_cast<uint8_t>(v >> (8 * b));
      }
  return s;
}

// One block of `rows` rows of `cols` pixels from (x0, y0), padded with zeros past the
// image, optionally differenced (predictor 2) and coded.
std::vector<uint8_t> Block(const Samples& s, int x0, int y0, int cols, int rows, int compression, bool difference) {
  const size_t bps = static_cast<size_t>(s.bits / 8), pixel = bps * static_cast<size_t>(s.spp);
  // Starts zeroed, so pixels of a block that fall past the image edge stay zero.
  std::vector<uint8_t> raw(static_cast<size_t>(cols) * static_cast<size_t>(rows) * pixel, 0);
  for (int y = 0; y < rows && y0 + y < s.h; ++y)
    for (int x = 0; x < cols && x0 + x < s.w; ++x)
      std::memcpy(&raw[(static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)) * pixel],
                  &s.bytes[(static_cast<size_t>(y0 + y) * static_cast<size_t>(s.w) + static_cast<size_t>(x0 + x)) * pixel], pixel);
  if (difference)
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = &raw[static_cast<size_t>(y) * static_cast<size_t>(cols) * pixel];
      // Walks backward from the last sample down to the second pixel, so each sample subtracts its
      // still-unchanged left neighbour. Walking forward would subtract values already differenced.
      // With one 8-bit sample, a row of 10, 15 becomes 10, 5.
      for (size_t i = static_cast<size_t>(cols) * static_cast<size_t>(s.spp); i-- > static_cast<size_t>(s.spp);) {
        if (bps == 1) {
          row[i] = static_cast<uint8_t>(row[i] - row[i - static_cast<size_t>(s.spp)]);
        } else {
          uint8_t* p = row + 2 * i;
          const uint8_t* q = row + 2 * (i - static_cast<size_t>(s.spp));
          // 16-bit samples are differenced little-endian, wrapping modulo 65536.
          const uint16_t v = static_cast<uint16_t>((p[0] | p[1] << 8) - (q[0] | q[1] << 8));
          p[0] = static_cast<uint8_t>(v);
          p[1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
  if (compression == 8) {
    std::vector<uint8_t> out(compressBound(raw.size()));
    uLongf n = out.size();
    compress(out.data(), &n, raw.data(), raw.size());
    out.resize(n);
    return out;
  }
  if (compression == 5) {
    std::vector<uint8_t> out;
    // Uses the process-wide LZW hooks, so callers must check that a coder is present first.
    DefaultLzwHooks().tiffEncoder(raw, out);
    return out;
  }
  return raw;
}

// The samples as a file of strips (tile == 0) or tiles of tile x tile, with `compression`;
// block `cut` (if any) has half its bytes.
std::vector<uint8_t> LargeTiff(const Samples& s, int compression, bool difference, int tile, int rowsPerStrip = 16,
                               int cut = -1) {
  std::vector<uint8_t> data;
  std::vector<uint32_t> offsets, counts;
  // Strips span the full width; tiles are square.
  const int cols = tile ? tile : s.w, rows = tile ? tile : rowsPerStrip;
  for (int y0 = 0; y0 < s.h; y0 += rows)
    for (int x0 = 0; x0 < s.w; x0 += cols) {
      // The last strip holds only the rows that are left, while tiles are always full and padded.
      const int blockRows = tile ? rows : std::min(rows, s.h - y0);
      const std::vector<uint8_t> b = Block(s, x0, y0, cols, blockRows, compression, difference);
      // As in the other hand-made files, the block data starts at byte 8.
      offsets.push_back(static_cast<uint32_t>(8 + data.size()));
      // counts.size() is the index of the block being added. The cut block's count is halved, but
      // all its bytes are still stored, so later blocks stay at their true offsets.
      counts.push_back(static_cast<uint32_t>(b.size() / (static_cast<int>(counts.size()) == cut ? 2 : 1)));
      data.insert(data.end(), b.begin(), b.end());
    }
  // Photometric is 2 for three or more samples, else 1. Tag 317 is 2 when the samples were
  // differenced, else 1.
  std::vector<TagSpec> tags = {{256, 4, {static_cast<uint32_t>(s.w)}}, {257, 4, {static_cast<uint32_t>(s.h)}},
                               {258, 3, std::vector<uint32_t>(static_cast<size_t>(s.spp), static_cast<uint32_t>(s.bits))},
                               {259, 3, {static_cast<uint32_t>(compression)}}, {262, 3, {s.spp >= 3 ? 2u : 1u}},
                               {277, 3, {static_cast<uint32_t>(s.spp)}}, {317, 3, {difference ? 2u : 1u}}};
  if (tile) {
    tags.push_back({322, 3, {static_cast<uint32_t>(tile)}});
    tags.push_back({323, 3, {static_cast<uint32_t>(tile)}});
    tags.push_back({324, 4, offsets});
    tags.push_back({325, 4, counts});
  } else {
    tags.push_back({273, 4, offsets});
    tags.push_back({278, 4, {static_cast<uint32_t>(rows)}});
    tags.push_back({279, 4, counts});
  }
  return BuildTiff({tags}, data).bytes;
}

// Compares RowLen bytes of each row from `from` up to `to`. Both bitmaps must share width and
// format.
bool SameRows(const TPxBitmap& a, const TPxBitmap& b, int from, int to) {
  for (int y = from; y < to; ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), a.RowLen()) != 0) return false;
  return true;
}

}  // namespace

// Large images whose strips or tiles are inflated several at a time: the same pixels as
// the plain file, and damage stops the picture exactly where it would one block at a time.
TEST(TiffRobust, BlocksDecodedTogetherMatchThePlainFile) {
  SetUpTiffCodec();
  struct Case {
    const char* what;
    int w, h, spp, bits, compression;
    bool difference;
    int tile;
  };
  const Case cases[] = {
      {"Deflate, predictor, 8-bit RGB strips", 700, 530, 3, 8, 8, true, 0},
      {"Deflate, 8-bit gray strips", 1500, 800, 1, 8, 8, false, 0},
      {"Deflate, predictor, 16-bit RGB tiles with edges", 520, 300, 3, 16, 8, true, 64},
      {"LZW, predictor, 8-bit RGBA strips", 600, 500, 4, 8, 5, true, 0},
  };
  // Keeps the stored samples so 16-bit and RGBA data compare exactly.
  auto native = [](TImageIO& io) { io.NativePixelFormat = true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.compression == 5 && !HaveLzw()) continue;
    const Samples s = Pattern(c.w, c.h, c.spp, c.bits);
    // The reference is the same samples, uncompressed, in one strip as tall as the image.
    const Decoded plain = DecodeTiffBytes(LargeTiff(s, 1, false, 0, c.h), native);
    ASSERT_FALSE(plain.aborted) << plain.error;
    const Decoded coded = DecodeTiffBytes(LargeTiff(s, c.compression, c.difference, c.tile), native);
    ASSERT_FALSE(coded.aborted) << coded.error;
    ASSERT_EQ(coded.bitmap.PixelFormat(), plain.bitmap.PixelFormat());
    EXPECT_TRUE(SameRows(coded.bitmap, plain.bitmap, 0, c.h));
    if (plain.bitmap.HasAlpha()) EXPECT_TRUE(SameRows(*coded.bitmap.Alpha(), *plain.bitmap.Alpha(), 0, c.h));
    // The damage check below applies to strips only.
    if (c.tile) continue;

    // A strip in the middle cut short: the rows before it are kept, nothing after it is
    // drawn although later strips decode fine.
    const int damaged = c.h / 16 / 2;
    const Decoded broken = DecodeTiffBytes(LargeTiff(s, c.compression, c.difference, 0, 16, damaged), native);
    EXPECT_TRUE(broken.aborted);
    const int first = damaged * 16, next = first + 16;
    EXPECT_TRUE(SameRows(broken.bitmap, plain.bitmap, 0, first));
    bool blank = true;
    for (int y = next; y < c.h && blank; ++y)
      for (int x = 0; x < static_cast<int>(broken.bitmap.RowLen()); ++x) blank = blank && broken.bitmap.Scanline(y)[x] == 0;
    EXPECT_TRUE(blank) << "rows after the damaged strip stay empty";
  }
}
