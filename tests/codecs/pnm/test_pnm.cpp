// PNM codec: the shared suite against ImageMagick, the scaling of unusual maximums,
// comments, every writer layout checked by netpbm, and damaged or lying files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/pnm/pnm.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

// Constructing this namespace-scope object runs RegisterPnmCodec during static initialisation,
// before any test body, so every ioPXM load and save below finds the codec.
struct Registered {
  Registered() { RegisterPnmCodec(); }
} registered;

// The string carries its own length, so embedded zero bytes are copied into the vector too.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A string literal with its embedded zero bytes.
template <size_t N>
std::string Raw(const char (&s)[N]) {
  // N counts the literal's terminating zero, so N - 1 keeps every byte before it, including
  // embedded '\0' that a const char* constructor would stop at; Raw("a\0b") gives three bytes.
  return std::string(s, N - 1);
}

// Loads bytes as PNM; returns the component so tests can look at the flags and fields.
std::unique_ptr<TImageIO> Load(const std::vector<uint8_t>& data, TPxBitmap& bitmap, bool native = false) {
  auto io = std::make_unique<TImageIO>(&bitmap);
  // With native set, the bitmap takes the file's own sample layout (pxRGB48 for a 16-bit P6)
  // instead of the converted px24RGB.
  io->NativePixelFormat = native;
  TPxMemoryStream s = TPxMemoryStream::View(data);
  // The PNM codec is forced rather than detected; failure shows only as Aborting and LastError on
  // the returned component, which is why it is returned.
  io->LoadStreamAs(s, ioPXM);
  return io;
}

// EXPECT_FALSE reports a failed save without ending the test; the bytes come back as a string so
// tests can compare substrings against header literals.
std::string Save(TPxBitmap& bitmap, TIOParamsVals params) {
  TImageIO io(&bitmap);
  io.Params = std::move(params);
  TPxMemoryStream out;
  io.SaveToStream(out, ioPXM);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  return {out.Bytes().begin(), out.Bytes().end()};
}

// A px24RGB scanline holds blue, green and red per pixel (GrayUsesTheWeightedSum writes blue at 0
// and red at 2), so offset 3 * x + 2 is red; only meaningful for 3-byte pixels.
uint8_t Red(const TPxBitmap& b, int x, int y) { return b.Scanline(y)[3 * x + 2]; }

}  // namespace

TEST(PnmSuite, EveryFileDecodesLikeImageMagick) {
  // Skipped rather than failed when convert is missing, since ImageMagick is the reference.
  if (!test::HaveTool("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed";
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(test::TestData("pnm"))) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".pbm" && ext != ".pgm" && ext != ".ppm" && ext != ".pnm") continue;
    const std::string path = entry.path().string();
    // Both files are meant to abort, which NotPnmAndBrokenFilesAbort checks separately.
    if (path.find("courB08") != std::string::npos || path.find("negative_size") != std::string::npos) continue;
    SCOPED_TRACE(path);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFileAs(path, ioPXM);
    // An ASSERT inside the loop ends the whole test at the first file that fails to load.
    ASSERT_FALSE(io.Aborting) << io.LastError;
    const auto reference = test::ImageMagickDecode(path);
    ASSERT_FALSE(reference.empty());
    // Samples of maximum 65535 keep their high byte; the reference rounds.
    EXPECT_LE(test::MaxDifference(test::ToRgba(bitmap), reference), 1);
    ++checked;
  }
  // The floor catches a missing or moved data directory, which would otherwise pass with nothing
  // checked.
  EXPECT_GE(checked, 25);
}

TEST(PnmSuite, NotPnmAndBrokenFilesAbort) {
  for (const char* name : {"pnm/pillow/negative_size.ppm", "pnm/pillow/courB08.pbm"}) {
    SCOPED_TRACE(name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFileAs(test::TestData(name).string(), ioPXM);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LastError.empty());
  }
}

// The plain (P1) and raw (P4) forms of one image must decode to the same px1g bytes; memcmp
// compares SizeBytes bytes from row 0, the whole pixel buffer.
TEST(PnmRead, PlainAndRawBilevelGiveTheSameBitmap) {
  TPxBitmap plain, raw;
  Load(test::ReadFile(test::TestData("pnm/generated-netpbm/basn0g01-p1.pbm").string()), plain);
  Load(test::ReadFile(test::TestData("pnm/generated-netpbm/basn0g01-p4.pbm").string()), raw);
  ASSERT_EQ(plain.PixelFormat(), px1g);
  ASSERT_EQ(raw.PixelFormat(), px1g);
  ASSERT_EQ(plain.SizeBytes(), raw.SizeBytes());
  EXPECT_EQ(std::memcmp(plain.Scanline(0), raw.Scanline(0), raw.SizeBytes()), 0);

  // Saving either writes P4 with the bits inverted back.
  TIOParamsVals params;
  // Default parameters: a px1g bitmap is written as P4 whatever BitsPerSample and SamplesPerPixel
  // say, as the writer layout table also expects.
  const std::string saved = Save(raw, params);
  const auto original = test::ReadFile(test::TestData("pnm/generated-netpbm/basn0g01-p4.pbm").string());
  // Only the trailing 128 bytes are compared, the raster, so header whitespace or comments may
  // differ from the source file.
  EXPECT_EQ(saved.substr(saved.size() - 128), std::string(original.end() - 128, original.end()));
}

TEST(PnmRead, SamplesAreScaledByTheMaximum) {
  struct Case {
    const char* name;
    std::string file;
    uint8_t first, second;  // red of pixels 0 and 1
  };
  // Worked numbers: maximum 10 and sample 5 give 5 * 255 / 10 = 127.5, kept as 127; a sample of 11
  // above maximum 10 becomes 255; maximum 15 and 7 give 119; maximum 1000 and 0x01f4 = 500 give
  // 127; at maximum 65535 the high byte is kept, so 0x80ff gives 128, not a rounded 129. Gray P5
  // loads into px24RGB, so red is the gray high byte 0x12.
  const Case cases[] = {
      {"P5 maximum 10", std::string("P5 2 1 10\n") + char(10) + char(5), 255, 127},
      {"P2 maximum 10", "P2 2 1 10\n5 10\n", 127, 255},
      {"P2 above the maximum", "P2 2 1 10\n11 0\n", 255, 0},
      {"P6 maximum 15", std::string("P6 2 1 15\n") + char(15) + char(0) + char(0) + char(7) + char(0) + char(0), 255, 119},
      {"P6 maximum 1000", Raw("P6 2 1 1000\n\x03\xe8\0\0\0\0\x01\xf4\0\0\0\0"), 255, 127},
      {"P6 maximum 65535", Raw("P6 2 1 65535\n\xff\x00\0\0\0\0\x80\xff\0\0\0\0"), 255, 128},
      {"P5 maximum 65535", std::string("P5 2 1 65535\n") + "\x12\x34\xab\xcd", 0x12, 0xab},
      {"P3 with comments", "P3\n# size\n2 1\n# max\n255\n1 2 3 # first\n200 0 0\n", 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    auto io = Load(Bytes(c.file), b);
    ASSERT_FALSE(io->Aborting) << io->LastError;
    // Without native, every depth and channel count, gray included, loads as px24RGB.
    ASSERT_EQ(b.PixelFormat(), px24RGB);
    EXPECT_EQ(Red(b, 0, 0), c.first);
    EXPECT_EQ(Red(b, 1, 0), c.second);
  }
}

TEST(PnmRead, SixteenBitNativeKeepsFullSamples) {
  const std::string p6 = Raw("P6 1 1 1000\n\x03\xe8\x01\xf4\x00\x00");
  TPxBitmap b;
  auto io = Load(Bytes(p6), b, true);
  ASSERT_FALSE(io->Aborting);
  ASSERT_EQ(b.PixelFormat(), pxRGB48);
  EXPECT_EQ(io->Params.BitsPerSample, 16);
  uint16_t s[3];
  // memcpy reads the samples in host byte order, so these checks expect the bitmap to hold
  // host-order values, not the file's big-endian bytes (0x03e8 is 1000, the maximum, hence 65535).
  std::memcpy(s, b.Scanline(0), 6);
  EXPECT_EQ(s[0], 65535);
  // 500 * 65535 / 1000 is 32767 in integer arithmetic, so native scaling to 16 bits drops the
  // fraction as well.
  EXPECT_EQ(s[1], 500u * 65535 / 1000);
  EXPECT_EQ(s[2], 0);

  // A 65535 image survives a native load and save unchanged.
  const std::string full = std::string("P6 1 1 65535\n") + "\x12\x34\x56\x78\x9a\xbc";
  TPxBitmap n;
  Load(Bytes(full), n, true);
  TIOParamsVals params;
  // BitsPerSample 16 keeps 16-bit samples on writing; the last six bytes are the raster of the 1x1
  // image and must match the input exactly.
  params.BitsPerSample = 16;
  const std::string saved = Save(n, params);
  EXPECT_EQ(saved.substr(saved.size() - 6), "\x12\x34\x56\x78\x9a\xbc");
}

TEST(PnmRead, HeaderFieldsAndComments) {
  // The first comment carries two leading and two trailing spaces, which the reader strips.
  const std::string file = "P5\n#  made by hand  \n# second\n3 2\n255\n" + std::string(6, '\x80');
  TPxBitmap b;
  auto io = Load(Bytes(file), b);
  ASSERT_FALSE(io->Aborting);
  const TIOParamsVals& p = io->Params;
  EXPECT_EQ(p.Width, 3);
  EXPECT_EQ(p.Height, 2);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  // The file carries no resolution, yet DpiX is expected to read 300.
  EXPECT_EQ(p.DpiX, 300);
  ASSERT_EQ(p.PNM_Comments.size(), 2u);
  EXPECT_EQ(p.PNM_Comments[0], "made by hand");
  EXPECT_EQ(p.PNM_Comments[1], "second");

  // Written back as comment lines; a line break inside a comment cannot reach the header.
  TIOParamsVals params = p;
  params.PNM_Comments.push_back("two\nlines");
  const std::string saved = Save(b, params);
  // The expected writer layout: magic and a space, each comment as "# text" followed by an empty
  // line, the newline inside a comment turned into a space, then width, height and maximum on one
  // line.
  EXPECT_EQ(saved, "P5 \n# made by hand\n\n# second\n\n# two lines\n3 2 255\n" + std::string(6, '\x80'));
  TPxBitmap again;
  auto reread = Load(Bytes(saved), again);
  ASSERT_FALSE(reread->Aborting);
  // The empty lines between comments are not read back as comments, so exactly the three texts
  // return.
  EXPECT_EQ(reread->Params.PNM_Comments.size(), 3u);
}

// ReadInfoFromStreamAs fills Params from the header alone, so a header without any raster must not
// abort, and the bitmap prefilled with a 5x5 pattern must keep its size.
TEST(PnmRead, ParametersOnlyLeavesTheBitmapAlone) {
  TPxBitmap b = test::MakePattern(5, 5);
  TImageIO io(&b);
  const std::string file = "P6 640 480 255\n";  // no pixels needed for the fields
  TPxMemoryStream s(Bytes(file));
  io.ReadInfoFromStreamAs(s, ioPXM);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.Width, 640);
  EXPECT_EQ(io.Params.Height, 480);
  EXPECT_EQ(b.Width(), 5);
}

TEST(PnmRead, BadFilesAbortAndKeepWhatWasRead) {
  struct Case {
    const char* name;
    std::string file;
    int rowsKept;  // -1: no bitmap expected
  };
  // rowsKept traced: "truncated raw" is 2x3 with 3 bytes, so row 0 is complete, row 1 half read
  // and row 2 missing, giving 1; "truncated plain" holds four values, two full rows, giving 2.
  // "lying size" claims 60000 x 60000 for three bytes and must leave no bitmap at all.
  const Case cases[] = {
      {"no size", "P6\n", -1},
      {"zero width", "P5 0 3 255\n", -1},
      {"size not a number", "P6 0x10 4 255\n", -1},
      {"number too large", "P5 99999999999 1 255\n", -1},
      {"unknown magic", "P7 2 2 255\n", -1},
      {"maximum zero", "P5 2 2 0\n\1\1\1\1", -1},
      {"maximum above 65535", "P6 1 1 70000\n", -1},
      {"truncated raw", "P5 2 3 255\n" + std::string(3, '\x40'), 1},
      {"truncated plain", "P2 2 3 255\n1 2 3 4\n", 2},
      {"lying size", "P6 60000 60000 255\n\1\2\3", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    const auto t0 = std::chrono::steady_clock::now();
    auto io = Load(Bytes(c.file), b);
    // The one-second bound catches a reader that would allocate or loop over a huge claimed size
    // before noticing the data is short.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(io->Aborting);
    EXPECT_FALSE(io->LastError.empty());
    if (c.rowsKept < 0) {
      EXPECT_TRUE(b.IsEmpty());
    } else {
      ASSERT_FALSE(b.IsEmpty());
      // Every row present in either truncated file has a nonzero first sample (0x40, or 1 to 4 at
      // maximum 255), so a zero marks an unread row.
      for (int y = 0; y < c.rowsKept; ++y) EXPECT_NE(b.Scanline(y)[0], 0) << "row " << y;
      // The last row is absent from both truncated files, so the kept bitmap must hold zeros
      // there.
      EXPECT_EQ(b.Scanline(b.Height() - 1)[0], 0);
    }
  }
}

TEST(PnmWrite, LayoutsFollowTheParametersAndDecodeWithNetpbm) {
  // pamfile is also used below; only pamtopam's presence is checked.
  if (!test::HaveTool("pamtopam")) GTEST_SKIP() << "netpbm is not installed";
  struct Case {
    const char* name;
    int bps, spp;
    TPxPixelFormat format;
    const char* magic;
    int maximum;
    int tolerance;  // against the source pixels
  };
  // The magic follows BitsPerSample and SamplesPerPixel, except that a px1g bitmap always gives P4
  // and a pxRGB48 bitmap gives a 65535 P6 even with 8 bits asked. Tolerance 255 marks the lossy
  // bilevel and gray layouts, where the comparison with the source colours is skipped.
  const Case cases[] = {
      {"bilevel by parameters", 1, 1, px24RGB, "P4", 1, 255},
      {"px1g bitmap", 8, 3, px1g, "P4", 1, 0},
      {"gray", 8, 1, px24RGB, "P5", 255, 255},
      {"16-bit from 8-bit pixels", 16, 3, px24RGB, "P6", 65535, 0},
      {"16-bit native", 8, 3, pxRGB48, "P6", 65535, 0},
      {"true colour", 8, 3, px24RGB, "P6", 255, 0},
      {"palette bitmap", 8, 3, px8p, "P6", 255, 0},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b = test::MakePattern(37, 11, c.format);
    const auto source = test::ToRgba(b);
    TIOParamsVals params;
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    const std::string saved = Save(b, params);
    EXPECT_EQ(saved.substr(0, 2), c.magic);
    const std::string path = dir.file("out.pnm");
    test::WriteFile(path, Bytes(saved));
    int status = 0;
    // pamfile -machine prints the header as space-separated fields; the test looks for the size
    // and the maximum among them.
    const std::string header = test::RunCommand(std::string("pamfile -machine ").append(test::ShellQuote(path)), &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(header.find(" 37 11 "), std::string::npos) << header;
    EXPECT_NE(header.find(std::string(" ").append(std::to_string(c.maximum)).append(" ")), std::string::npos) << header;
    // pamtopam then pamtopnm turns the file into a netpbm stream that ParseNetpbm reads; the
    // pipeline's status is not checked.
    const auto decoded = test::ParseNetpbm(test::RunCommand(std::string("pamtopam < ").append(test::ShellQuote(path)).append(" | pamtopnm")));
    if (c.tolerance < 255) {
      EXPECT_LE(test::MaxDifference(decoded, source), c.tolerance);
    }
    // Our own reader gives back what netpbm sees.
    TPxBitmap again;
    auto io = Load(Bytes(saved), again);
    ASSERT_FALSE(io->Aborting);
    // Even where the source comparison is skipped, our reader must agree exactly with netpbm's
    // decode of the same bytes.
    EXPECT_LE(test::MaxDifference(test::ToRgba(again), decoded), 0);
  }
}

TEST(PnmWrite, GrayUsesTheWeightedSum) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(1, 1, px24RGB));
  b.Scanline(0)[0] = 10;   // blue
  b.Scanline(0)[1] = 100;  // green
  b.Scanline(0)[2] = 200;  // red
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  const std::string saved = Save(b, params);
  // The last byte is the single gray sample of the 1x1 P5: (200 * 21 + 100 * 71 + 10 * 8) / 100 =
  // 11380 / 100 = 113.
  EXPECT_EQ(static_cast<uint8_t>(saved.back()), (200 * 21 + 100 * 71 + 10 * 8) / 100);
}
