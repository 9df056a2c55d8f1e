// The BMP writer: round trips through every version, depth and compression, the exact
// bytes of the run-length coder, and files an independent decoder reads the same.

#include <gtest/gtest.h>

#include "codecs/bmp/bmp.h"
#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "tests/support/test_support.h"

using namespace px;

namespace {

// This static object registers the BMP codec during static initialisation, before any test runs.
struct Registered {
  Registered() { RegisterBmpCodec(); }
} registered;

// Calls WriteBmpStream directly with an abort flag that stays false and returns the bytes it
// wrote. The version, compression, depth and samples go in only through the params.
std::vector<uint8_t> Write(const TPxBitmap& bmp, int version, int compression, int bitsPerSample, int samples,
                           bool transparency = false) {
  TIOParamsVals p;
  p.BMP_Version = version;
  p.BMP_Compression = compression;
  p.BitsPerSample = bitsPerSample;
  p.SamplesPerPixel = samples;
  TPxMemoryStream out;
  std::atomic<bool> abort{false};
  TPxProgress pr(nullptr, &abort);
  WriteBmpStream(out, bmp, p, transparency, pr);
  return out.Buffer();
}

// Forces the BMP format through LoadStreamAs and fails the calling test if the load aborts. The
// reader's Params are copied out only when a pointer is given.
TPxBitmap Read(const std::vector<uint8_t>& bytes, TIOParamsVals* params = nullptr, bool transparency = false) {
  TPxBitmap b;
  TImageIO io(&b);
  io.Params.BMP_HandleTransparency = transparency;
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(s, ioBMP);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  if (params) *params = io.Params;
  return b;
}

// An image with exactly `colours` distinct colours in stripes and runs.
TPxBitmap FewColours(int w, int h, int colours) {
  TPxBitmap b;
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // c changes every three columns and shifts by one per row. Each channel multiplies c by an
      // odd number, so every c below 256 gives a distinct colour; c = 2 gives (26, 241, 58).
      const int c = ((x / 3) + y) % colours;
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(c * 13);
      p[1] = static_cast<uint8_t>(255 - c * 7);
      p[2] = static_cast<uint8_t>(c * 29);
    }
  return b;
}

}  // namespace

TEST(BmpWriter, RoundTripsEveryVariant) {
  struct Case {
    const char* what;
    TPxBitmap image;
    int version, compression, bps, spp, expectBitsPerSample;
  };
  const Case cases[] = {
      {"24-bit v3", test::MakePattern(37, 11), 1, 0, 8, 3, 8},
      {"24-bit os2 v1", test::MakePattern(37, 11), 2, 0, 8, 3, 8},
      {"24-bit os2 v2", test::MakePattern(37, 11), 3, 0, 8, 3, 8},
      {"8-bit", FewColours(37, 11, 200), 1, 0, 8, 1, 8},
      {"8-bit rle", FewColours(300, 9, 200), 1, 1, 8, 1, 8},
      {"8-bit os2 v1 never rle", FewColours(37, 11, 200), 2, 1, 8, 1, 8},
      {"4-bit", FewColours(37, 11, 16), 1, 0, 4, 1, 4},
      {"4-bit rle", FewColours(301, 9, 11), 1, 1, 4, 1, 4},
      {"4-bit rle os2 v2", FewColours(33, 5, 3), 3, 1, 4, 1, 4},
      {"1-bit from two colours", FewColours(37, 11, 2), 1, 0, 1, 1, 1},
      {"1-bit from px1g", test::MakePattern(37, 11, px1g), 1, 0, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = Write(c.image, c.version, c.compression, c.bps, c.spp);
    TIOParamsVals p;
    const TPxBitmap back = Read(bytes, &p);
    EXPECT_EQ(p.BitsPerSample, c.expectBitsPerSample);
    // Version 0 is read back as version 1.
    EXPECT_EQ(p.BMP_Version, c.version == 0 ? 1 : c.version);
    // Version 2 (OS/2 version 1) never stores RLE, even when compression 1 is asked for.
    EXPECT_EQ(p.BMP_Compression, (c.compression == 1 && c.version != 2) ? 1 : 0);
    // Every variant must round trip with no pixel difference at all.
    EXPECT_EQ(test::MaxDifference(test::ToRgba(c.image), test::ToRgba(back)), 0);
  }
}

TEST(BmpWriter, AlphaIsWrittenOnlyWhenAsked) {
  TPxBitmap img = test::MakePattern(9, 4);
  TPxBitmap& a = img.EnsureAlpha();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) a.Scanline(y)[x] = static_cast<uint8_t>(x * 20);
  // Four samples with transparency on write the alpha plane, and the reader is asked to keep it.
  const TPxBitmap withAlpha = Read(Write(img, 1, 0, 8, 4, true), nullptr, true);
  ASSERT_TRUE(withAlpha.HasAlpha());
  EXPECT_EQ(test::MaxDifference(test::ToRgba(img), test::ToRgba(withAlpha), true), 0);
  // With transparency off, no alpha is written, even though the reader would keep any it found.
  const TPxBitmap opaque = Read(Write(img, 1, 0, 8, 4, false), nullptr, true);
  EXPECT_FALSE(opaque.HasAlpha());
}

TEST(BmpWriter, VersionsZeroAndOneAreIdenticalAndOs2UsesThreeBytePalettes) {
  const TPxBitmap img = FewColours(20, 6, 40);
  // Writes with versions 0 and 1 must be byte for byte the same.
  EXPECT_EQ(Write(img, 0, 0, 8, 1), Write(img, 1, 0, 8, 1));
  const auto os2 = Write(img, 2, 1, 8, 1);
  // 14 + 12-byte header + 16 three-byte entries (12 colours: 4 bits hold them), then rows
  // of 10 bytes padded to 12, not RLE.
  EXPECT_EQ(os2.size(), 14u + 12 + 16 * 3 + 12 * 6);
  // Byte 14 is the first byte of the header-size field, 12 for the OS/2 version 1 header. Byte 24
  // is its bit count, 4.
  EXPECT_EQ(os2[14], 12);
  EXPECT_EQ(os2[24], 4);
}

TEST(BmpWriter, RleOfUniformRowsIsOneRunPerRow) {
  TPxBitmap img;
  img.Allocate(200, 3, px24RGB);  // all black
  const auto bytes = Write(img, 1, 1, 8, 1);
  // Only the low 16 bits of the pixel data offset are read, which is enough for files this small.
  const uint32_t offset = bytes[10] | bytes[11] << 8;
  const std::vector<uint8_t> data(bytes.begin() + offset, bytes.end());
  // Each row is one encoded run of 200 copies of index 0, then the end-of-line pair 0 0. The last
  // row is followed by 0 1, the end of the bitmap.
  const std::vector<uint8_t> expected = {200, 0, 0, 0, 200, 0, 0, 0, 200, 0, 0, 0, 0, 1};
  EXPECT_EQ(data, expected);
  // The header's image size is the length of the pixel data.
  EXPECT_EQ(bytes[34], expected.size());
}

TEST(BmpWriter, RunLengthCodingBytesForShortStretches) {
  // Row of 8-bit indices: 1 single, 2 different, 3+ different, then a run.
  TPxBitmap img;
  img.Allocate(9, 1, px8p);
  std::vector<TRGB> pal(256);
  for (int i = 0; i < 256; ++i) pal[static_cast<size_t>(i)] = RGBColor(uint8_t(i), 0, 0);
  img.SetPalette(pal);
  const uint8_t idx[9] = {21, 22, 23, 24, 25, 25, 25, 20, 19};  // beyond 16 entries: 8 bits
  std::copy(idx, idx + 9, img.Scanline(0));
  const auto bytes = Write(img, 1, 1, 8, 1);
  const uint32_t offset = bytes[10] | bytes[11] << 8;
  const std::vector<uint8_t> data(bytes.begin() + offset, bytes.end());
  // 21..24 as absolute (4 bytes, even), 25 25 25 as a run, 20 19 as two runs of one.
  const std::vector<uint8_t> expected = {0, 4, 21, 22, 23, 24, 3, 25, 1, 20, 1, 19, 0, 0, 0, 1};
  EXPECT_EQ(data, expected);
  // Decoding these exact bytes must restore every index of the original row.
  EXPECT_EQ(test::MaxDifference(test::ToRgba(img), test::ToRgba(Read(bytes))), 0);
}

TEST(BmpWriter, FilesReadTheSameInAnIndependentDecoder) {
  test::TempDir dir;
  struct Case {
    const char* name;
    TPxBitmap image;
    int version, compression, bps, spp;
  } cases[] = {
      {"rgb.bmp", test::MakePattern(31, 17), 1, 0, 8, 3},
      {"os2.bmp", test::MakePattern(31, 17), 2, 0, 8, 3},
      {"rle8.bmp", FewColours(64, 17, 50), 1, 1, 8, 1},
      {"rle4.bmp", FewColours(63, 17, 9), 1, 1, 4, 1},
      {"mono.bmp", FewColours(31, 17, 2), 1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(dir.file(c.name), Write(c.image, c.version, c.compression, c.bps, c.spp));
    // ImageMagick decodes each written file independently. A decode that fails stops this case
    // instead of comparing against an empty image.
    const test::RgbaImage ref = test::ImageMagickDecode(dir.file(c.name));
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(test::MaxDifference(test::ToRgba(c.image), ref), 0);
  }
}
