// TGA codec: the shared suite against ImageMagick and Pillow, origins, run-length packets
// across rows, the extension area, every writer depth and option, and damaged files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/tga/tga.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

// This static object registers the TGA codec at start-up, before any test runs, so loads and saves
// by ioTGA find it.
struct Registered {
  Registered() { RegisterTgaCodec(); }
} registered;

// Pillow decodes of many files in one interpreter run (starting one per file is slow).
std::vector<test::RgbaImage> PillowDecodeAll(const std::vector<std::string>& paths) {
  test::TempDir dir;
  // The script takes the output directory first and the input paths after it, and writes each
  // decode as an 8-bit RGBA PAM file named by its index.
  std::string script =
      "import sys\nfrom PIL import Image\nfor i, p in enumerate(sys.argv[2:]):\n"
      "  im = Image.open(p).convert('RGBA')\n"
      "  with open('%s/%d.pam' % (sys.argv[1], i), 'wb') as f:\n"
      "    f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size)\n"
      "    f.write(im.tobytes())\n";
  std::string command = "/usr/bin/python3 -c ";
  command += test::ShellQuote(script);
  command.append(" ").append(test::ShellQuote(dir.path().string()));
  for (const auto& p : paths) command.append(" ").append(test::ShellQuote(p));
  // Errors are not checked here; FilesDecodeLikeTheReferences asserts that every result is
  // non-empty.
  test::RunCommand(command + " 2>/dev/null");
  std::vector<test::RgbaImage> out;
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto bytes = test::ReadFile(dir.file(std::to_string(i) + ".pam"));
    out.push_back(test::ParseNetpbm(std::string(bytes.begin(), bytes.end())));
  }
  return out;
}

// Params are copied back after saving, so the caller sees what the writer changed, such as
// TGA_Compressed being cleared when a 32-bit picture is written raw.
std::vector<uint8_t> Save(TPxBitmap& bitmap, TIOParamsVals& params) {
  TImageIO io(&bitmap);
  io.Params = params;
  TPxMemoryStream out;
  io.SaveToStream(out, ioTGA);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  params = io.Params;
  return {out.Bytes().begin(), out.Bytes().end()};
}

// The stream only views the caller's bytes, so they must outlive the load. The io object is
// returned so callers can inspect Aborting, LastError and Params; it points at the caller's
// bitmap.
std::unique_ptr<TImageIO> Load(const std::vector<uint8_t>& bytes, TPxBitmap& bitmap) {
  auto io = std::make_unique<TImageIO>(&bitmap);
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io->LoadStreamAs(s, ioTGA);
  return io;
}

// Builds the 18-byte header with all other fields zero: no ID field and no colour map unless a
// caller patches them. The width and height are stored little-endian, and the pixel data follows
// the header directly.
std::vector<uint8_t> TgaFile(uint8_t type, uint8_t depth, uint8_t descriptor, int w, int h, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(18 + data.size(), 0);
  std::copy(data.begin(), data.end(), f.begin() + 18);
  f[2] = type;
  f[12] = static_cast<uint8_t>(w);
  f[13] = static_cast<uint8_t>(w >> 8);
  f[14] = static_cast<uint8_t>(h);
  f[15] = static_cast<uint8_t>(h >> 8);
  f[16] = depth;
  f[17] = descriptor;
  return f;
}

}  // namespace

TEST(TgaSuite, FilesDecodeLikeTheReferences) {
  // The source project's reference decodes where there is one, else Pillow. (ImageMagick
  // 6.9.11 here turns several bottom-up files upside down, so it is no reference.)
  if (!test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "Pillow is not installed";
  std::vector<std::string> files, references;
  for (const auto& entry : fs::recursive_directory_iterator(test::TestData("tga"))) {
    const std::string name = entry.path().filename().string();
    // Damaged files are left to DamagedFilesAreHandledQuickly.
    if (entry.path().extension() != ".tga" || name.starts_with("regression-") || name.starts_with("cross_scan_line_trunc") ||
        name == "p_8.tga")
      continue;
    const fs::path reference = test::TestData("tga/image-rs/reference") / (name + ".png");
    files.push_back(entry.path().string());
    // Where no reference PNG exists, Pillow decodes the TGA file itself.
    references.push_back(fs::exists(reference) ? reference.string() : entry.path().string());
  }
  // A minimum count keeps the test from passing vacuously when the test data is missing.
  ASSERT_GE(files.size(), 45u);
  // All references are decoded in one interpreter run; the expected images keep the order of the
  // files.
  const auto expected = PillowDecodeAll(references);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = fs::path(files[i]).filename().string();
    SCOPED_TRACE(files[i]);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFileAs(files[i], ioTGA);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    ASSERT_FALSE(expected[i].empty());
    // 5-bit channels (16-bit pixels and colour maps): the references replicate the top
    // bits into the low ones, we shift them up (31 reads as 248).
    const bool fiveBit = io.Params.BitsPerSample == 5 || name.starts_with("b5-") || name == "ccm8.tga" ||
                         name == "ucm8.tga" || name == "p_16.tga";
    // A 5-bit value shifted up by 3 differs from the replicated form by at most 7: 31 gives 248
    // here and 255 in the references.
    EXPECT_LE(test::MaxDifference(test::ToRgba(bitmap), expected[i], true), fiveBit ? 7 : 0);
  }
}

TEST(TgaSuite, DamagedFilesAreHandledQuickly) {
  for (const auto& entry : fs::recursive_directory_iterator(test::TestData("tga"))) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("regression-") && name != "cross_scan_line_truncated.tga" && name != "p_8.tga") continue;
    SCOPED_TRACE(name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    const auto t0 = std::chrono::steady_clock::now();
    io.LoadFileAs(entry.path().string(), ioTGA);
    // The one-second bound catches loops or scans that run away on damaged data.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    // One of them is a plain 1 x 1 image that Pillow and netpbm read as well.
    if (name != "regression-sixteen-bit-gray-colormap2.tga") {
      EXPECT_TRUE(io.Aborting);
      EXPECT_FALSE(io.LastError.empty());
    }
  }
}

TEST(TgaRead, RunLengthPacketsAcrossRowsEqualTheRawForm) {
  // 3x2 bottom-up 24-bit: one run of 4 pixels crosses from the bottom row into the top row.
  const std::vector<uint8_t> rle = {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
  const std::vector<uint8_t> raw = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  TPxBitmap a, b;
  auto ia = Load(TgaFile(10, 24, 0, 3, 2, rle), a);
  auto ib = Load(TgaFile(2, 24, 0, 3, 2, raw), b);
  ASSERT_FALSE(ia->Aborting) << ia->LastError;
  ASSERT_FALSE(ib->Aborting);
  EXPECT_TRUE(ia->Params.TGA_Compressed);
  EXPECT_FALSE(ib->Params.TGA_Compressed);
  ASSERT_EQ(a.SizeBytes(), b.SizeBytes());
  // The two decodes must match byte for byte across the whole pixel buffer.
  EXPECT_EQ(std::memcmp(a.Scanline(0), b.Scanline(0), a.SizeBytes()), 0);
  // First stored row is the bottom one.
  EXPECT_EQ(b.Scanline(1)[0], 1);
  // The stored top row is pixels 3 to 5: 1,2,3, then 4,5,6, then 7,8,9. Byte 3 of bitmap row 0 is
  // therefore the first byte of 4,5,6.
  EXPECT_EQ(b.Scanline(0)[3], 4);
}

TEST(TgaRead, OriginBitsMirrorAndFlip) {
  const std::vector<uint8_t> pixels = {10, 20, 30, 40};  // 2x2, 8-bit gray
  struct Case {
    uint8_t descriptor;
    uint8_t topLeft, topRight, bottomLeft;
  };
  // Bit 0x10 stores the rows right to left and bit 0x20 top to bottom. With 0x00, the second
  // stored row 30,40 becomes the top row; 0x10 also swaps each row, giving 40,30 on top and 20 at
  // the bottom left. Bytes 0 and 3 are the first bytes of the two pixels, so each decoded pixel
  // takes three bytes here.
  const Case cases[] = {{0x00, 30, 40, 10}, {0x10, 40, 30, 20}, {0x20, 10, 20, 30}, {0x30, 20, 10, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    TPxBitmap b;
    auto io = Load(TgaFile(3, 8, c.descriptor, 2, 2, pixels), b);
    ASSERT_FALSE(io->Aborting);
    EXPECT_EQ(b.Scanline(0)[0], c.topLeft);
    EXPECT_EQ(b.Scanline(0)[3], c.topRight);
    EXPECT_EQ(b.Scanline(1)[0], c.bottomLeft);
  }
}

// The sample file has a footer and an extension area, and 32-bit pixels that decode with an alpha
// channel.
TEST(TgaRead, ExtensionAreaFields) {
  TPxBitmap b;
  TImageIO io(&b);
  io.LoadFileAs(test::TestData("tga/image-rs/utc32.tga").string(), ioTGA);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.TGA_Author, "Ricky True");
  EXPECT_FALSE(io.Params.TGA_Descriptor.empty());
  EXPECT_EQ(io.Params.BitsPerSample, 8);
  EXPECT_EQ(io.Params.SamplesPerPixel, 4);
  EXPECT_TRUE(b.HasAlpha());

  // Without a footer the fields take their defaults, whatever was there before.
  TPxBitmap c;
  TImageIO plain(&c);
  // These preset values are not the defaults, so the checks below show that loading resets them
  // instead of leaving them in place.
  plain.Params.TGA_AspectRatio = 3;
  plain.Params.TGA_Background = RGBColor(1, 2, 3);
  plain.LoadFileAs(test::TestData("tga/pillow/tga_id_field.tga").string(), ioTGA);
  ASSERT_FALSE(plain.Aborting);
  EXPECT_EQ(plain.Params.TGA_AspectRatio, 1.0);
  EXPECT_EQ(plain.Params.TGA_Gamma, 2.2);
  EXPECT_EQ(plain.Params.TGA_Background, RGBColor(0, 0, 0));
  EXPECT_EQ(plain.Params.TGA_Date, TPxDateTime::Today());
  EXPECT_TRUE(plain.Params.TGA_Author.empty());
}

TEST(TgaRead, LyingHeadersAbortWithoutHugeAllocations) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"65535 x 65535 raw", TgaFile(2, 32, 0, 65535, 65535, {1, 2, 3, 4})},
      {"65535 x 65535 rle", TgaFile(10, 32, 0, 65535, 65535, {0xFF, 1, 2, 3, 4})},
      {"image type 4", TgaFile(4, 24, 0, 2, 2, std::vector<uint8_t>(12))},
      {"depth 15", TgaFile(2, 15, 0, 2, 2, std::vector<uint8_t>(8))},
      {"zero width", TgaFile(2, 24, 0, 0, 2, {})},
      {"short header", {0, 0, 2, 0, 0}},
      {"colour map of 8-bit entries", [] {
         // Patches in a colour map: byte 1 says one is present, bytes 5 and 6 give 2 entries, and
         // byte 7 gives 8-bit entries.
         auto f = TgaFile(1, 8, 0, 1, 1, {0, 0});
         f[1] = 1;
         f[5] = 2;
         f[7] = 8;
         return f;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    const auto t0 = std::chrono::steady_clock::now();
    auto io = Load(c.file, b);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_TRUE(io->Aborting);
    // Every refused file must leave the bitmap empty, not partly decoded.
    EXPECT_TRUE(b.IsEmpty());
  }
}

TEST(TgaWrite, EveryDepthRoundTrips) {
  struct Case {
    const char* name;
    int bps, spp;
    bool compressed, gray, alpha;
    TPxPixelFormat format;
    uint8_t type, depth;
    bool compressedAfter;
    int tolerance;
  };
  // The header types follow the TGA standard: 1, 2 and 3 are colour-mapped, true-colour and gray,
  // and 9, 10 and 11 are their run-length forms.
  const Case cases[] = {
      // Palette pictures of every depth are 8-bit colour-mapped with their own colours: the
      // 1- and 4-bit forms are outside the format as other readers know it.
      {"1 bit", 1, 1, true, false, false, px1g, 9, 8, true, 0},
      {"1 bit from colour", 1, 1, false, false, false, px24RGB, 1, 8, false, 255},
      {"16 colours", 4, 1, true, false, false, px8p, 9, 8, true, 0},
      {"256 colours", 8, 1, true, false, false, px8p, 9, 8, true, 0},
      {"256 colours raw", 8, 1, false, false, false, px8p, 1, 8, false, 0},
      {"8-bit gray", 8, 1, true, true, false, px8g, 11, 8, true, 0},
      {"grays through a colour map", 8, 1, true, false, false, px8g, 9, 8, true, 0},
      {"24 bits rle", 8, 3, true, false, false, px24RGB, 10, 24, true, 0},
      {"24 bits raw", 8, 3, false, false, false, px24RGB, 2, 24, false, 0},
      {"opaque alpha stays 24 bits", 8, 4, true, false, true, px24RGB, 10, 24, true, 0},
      {"alpha gives raw 32 bits", 8, 4, true, false, true, px24RGB, 2, 32, false, 0},
      {"other formats as 24 bits", 8, 3, true, false, false, pxCMYK, 10, 24, true, 0},
  };
  const bool haveMagick = test::HaveTool("/usr/bin/convert");
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b = test::MakePattern(41, 17, c.format);
    if (c.alpha) {
      TPxBitmap& a = b.EnsureAlpha();
      // One fully transparent and one half-transparent pixel make the alpha channel non-opaque,
      // which is what makes the writer keep 32 bits.
      if (c.depth == 32) a.Scanline(3)[5] = 0, a.Scanline(16)[40] = 128;
    }
    TIOParamsVals params;
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    params.TGA_Compressed = c.compressed;
    params.TGA_GrayLevel = c.gray;
    const auto bytes = Save(b, params);
    // The file must be larger than the header plus the 495-byte extension area and the 26-byte
    // footer, so both are written in every case.
    ASSERT_GT(bytes.size(), 18u + 495 + 26);
    EXPECT_EQ(bytes[2], c.type);
    EXPECT_EQ(bytes[16], c.depth);
    // The writer always sets the top-to-bottom origin bit.
    EXPECT_EQ(bytes[17] & 0x20, 0x20);
    // A 32-bit picture is saved raw even when compression was asked for, and the flag reports
    // that.
    EXPECT_EQ(params.TGA_Compressed, c.compressedAfter);

    TPxBitmap again;
    auto io = Load(bytes, again);
    ASSERT_FALSE(io->Aborting) << io->LastError;
    EXPECT_EQ(again.HasAlpha(), c.depth == 32);
    // A tolerance of 255 marks the lossy conversion from colour to one bit, so the exact
    // comparison is skipped.
    if (c.tolerance == 0) {
      EXPECT_EQ(test::MaxDifference(test::ToRgba(b), test::ToRgba(again), true), 0);
    }
    // Independent decoders agree.
    test::WriteFile(dir.file("a.tga"), bytes);
    EXPECT_EQ(test::MaxDifference(test::ToRgba(again), test::PillowDecode(dir.file("a.tga")), c.depth == 32), 0);
    if (haveMagick)
      EXPECT_EQ(test::MaxDifference(test::ToRgba(again), test::ImageMagickDecode(dir.file("a.tga")), c.depth == 32), 0);
  }
}

TEST(TgaWrite, ExtensionFieldsRoundTrip) {
  TPxBitmap b = test::MakePattern(4, 3);
  TIOParamsVals params;
  params.TGA_Author = "Zoë Writer";
  params.TGA_ImageName = "job 7";
  params.TGA_Descriptor = "an image id";
  params.TGA_Date = {2021, 7, 14, 13, 45, 59};
  params.TGA_Background = RGBColor(10, 20, 30);
  params.TGA_AspectRatio = 1.5;
  params.TGA_Gamma = 1.0;
  params.TGA_XPos = 7;
  params.TGA_YPos = 9;
  const auto bytes = Save(b, params);
  // The footer is the last 26 bytes: the 4-byte extension offset, a 4-byte offset, then the
  // 18-byte signature with its zero byte.
  const size_t footer = bytes.size() - 26;
  EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(footer) + 8, bytes.end()), std::string("TRUEVISION-XFILE.\0", 18));
  const size_t ext = LoadU32LE(&bytes[footer]);
  // The extension area opens with its own size, 495.
  EXPECT_EQ(LoadU16LE(&bytes[ext]), 495);
  // Byte 470 is expected to be zero, with red in the next byte.
  EXPECT_EQ(bytes[ext + 470], 0);
  EXPECT_EQ(bytes[ext + 471], 10);  // key colour red, green, blue

  TPxBitmap again;
  auto io = Load(bytes, again);
  ASSERT_FALSE(io->Aborting);
  const TIOParamsVals& p = io->Params;
  EXPECT_EQ(p.TGA_Author, "Zoë Writer");
  EXPECT_EQ(p.TGA_ImageName, "job 7");
  EXPECT_EQ(p.TGA_Descriptor, "an image id");
  EXPECT_EQ(p.TGA_Date, (TPxDateTime{2021, 7, 14, 13, 45, 59}));
  EXPECT_EQ(p.TGA_Background, RGBColor(10, 20, 30));
  EXPECT_EQ(p.TGA_AspectRatio, 1.5);
  EXPECT_EQ(p.TGA_Gamma, 1.0);
  EXPECT_EQ(p.TGA_XPos, 7);
  EXPECT_EQ(p.TGA_YPos, 9);
}

TEST(TgaWrite, RatiosAndTextsThatDoNotFitTheirFields) {
  TPxBitmap b = test::MakePattern(2, 2);
  struct Case {
    double aspect;
    double expected;
  };
  // Up to 6.5535 the ratio is stored over 10000; larger ones over a smaller denominator
  // (they used to wrap around the 16-bit numerator).
  const Case cases[] = {{0.75, 0.75}, {6.5, 6.5}, {7.0, 7.0}, {100.25, 100.25}, {1000.55, 1000.5}, {70000, 65535}, {0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    TIOParamsVals params;
    params.TGA_AspectRatio = c.aspect;
    // The descriptor is cut to 254 characters and the author to 40; the checks below expect
    // exactly those lengths.
    params.TGA_Descriptor = std::string(300, 'd');
    params.TGA_Author = std::string(60, 'a');
    const auto bytes = Save(b, params);
    EXPECT_EQ(bytes[0], 255);  // 254 characters and the zero byte
    TPxBitmap again;
    auto io = Load(bytes, again);
    ASSERT_FALSE(io->Aborting);
    EXPECT_DOUBLE_EQ(io->Params.TGA_AspectRatio, c.expected);
    EXPECT_EQ(io->Params.TGA_Descriptor, std::string(254, 'd'));
    EXPECT_EQ(io->Params.TGA_Author, std::string(40, 'a'));
  }
}
