// PNG codec: PngSuite against ImageMagick, the broken files, chunks, native delivery,
// and the writer's layouts and options read back by us and by independent decoders.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "codecs/io/errors.h"
#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/png/png.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;
namespace fs = std::filesystem;

namespace {

// Construction of the static object below registers the PNG codec before any test in this file
// runs.
struct Registered {
  Registered() { RegisterPngCodec(); }
};
const Registered registered;

std::string Suite(const std::string& name) { return TestData("pngsuite/" + name).string(); }

struct Loaded {
  // bitmap is declared before io because io is initialised with its address. Load returns a
  // unique_ptr so that this address stays valid; moving a Loaded would leave io pointing at the
  // old bitmap.
  TPxBitmap bitmap;
  TImageIO io{&bitmap};
};

std::unique_ptr<Loaded> Load(const std::string& path, bool native = false) {
  auto l = std::make_unique<Loaded>();
  // True asks for the file's own pixel format, such as px8g or px16g, instead of px24RGB, as
  // NativeDelivery checks.
  l->io.NativePixelFormat = native;
  l->io.LoadFromFile(path);
  return l;
}

std::unique_ptr<Loaded> LoadBytes(const std::vector<uint8_t>& bytes, bool native = false) {
  auto l = std::make_unique<Loaded>();
  l->io.NativePixelFormat = native;
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  // LoadStreamAs names PNG explicitly, so loading doesn't depend on format detection.
  l->io.LoadStreamAs(s, ioPNG);
  return l;
}

std::vector<uint8_t> Save(TImageIO& io) {
  TPxMemoryStream out;
  io.SaveToStream(out, ioPNG);
  return out.Buffer();
}

struct Header {
  int depth = 0, colorType = 0, interlace = 0;
};
Header ReadHeader(const std::vector<uint8_t>& png) {
  // IHDR fields follow the 8-byte signature, 4-byte length, 4-byte type and 4-byte width and
  // height: depth at 24, colour type at 25, interlace at 28. A file of fewer than 29 bytes yields
  // all zeros.
  if (png.size() < 29) return {};
  return {png[24], png[25], png[28]};
}

// Whether a chunk type occurs in the file.
bool HasChunk(const std::vector<uint8_t>& png, const char* type) {
  // Starts after the signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the data
  // and a 4-byte CRC, hence the step of 12 + len. Scanning stops when fewer than 8 bytes remain.
  size_t at = 8;
  while (at + 8 <= png.size()) {
    const size_t len = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::memcmp(png.data() + at + 4, type, 4) == 0) return true;
    at += 12 + len;
  }
  return false;
}

}  // namespace

// Every valid PngSuite file decodes to ImageMagick's pixels, alpha included. 16-bit
// samples come as their high bytes (ImageMagick rounds, hence the tolerance of 1).
TEST(PngRead, SuiteMatchesImageMagick) {
  if (!HaveTool("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick missing";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(TestData("pngsuite"))) {
    const std::string name = entry.path().filename().string();
    // Names starting with 'x' are the deliberately broken files, covered by BrokenFilesAbort.
    if (entry.path().extension() != ".png" || name[0] == 'x') continue;
    SCOPED_TRACE(name);
    ++files;
    auto l = Load(entry.path().string());
    ASSERT_FALSE(l->io.Aborting) << l->io.LastError;
    const RgbaImage ref = ImageMagickDecode(entry.path().string());
    ASSERT_FALSE(ref.empty());
    // True when "16" sits 6 characters from the end, as in basn2c16.png, where "16" is at index 6
    // of 12.
    const bool sixteen = name.find("16") == name.size() - 6;
    EXPECT_LE(MaxDifference(ToRgba(l->bitmap), ref, true), sixteen ? 1 : 0);
    // Pins px1g only for names whose characters 3 to 6 are "n0g0" and character 7 is '1', such as
    // basn0g01.png. Every other file compares its format with itself.
    EXPECT_EQ(l->bitmap.PixelFormat(), name.substr(3, 4) == "n0g0" && name[7] == '1' ? px1g : l->bitmap.PixelFormat());
  }
  EXPECT_EQ(files, 161);
}

TEST(PngRead, BrokenFilesAbort) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(TestData("pngsuite"))) {
    const std::string name = entry.path().filename().string();
    if (name[0] != 'x') continue;
    ++files;
    auto l = Load(entry.path().string());
    EXPECT_TRUE(l->io.Aborting) << name;
  }
  // The 14 broken files must each set Aborting, whatever their fault.
  EXPECT_EQ(files, 14);
  // Every prefix of a file ends in Aborting, with the rows before the cut kept.
  const auto whole = ReadFile(Suite("basn2c08.png"));
  auto full = Load(Suite("basn2c08.png"));
  // Steps of 97 bytes, starting with the empty prefix at n = 0. No prefix shorter than the whole
  // file may load cleanly.
  for (size_t n = 0; n < whole.size(); n += 97) {
    auto l = LoadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)));
    EXPECT_TRUE(l->io.Aborting) << n;
  }
  // A larger file cut in half keeps its top rows.
  TPxBitmap big = MakePattern(256, 256);
  TImageIO writer(&big);
  // Level 0 stores rows uncompressed, so half the file holds roughly half of the rows. Only the
  // first 64 of 256 are required to match.
  writer.Params.PNG_Compression = 0;
  TPxMemoryStream out;
  writer.SaveToStream(out, ioPNG);
  const auto& bytes = out.Buffer();
  auto half = LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
  EXPECT_TRUE(half->io.Aborting);
  // The bitmap keeps its full 256-row height even though the data stops partway.
  ASSERT_EQ(half->bitmap.Height(), 256);
  for (int y = 0; y < 64; ++y) EXPECT_TRUE(std::equal(half->bitmap.Row(y).begin(), half->bitmap.Row(y).end(), big.Row(y).begin())) << y;
}

// Highly compressible valid files are read, not refused as larger than they can hold.
TEST(PngRead, BlankPagesOfAnySizeLoad) {
  struct Case {
    const char* what;
    int w, h;
    bool interlaced;
  } cases[] = {{"gray A4 at 300 dpi", 2480, 3508, false}, {"all-zero 3000 x 3000", 3000, 3000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPxBitmap blank;
    ASSERT_TRUE(blank.Allocate(c.w, c.h, px8g));
    std::memset(blank.Scanline(0), c.w == 2480 ? 0xF0 : 0, blank.SizeBytes());
    TImageIO io(&blank);
    io.Params.SamplesPerPixel = 1;
    io.Params.PNG_Compression = 9;
    io.Params.PNG_Interlaced = c.interlaced;
    const auto png = Save(io);
    ASSERT_LT(png.size(), 40000u);
    auto back = LoadBytes(png);
    ASSERT_FALSE(back->io.Aborting) << back->io.LastError;
    EXPECT_EQ(back->bitmap.Height(), c.h);
    // Read back in plain mode, gray arrives as 3 bytes per pixel, so 3 * (w - 1) is the last
    // pixel's first byte in the bottom row.
    EXPECT_EQ(back->bitmap.Scanline(c.h - 1)[3 * (c.w - 1)], c.w == 2480 ? 0xF0 : 0);
  }
}

TEST(PngRead, FieldsFromTheHeaderAndChunks) {
  struct Case {
    const char* file;
    int bits, samples;
    bool interlaced;
    int dpi;
  } cases[] = {
      {"basn2c16.png", 16, 3, false, 300}, {"basi0g04.png", 4, 1, true, 300},  {"basn4a08.png", 8, 2, false, 300},
      {"basn6a16.png", 16, 4, false, 300}, {"basn3p02.png", 2, 1, false, 300}, {"cdun2c08.png", 8, 3, false, 25},
      {"cdfn2c08.png", 8, 3, false, 300},  // pHYs without a unit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto l = Load(Suite(c.file));
    const auto& p = l->io.Params;
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.SamplesPerPixel, c.samples);
    EXPECT_EQ(p.PNG_Interlaced, c.interlaced);
    EXPECT_EQ(p.DpiX, c.dpi);
    EXPECT_EQ(p.Width, p.OriginalWidth);
    EXPECT_EQ(p.Height, 32);
  }
  // bKGD in the file's own depth: 8-bit white, 16-bit yellow, palette entry.
  EXPECT_EQ(Load(Suite("bgwn6a08.png"))->io.Params.PNG_Background, RGBColor(255, 255, 255));
  EXPECT_EQ(Load(Suite("bgyn6a16.png"))->io.Params.PNG_Background, RGBColor(255, 255, 0));
  EXPECT_EQ(Load(Suite("bggn4a16.png"))->io.Params.PNG_Background, RGBColor(171, 171, 171));

  auto text = Load(Suite("ct1n0g04.png"));
  // Keywords and texts are parallel lists. The compressed-text file ctzn0g04 must yield as many
  // keywords as the plain-text ct1n0g04.
  ASSERT_EQ(text->io.Params.PNG_Keywords.size(), text->io.Params.PNG_Texts.size());
  ASSERT_FALSE(text->io.Params.PNG_Keywords.empty());
  EXPECT_EQ(text->io.Params.PNG_Keywords[0], "Title");
  EXPECT_EQ(Load(Suite("ctzn0g04.png"))->io.Params.PNG_Keywords.size(), text->io.Params.PNG_Keywords.size());

  auto palette = Load(Suite("basn3p04.png"));
  EXPECT_EQ(palette->io.Params.ColorMapCount, static_cast<int>(palette->io.Params.ColorMap.size()));
  EXPECT_GT(palette->io.Params.ColorMapCount, 0);

  // Transparency: palette tRNS and gray tRNS become alpha planes.
  for (const char* f : {"tbbn3p08.png", "tbbn0g04.png", "tm3n3p02.png"}) {
    auto l = Load(Suite(f));
    ASSERT_TRUE(l->bitmap.HasAlpha()) << f;
    EXPECT_FALSE(l->bitmap.AlphaIsFullyOpaque()) << f;
  }

  TPxBitmap untouched = MakePattern(3, 3);
  TImageIO info(&untouched);
  // Reading only the info fills Params but leaves the 3x3 bitmap as it was.
  info.ReadInfoFromFile(Suite("basi6a16.png"));
  EXPECT_FALSE(info.Aborting);
  EXPECT_EQ(info.Params.BitsPerSample, 16);
  EXPECT_TRUE(info.Params.PNG_Interlaced);
  EXPECT_EQ(untouched.Width(), 3);
}

TEST(PngRead, NativeDelivery) {
  struct Case {
    const char* file;
    TPxPixelFormat native, plain;
  } cases[] = {
      {"basn0g08.png", px8g, px24RGB}, {"basn0g16.png", px16g, px24RGB}, {"basn3p08.png", px8p, px24RGB},
      {"basn0g01.png", px1g, px1g},    {"basn3p04.png", px24RGB, px24RGB}, {"basn2c16.png", px24RGB, px24RGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto native = Load(Suite(c.file), true);
    auto plain = Load(Suite(c.file));
    EXPECT_EQ(native->bitmap.PixelFormat(), c.native);
    EXPECT_EQ(plain->bitmap.PixelFormat(), c.plain);
    EXPECT_EQ(MaxDifference(ToRgba(native->bitmap), ToRgba(plain->bitmap)), 0);
  }
  // 16-bit gray keeps its low bytes in native mode.
  auto g16 = Load(Suite("basn0g16.png"), true);
  bool lowBytes = false;
  for (int y = 0; y < g16->bitmap.Height(); ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(g16->bitmap.Scanline(y));
    // If the reader replicated each high byte into the low byte, every sample would have equal
    // halves and lowBytes would stay false.
    for (int x = 0; x < g16->bitmap.Width(); ++x) lowBytes |= (row[x] & 0xFF) != (row[x] >> 8);
  }
  EXPECT_TRUE(lowBytes);
}

// The layout follows SamplesPerPixel, BitsPerSample and the alpha plane; the pixels come
// back unchanged through our reader and Pillow's.
TEST(PngWrite, LayoutsRoundTrip) {
  // Makes pixels (0,0) and (1,1) fully transparent in a copy of the bitmap.
  auto withTransparency = [](TPxBitmap b) {
    TPxBitmap& a = b.EnsureAlpha();
    a.Scanline(0)[0] = 0;
    a.Scanline(1)[1] = 0;
    return b;
  };
  // x / 5 over 30 columns gives 6 values and y / 5 over 20 rows gives 4, so the image has exactly
  // 24 colours, few enough for a palette.
  auto fewColors = [] {
    TPxBitmap b = MakePattern(30, 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        uint8_t* p = b.Scanline(y) + 3 * x;
        p[0] = static_cast<uint8_t>((x / 5) * 40);
        p[1] = static_cast<uint8_t>((y / 5) * 60);
        p[2] = 99;
      }
    return b;
  };
  struct Case {
    const char* name;
    TPxBitmap bitmap;
    int samples, bits;
    int depth, colorType;  // expected IHDR
    // Expected IHDR values: colour type 2 is RGB, 6 RGBA, 3 palette and 0 gray. Fully opaque alpha
    // is dropped to type 2, and 16-bit palette or 5-bit requests are written at depth 8.
    bool exact;            // pixels come back unchanged
  } cases[] = {
      {"rgb", MakePattern(30, 20), 3, 8, 8, 2, true},
      {"rgba", withTransparency(MakePattern(30, 20)), 3, 8, 8, 6, true},
      {"opaque alpha", [] { TPxBitmap b = MakePattern(30, 20); b.EnsureAlpha(); return b; }(), 3, 8, 8, 2, true},
      {"palette", fewColors(), 1, 8, 8, 3, true},
      {"palette from px8p", [&] { TPxBitmap b = fewColors(); ConvertPixelFormatInPlace(b, px8p); return b; }(), 1, 8, 8, 3, true},
      {"palette 16 bits", fewColors(), 1, 16, 8, 3, true},
      {"gray", MakePattern(30, 20, px8g), 1, 8, 8, 0, true},
      {"gray from rgb", [] { TPxBitmap b = MakePattern(30, 20, px8g); ConvertPixelFormatInPlace(b, px24RGB); return b; }(), 1, 8, 8, 0, true},
      {"gray 16", MakePattern(30, 20, px16g), 1, 16, 16, 0, true},
      {"gray 8 from px16g", MakePattern(30, 20, px16g), 1, 8, 8, 0, true},
      {"bilevel", MakePattern(30, 20, px1g), 1, 1, 1, 0, true},
      {"bilevel from rgb", [] { TPxBitmap b = MakePattern(30, 20, px1g); ConvertPixelFormatInPlace(b, px24RGB); return b; }(), 1, 1, 1, 0, true},
      {"bilevel with rgb samples", MakePattern(30, 20, px1g), 3, 1, 1, 0, true},
      {"px1g as rgb", MakePattern(30, 20, px1g), 3, 8, 8, 2, true},
      {"gray bitmap as rgb", MakePattern(30, 20, px8g), 3, 8, 8, 2, true},
      {"odd bits", MakePattern(30, 20, px8g), 1, 5, 8, 0, true},
      {"palette with transparency", withTransparency(fewColors()), 1, 8, 8, 3, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io(&c.bitmap);
    io.Params.SamplesPerPixel = c.samples;
    io.Params.BitsPerSample = c.bits;
    const auto png = Save(io);
    ASSERT_FALSE(io.Aborting) << io.LastError;
    const Header h = ReadHeader(png);
    EXPECT_EQ(h.depth, c.depth);
    EXPECT_EQ(h.colorType, c.colorType);
    auto back = LoadBytes(png);
    ASSERT_FALSE(back->io.Aborting) << back->io.LastError;
    const RgbaImage expected = ToRgba(c.bitmap);
    if (c.exact) {
      EXPECT_EQ(MaxDifference(ToRgba(back->bitmap), expected, true), 0);
    } else {
      // Palette transparency: transparent pixels stay transparent, the others keep their colour.
      const RgbaImage got = ToRgba(back->bitmap);
      // RGBA bytes: index 3 is pixel (0,0)'s alpha, and 4 * (30 + 1) + 3 is pixel (1,1)'s. Pixel
      // (5,0) must stay opaque with its RGB unchanged.
      EXPECT_EQ(got.pixels[3], 0);
      EXPECT_EQ(got.pixels[4 * (30 + 1) + 3], 0);
      EXPECT_EQ(got.pixels[4 * 5 + 3], 255);
      EXPECT_EQ(std::memcmp(&got.pixels[4 * 5], &expected.pixels[4 * 5], 3), 0);
    }
    TempDir dir;
    WriteFile(dir.file("x.png"), png);
    const RgbaImage pillow = PillowDecode(dir.file("x.png"));
    // Skipped when Pillow is unavailable (empty result) or for depth-16 files.
    if (!pillow.empty() && c.depth != 16) {
      EXPECT_EQ(MaxDifference(pillow, ToRgba(back->bitmap), true), 0);
    }
  }
  // 16-bit gray keeps every bit.
  TPxBitmap g16 = MakePattern(30, 20, px16g);
  // 0x1234 has different high and low bytes, so reading it back natively proves all 16 bits were
  // written.
  reinterpret_cast<uint16_t*>(g16.Scanline(0))[0] = 0x1234;
  TImageIO io(&g16);
  io.Params.SamplesPerPixel = 1;
  io.Params.BitsPerSample = 16;
  auto back = LoadBytes(Save(io), true);
  ASSERT_EQ(back->bitmap.PixelFormat(), px16g);
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(back->bitmap.Scanline(0))[0], 0x1234);
}

TEST(PngWrite, OptionsAndChunks) {
  const TPxBitmap source = MakePattern(64, 48);
  std::vector<size_t> sizes;
  for (int level : {0, 5, 9}) {
    TPxBitmap b = source;
    TImageIO io(&b);
    io.Params.PNG_Compression = level;
    sizes.push_back(Save(io).size());
  }
  // Stored blocks add framing and a filter byte per row, so level 0 exceeds the raw 64 * 48 * 3 =
  // 9216 bytes.
  EXPECT_GT(sizes[0], static_cast<size_t>(64 * 48 * 3));  // stored blocks
  EXPECT_GE(sizes[1], sizes[2]);
  EXPECT_LT(sizes[2], sizes[0]);

  // Filter values 0, 1, 2 and 7, each with and without interlacing. Pixels, resolution, background
  // and text must survive every combination, and ImageMagick must decode the same pixels.
  for (int filter : {0, 1, 2, 7}) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::to_string(filter) + (interlaced ? " interlaced" : ""));
      TPxBitmap b = source;
      TImageIO io(&b);
      io.Params.PNG_Filter = filter;
      io.Params.PNG_Interlaced = interlaced;
      io.Params.DpiX = 300;
      io.Params.DpiY = 72;
      io.Params.PNG_Background = RGBColor(10, 20, 30);
      io.Params.PNG_Keywords = {"Title", "Author"};
      io.Params.PNG_Texts = {"first", "second"};
      const auto png = Save(io);
      EXPECT_EQ(ReadHeader(png).interlace, interlaced ? 1 : 0);
      EXPECT_TRUE(HasChunk(png, "bKGD"));
      auto back = LoadBytes(png);
      ASSERT_FALSE(back->io.Aborting);
      EXPECT_EQ(MaxDifference(ToRgba(back->bitmap), ToRgba(source)), 0);
      const auto& p = back->io.Params;
      EXPECT_EQ(p.PNG_Interlaced, interlaced);
      EXPECT_EQ(p.DpiX, 300);
      EXPECT_EQ(p.DpiY, 72);
      EXPECT_EQ(p.PNG_Background, RGBColor(10, 20, 30));
      EXPECT_EQ(p.PNG_Keywords, (std::vector<std::string>{"Title", "Author"}));
      EXPECT_EQ(p.PNG_Texts, (std::vector<std::string>{"first", "second"}));
      TempDir dir;
      WriteFile(dir.file("x.png"), png);
      EXPECT_EQ(MaxDifference(ImageMagickDecode(dir.file("x.png")), ToRgba(source)), 0);
    }
  }
}

TEST(PngWrite, FailuresAreReported) {
  TPxBitmap b = MakePattern(200, 200);
  TImageIO io(&b);
  // Level 0 makes the output far larger than the failing stream's limit of 200, and the stream's
  // error text must reach LastError.
  io.Params.PNG_Compression = 0;
  FailingStream out(200);
  io.SaveToStream(out, ioPNG);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastError.find("disk full"), std::string::npos);

  TPxBitmap empty;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  TPxMemoryStream mem;
  // An unallocated bitmap must raise the aborting flag through the progress object and write no
  // bytes.
  WritePngStream(mem, empty, params, progress);
  EXPECT_TRUE(aborting);
  EXPECT_EQ(mem.Size(), 0);
}

TEST(PngDetect, Signature) {
  const auto png = ReadFile(Suite("basn0g01.png"));
  TPxMemoryStream s = TPxMemoryStream::View(png);
  EXPECT_TRUE(IsPngStream(s));
  // Detection must leave the stream at its starting position.
  EXPECT_EQ(s.Position(), 0);
  // 'X' in place of 'G' breaks the signature.
  const std::vector<uint8_t> other = {0x89, 'P', 'N', 'X', 0, 0, 0, 0};
  TPxMemoryStream o = TPxMemoryStream::View(other);
  EXPECT_FALSE(IsPngStream(o));
}
