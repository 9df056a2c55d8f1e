// PCX and DCX codec: the shared suite against ImageMagick, the run-length details, every
// writer depth, DCX page tables and multi-page writing, and damaged files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/pcx/pcx.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

// A namespace-scope object, so the PCX codec is registered during static initialisation, before
// any test runs.
struct Registered {
  Registered() { RegisterPcxCodec(); }
} registered;

// Page `page` of a multi-page file as ImageMagick decodes it.
test::RgbaImage MagickPage(const std::string& path, int page) {
  // The page goes in ImageMagick's bracket suffix inside the quoted path; stderr is discarded and
  // the 8-bit PPM written to stdout is parsed.
  return test::ParseNetpbm(test::RunCommand("/usr/bin/convert " + test::ShellQuote(path + "[" + std::to_string(page) + "]") +
                                            " -depth 8 ppm:- 2>/dev/null"));
}

// Saves through TImageIO into memory and reports a failed save as a non-fatal test failure, then
// returns a copy of the written bytes.
std::vector<uint8_t> Save(TPxBitmap& bitmap, const TIOParamsVals& params, int fileType = ioPCX) {
  TImageIO io(&bitmap);
  io.Params = params;
  TPxMemoryStream out;
  io.SaveToStream(out, fileType);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  return {out.Bytes().begin(), out.Bytes().end()};
}

// Returns the TImageIO itself so callers can inspect Aborting, LastError and the Params the loader
// filled in; dcxIndex picks the page of a DCX file before loading.
std::unique_ptr<TImageIO> Load(const std::vector<uint8_t>& bytes, TPxBitmap& bitmap, int fileType = ioPCX,
                               int dcxIndex = 0) {
  auto io = std::make_unique<TImageIO>(&bitmap);
  io->Params.DCX_ImageIndex = dcxIndex;
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io->LoadStreamAs(s, fileType);
  return io;
}

// A 128-byte header followed by data.
std::vector<uint8_t> PcxFile(int bits, int planes, int w, int h, int bytesPerLine, int encoding,
                             const std::vector<uint8_t>& data) {
  // Everything not set stays zero: image origin 0,0, an all-black header palette. The extent
  // fields hold w - 1 and h - 1 as little-endian 16-bit values, so w = 65536 stores 0xFF, 0xFF;
  // byte 1 is the version and byte 2 the encoding, the same offsets the writer test checks.
  std::vector<uint8_t> f(128 + data.size(), 0);
  std::copy(data.begin(), data.end(), f.begin() + 128);
  f[0] = 10;
  f[1] = 5;
  f[2] = static_cast<uint8_t>(encoding);
  f[3] = static_cast<uint8_t>(bits);
  f[8] = static_cast<uint8_t>(w - 1);
  f[9] = static_cast<uint8_t>((w - 1) >> 8);
  f[10] = static_cast<uint8_t>(h - 1);
  f[11] = static_cast<uint8_t>((h - 1) >> 8);
  f[65] = static_cast<uint8_t>(planes);
  f[66] = static_cast<uint8_t>(bytesPerLine);
  f[67] = static_cast<uint8_t>(bytesPerLine >> 8);
  return f;
}

}  // namespace

TEST(PcxSuite, EveryLayoutDecodesLikeTheReferences) {
  // ImageMagick applies the header palette to 1-bit images; Pillow, like us, reads 1 as white.
  struct Case {
    const char* file;
    bool pillow;
  };
  const Case cases[] = {
      {"commons-imaging/1plane1bppCompressed.pcx", true}, {"commons-imaging/1plane1bppUncompressed.pcx", true},
      {"commons-imaging/1plane2bppCompressed.pcx", false}, {"commons-imaging/1plane4bppCompressed.pcx", false},
      {"commons-imaging/1plane8bppCompressed.pcx", false}, {"commons-imaging/1plane8bppUncompressed.pcx", false},
      {"commons-imaging/2plane1bppCompressed.pcx", false}, {"commons-imaging/3plane1bppCompressed.pcx", false},
      {"commons-imaging/3plane8bppCompressed.pcx", false}, {"commons-imaging/3plane8bppUncompressed.pcx", false},
      {"commons-imaging/4plane1bppCompressed.pcx", false}, {"commons-imaging/oregon-small.pcx", false},
      {"pillow/odd_stride.pcx", false},                    {"pillow/p_4_planes.pcx", false},
      {"pillow/pil184.pcx", true},
  };
  for (const Case& c : cases) {
    const std::string path = test::TestData(std::string("pcx/") + c.file).string();
    SCOPED_TRACE(path);
    // GTEST_SKIP returns from the whole test, so a missing tool skips the remaining files as well.
    if (!test::HaveTool(c.pillow ? "/usr/bin/python3" : "/usr/bin/convert")) GTEST_SKIP() << "reference tool missing";
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.FileType, ioPCX);
    const auto reference = c.pillow ? test::PillowDecode(path) : test::ImageMagickDecode(path);
    // The decoded pixels must match the reference exactly, not within a tolerance.
    EXPECT_EQ(test::MaxDifference(test::ToRgba(bitmap), reference), 0);
  }
}

TEST(PcxSuite, BrokenFilesAbort) {
  const char* files[] = {
      "commons-imaging/1plane24bppCompressed.pcx",  // 24 bits in one plane
      "commons-imaging/1plane32bppCompressed.pcx",
      "pillow/ossfuzz-4836216264589312.pcx",
      "pillow/pcx_overrun.pcx",   // lines too short for the width
      "pillow/pcx_overrun2.pcx",
      "pillow/01r_00.pcx",        // data ends early
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    // LoadFileAs forces the PCX reader, so these files cannot be taken up by another format's
    // detection.
    io.LoadFileAs(test::TestData(std::string("pcx/") + name).string(), ioPCX);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LastError.empty());
  }
}

// ReadInfoFromFileAs fills Params from the header only; the bitmap must stay empty. Several 1-bit
// planes are reported as one index of that many bits: four planes give 4 bits and 16 colours,
// three give 3 bits and 8. Three 8-bit planes report no palette.
TEST(PcxRead, HeaderFieldsAndPalettes) {
  struct Case {
    const char* file;
    int bps, spp, colors;
  };
  const Case cases[] = {
      {"commons-imaging/1plane1bppCompressed.pcx", 1, 1, 2},
      {"commons-imaging/1plane4bppCompressed.pcx", 4, 1, 16},
      {"commons-imaging/1plane8bppCompressed.pcx", 8, 1, 256},
      {"commons-imaging/4plane1bppCompressed.pcx", 4, 1, 16},
      {"commons-imaging/3plane1bppCompressed.pcx", 3, 1, 8},
      {"commons-imaging/3plane8bppCompressed.pcx", 8, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TPxBitmap b;
    TImageIO io(&b);
    io.ReadInfoFromFileAs(test::TestData(std::string("pcx/") + c.file).string(), ioPCX);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.Width, 10);
    EXPECT_EQ(io.Params.Height, 10);
    EXPECT_EQ(io.Params.BitsPerSample, c.bps);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.spp);
    EXPECT_EQ(io.Params.ColorMapCount, c.colors);
    EXPECT_TRUE(b.IsEmpty());
  }
}

TEST(PcxRead, RunsContinueIntoTheNextPlaneLine) {
  // 2x1 RGB: red line (10, 20), green line (20, 30), blue line (40, 40); the run of two
  // 20s spans the red and the green line, the last run the whole blue line.
  const auto file = PcxFile(8, 3, 2, 1, 2, 1, {10, 0xC2, 20, 30, 0xC2, 40});
  TPxBitmap b;
  auto io = Load(file, b);
  ASSERT_FALSE(io->Aborting) << io->LastError;
  // The bitmap stores samples in blue, green, red order per pixel.
  const uint8_t expected[] = {40, 20, 10, 40, 30, 20};  // blue, green, red per pixel
  EXPECT_EQ(std::memcmp(b.Scanline(0), expected, 6), 0);
}

TEST(PcxRead, FourEightBitPlanesCarryAlpha) {
  // 2x1: red, green, blue, alpha lines; raw.
  const auto file = PcxFile(8, 4, 2, 1, 2, 0, {10, 11, 20, 21, 30, 31, 255, 0});
  TPxBitmap b;
  auto io = Load(file, b);
  ASSERT_FALSE(io->Aborting) << io->LastError;
  ASSERT_TRUE(b.HasAlpha());
  const uint8_t colour[] = {30, 20, 10, 31, 21, 11};
  EXPECT_EQ(std::memcmp(b.Scanline(0), colour, 6), 0);
  EXPECT_EQ(b.Alpha()->Scanline(0)[0], 255);
  EXPECT_EQ(b.Alpha()->Scanline(0)[1], 0);
}

TEST(PcxRead, OneBitIgnoresItsPaletteAndTruncationKeepsRows) {
  // A blue/yellow header palette still loads as black and white.
  auto file = PcxFile(1, 1, 8, 2, 2, 0, {0xF0, 0, 0x0F, 0});
  // Header palette entries start at offset 16, three bytes each: byte 18 is the blue of entry 0,
  // bytes 19 and 20 the red and green of entry 1.
  file[16 + 2] = 255;                          // entry 0 blue
  file[19] = file[20] = 255;                   // entry 1 yellow
  TPxBitmap b;
  auto io = Load(file, b);
  ASSERT_FALSE(io->Aborting);
  ASSERT_EQ(b.PixelFormat(), px1g);
  EXPECT_EQ(b.Scanline(0)[0], 0xF0);
  EXPECT_EQ(b.Scanline(1)[0], 0x0F);

  // Dropping the last two bytes removes the second row's data; the load aborts but keeps both
  // rows, with the missing row left zero.
  file.resize(file.size() - 2);
  TPxBitmap cut;
  io = Load(file, cut);
  EXPECT_TRUE(io->Aborting);
  ASSERT_EQ(cut.Height(), 2);
  EXPECT_EQ(cut.Scanline(0)[0], 0xF0);
  EXPECT_EQ(cut.Scanline(1)[0], 0);
}

TEST(PcxRead, LyingHeadersAbortWithoutHugeAllocations) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  // Each header claims more than the file or the format supports, from a 65536 x 65536 image in
  // two data bytes to bit and plane combinations outside the cases read above.
  const Case cases[] = {
      {"65536 x 65536 in a few bytes", PcxFile(8, 3, 65536, 65536, 65535, 1, {0xFF, 0})},
      {"no palette room", PcxFile(8, 1, 4, 4, 4, 0, std::vector<uint8_t>(16, 1))},
      {"bits above 8", PcxFile(16, 1, 4, 4, 8, 0, std::vector<uint8_t>(64, 1))},
      {"zero bytes per line", PcxFile(1, 1, 8, 8, 0, 1, std::vector<uint8_t>(64, 1))},
      {"8 bits x 2 planes", PcxFile(8, 2, 4, 4, 4, 0, std::vector<uint8_t>(64, 1))},
      {"header only", std::vector<uint8_t>(100, 10)},
      {"5 bits, one plane", PcxFile(5, 1, 4, 4, 4, 0, std::vector<uint8_t>(64, 1))},
      {"7 bits, one plane", PcxFile(7, 1, 4, 4, 4, 0, std::vector<uint8_t>(64, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    const auto t0 = std::chrono::steady_clock::now();
    auto io = Load(c.file, b);
    // Bounding the time makes a decoder that allocated or walked the claimed size fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(io->Aborting);
    // Unlike the truncated-data case above, a rejected header leaves the bitmap with no pixels at
    // all.
    EXPECT_TRUE(b.IsEmpty());
    // A palette is never taken from beyond the header's 16 entries.
    EXPECT_LE(io->Params.ColorMapCount, 16);
  }
}

TEST(PcxWrite, EveryDepthRoundTripsAndImageMagickAgrees) {
  struct Case {
    // bps, spp, version and compression are the requested parameters; fileBits and filePlanes are
    // what bytes 3 and 65 must then hold; tolerance 0 asks for an exact round trip, 255 skips it
    // where colours are reduced.
    const char* name;
    int bps, spp;
    TPxPixelFormat format;
    int version, compression;
    int fileBits, filePlanes;
    int tolerance;
  };
  const Case cases[] = {
      {"px1g", 1, 1, px1g, 2, 1, 1, 1, 0},
      {"two colours", 1, 1, px24RGB, 5, 1, 1, 1, 255},
      {"bilevel raw", 1, 1, px1g, 5, 0, 1, 1, 0},
      {"16 colours", 4, 1, px24RGB, 5, 1, 1, 4, 255},
      {"256 colours", 8, 1, px24RGB, 5, 1, 8, 1, 255},
      {"256 colours from a palette", 8, 1, px8p, 5, 1, 8, 1, 0},
      {"24 bits", 8, 3, px24RGB, 5, 1, 8, 3, 0},
      {"24 bits raw", 8, 3, px24RGB, 3, 0, 8, 3, 0},
      {"256 colours raw", 8, 1, px8p, 5, 0, 8, 1, 0},
  };
  const bool haveMagick = test::HaveTool("/usr/bin/convert");
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b = test::MakePattern(37, 13, c.format);
    TIOParamsVals params;
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    params.PCX_Version = c.version;
    params.PCX_Compression = c.compression;
    params.DpiX = 150;
    params.DpiY = 75;
    const auto bytes = Save(b, params);
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(bytes[1], c.version);
    EXPECT_EQ(bytes[2], c.compression);
    EXPECT_EQ(bytes[3], c.fileBits);
    EXPECT_EQ(bytes[65], c.filePlanes);
    // Bytes per line must come out even for every depth.
    EXPECT_EQ(LoadU16LE(&bytes[66]) % 2, 0);

    TPxBitmap again;
    auto io = Load(bytes, again);
    ASSERT_FALSE(io->Aborting) << io->LastError;
    EXPECT_EQ(io->Params.DpiX, 150);
    EXPECT_EQ(io->Params.DpiY, 75);
    // Only lossless cases compare the reloaded image with the source; reduced-colour cases are
    // checked only against the reference decoder.
    if (c.tolerance == 0) {
      EXPECT_EQ(test::MaxDifference(test::ToRgba(b), test::ToRgba(again)), 0);
    }
    // Pillow for bilevel files (ImageMagick applies their palette the other way round);
    // Pillow reads run-length files only.
    test::WriteFile(dir.file("a.pcx"), bytes);
    // Four 1-bit planes go to ImageMagick: Pillow takes a plane's length from the width,
    // not from the (even) bytes per line.
    const bool bilevel = c.fileBits == 1 && c.filePlanes == 1;
    // Bilevel files go to Pillow and every other layout to ImageMagick when it is installed.
    const auto reference = bilevel ? test::PillowDecode(dir.file("a.pcx"))
                                   : (haveMagick ? test::ImageMagickDecode(dir.file("a.pcx")) : test::RgbaImage{});
    // Raw bilevel files, and non-bilevel files without ImageMagick, have no reference and are
    // skipped.
    if (bilevel ? c.compression == 0 : !haveMagick) continue;
    // The reference must equal what this reader produced from the same bytes, so reader and
    // reference agree on every written layout.
    EXPECT_EQ(test::MaxDifference(test::ToRgba(again), reference), 0);
  }
}

TEST(PcxWrite, OddWidthLinesEndWithALiteralZero) {
  // 17 colours: more than the 16-colour form holds, so one 8-bit plane.
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(17, 2, px8p));
  TRGB pal[17];
  // Distinct reds keep all 17 entries, so the palette cannot shrink to 16 colours.
  for (int i = 0; i < 17; ++i) pal[i] = RGBColor(static_cast<uint8_t>(i * 15), 0, 0);
  b.SetPalette(pal);
  // Every pixel holds a different index, so no runs form and each row is written as literals.
  for (int x = 0; x < 17; ++x) b.Scanline(0)[x] = b.Scanline(1)[x] = static_cast<uint8_t>(x);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  const auto bytes = Save(b, params);
  EXPECT_EQ(bytes[3], 8);
  EXPECT_EQ(LoadU16LE(&bytes[66]), 18);
  // Per line: seventeen literals, then the padding literal 0; then the palette.
  std::vector<uint8_t> line;
  for (uint8_t i = 0; i < 17; ++i) line.push_back(i);
  line.push_back(0);
  ASSERT_EQ(bytes.size(), 128u + 2 * line.size() + 769);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 146), line);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 146, bytes.begin() + 164), line);
  // Byte 12 opens the palette right after the last image line.
  EXPECT_EQ(bytes[164], 12);
}

TEST(PcxWrite, RunLengthCodingOfLongRunsAndHighBytes) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(100, 1, px24RGB));
  // 200 is 0xC8, not below 0xC0, so every sample must be run-coded even when alone.
  std::memset(b.Scanline(0), 0xC8, 300);  // every sample 200: above the run marker
  TIOParamsVals params;
  const auto bytes = Save(b, params);
  // Each plane line: a run of 63, a run of 37.
  const std::vector<uint8_t> line = {0xFF, 0xC8, 0xC0 + 37, 0xC8};
  // 24-bit output has no trailing palette, so the file ends after the three plane lines.
  ASSERT_EQ(bytes.size(), 128u + 3 * line.size());
  for (int p = 0; p < 3; ++p)
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128 + 4 * p, bytes.begin() + 132 + 4 * p), line);
}

TEST(DcxSuite, PagesReadByIndexAndClamped) {
  const std::string path = test::TestData("pcx/generated-imagemagick/basn-3pages.dcx").string();
  EXPECT_EQ(CountImagesInFile(path), 3);
  const bool haveMagick = test::HaveTool("/usr/bin/convert");
  // Indices 10 and -3 are out of range; the reader clamps them to pages 2 and 0 and reports the
  // page it read in DCX_ImageIndex.
  for (int index : {0, 1, 2, 10, -3}) {
    SCOPED_TRACE(index);
    TPxBitmap b;
    TImageIO io(&b);
    io.Params.DCX_ImageIndex = index;
    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.FileType, ioDCX);
    const int page = std::clamp(index, 0, 2);
    EXPECT_EQ(io.Params.DCX_ImageIndex, page);
    if (haveMagick) {
      const auto ref = MagickPage(path, page);
      EXPECT_EQ(test::MaxDifference(test::ToRgba(b), ref), 0);
    }
  }
  // Files with a single page in their table must also load.
  for (const char* single : {"pcx/commons-imaging/oregon-small.dcx", "pcx/pillow/hopper.dcx"}) {
    TPxBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(test::TestData(single).string());
    EXPECT_FALSE(io.Aborting) << single << ": " << io.LastError;
    EXPECT_GT(b.Width(), 100);
  }
}

TEST(DcxRead, BadTablesAbort) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"no magic", {1, 2, 3, 4, 12, 0, 0, 0, 0, 0, 0, 0}},
      {"offset outside", {0xB1, 0x68, 0xDE, 0x3A, 0x00, 0x10, 0, 0, 0, 0, 0, 0}},
      {"no pages", {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0}},
      {"table runs off the end", {0xB1, 0x68, 0xDE, 0x3A, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    auto io = Load(c.file, b, ioDCX);
    EXPECT_TRUE(io->Aborting);
    TPxMemoryStream s = TPxMemoryStream::View(c.file);
    EXPECT_EQ(CountImagesInStream(s, ioDCX), 0);
  }
}

TEST(DcxWrite, PagesAreInsertedAtTheIndex) {
  TPxBitmap a = test::MakePattern(20, 10), b = test::MakePattern(31, 7), c = test::MakePattern(5, 5);
  TIOParamsVals params;
  // A fresh stream gets one page: magic, offsets 12 and 0, the PCX at 12.
  TPxMemoryStream stream;
  {
    TImageIO io(&a);
    io.Params = params;
    io.SaveToStream(stream, ioDCX);
    ASSERT_FALSE(io.Aborting);
    const auto bytes = stream.Bytes();
    EXPECT_EQ(LoadU32LE(&bytes[0]), 987654321u);
    EXPECT_EQ(LoadU32LE(&bytes[4]), 12u);
    EXPECT_EQ(LoadU32LE(&bytes[8]), 0u);
    EXPECT_EQ(bytes[12], 10);
  }
  // b goes after a (index past the end appends), c before both.
  for (auto [bitmap, index] : {std::pair{&b, 5}, std::pair{&c, 0}}) {
    TImageIO io(bitmap);
    io.Params = params;
    io.Params.DCX_ImageIndex = index;
    io.SaveToStream(stream, ioDCX);
    ASSERT_FALSE(io.Aborting) << io.LastError;
  }
  // The bytes are copied out before a view is made, so the loads below read a stable buffer.
  std::vector<uint8_t> bytes(stream.Bytes().begin(), stream.Bytes().end());
  TPxMemoryStream view = TPxMemoryStream::View(bytes);
  EXPECT_EQ(CountImagesInStream(view, ioDCX), 3);
  const TPxBitmap* expected[] = {&c, &a, &b};
  for (int page = 0; page < 3; ++page) {
    TPxBitmap got;
    auto io = Load(bytes, got, ioDCX, page);
    ASSERT_FALSE(io->Aborting) << io->LastError;
    EXPECT_EQ(test::MaxDifference(test::ToRgba(*expected[page]), test::ToRgba(got)), 0) << "page " << page;
  }
  if (test::HaveTool("/usr/bin/convert")) {
    test::TempDir dir;
    test::WriteFile(dir.file("three.dcx"), bytes);
    // ImageMagick must also find b as the third page of the written table.
    EXPECT_EQ(test::MaxDifference(test::ToRgba(b), MagickPage(dir.file("three.dcx"), 2)), 0);
  }

  // Saving to a file always starts a new one-page file, whatever the index.
  test::TempDir dir;
  TImageIO io(&b);
  io.Params.DCX_ImageIndex = 1;
  io.SaveToFile(dir.file("one.dcx"));
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(CountImagesInFile(dir.file("one.dcx")), 1);

  // A stream holding something else is not extended.
  TPxMemoryStream other(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  TImageIO bad(&a);
  bad.SaveToStream(other, ioDCX);
  EXPECT_TRUE(bad.Aborting);
  EXPECT_EQ(other.Bytes().size(), 8u);
}
