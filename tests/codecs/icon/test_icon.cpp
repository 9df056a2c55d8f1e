// Icon and cursor codec: the shared suite against ImageMagick, directory lists, entry
// selection, masks and backgrounds, cursors, PNG-coded images, the writer's sizes and
// depths, and damaged files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "codecs/bmp/bmp.h"
#include "codecs/icon/icon.h"
#include "codecs/io/byte_reader.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"
#ifdef PX_HAVE_PNG_CODEC
#include "codecs/png/png.h"
#endif

using namespace px;
namespace fs = std::filesystem;

namespace {

// A static object, so the icon codec is registered before any test runs, along with the PNG codec
// when the build has one.
struct Registered {
  Registered() {
    RegisterIconCodec();
#ifdef PX_HAVE_PNG_CODEC
    RegisterPngCodec();
#endif
  }
} registered;

// Test files are named relative to the ico folder of the test data.
std::string Ico(const std::string& name) { return test::TestData("ico/" + name).string(); }

bool HaveMagick() { return test::HaveTool("/usr/bin/convert"); }

// Image `index` of a file as ImageMagick decodes it, with alpha.
test::RgbaImage Magick(const std::string& path, int index = 0) {
  // The [n] suffix makes ImageMagick pick image n of the file. Path and suffix are quoted as one
  // shell word, and the image comes back as 8-bit PAM on stdout with stderr discarded.
  return test::ParseNetpbm(test::RunCommand("/usr/bin/convert " + test::ShellQuote(path + "[" + std::to_string(index) + "]") +
                                            " -depth 8 pam:- 2>/dev/null"));
}

// Largest difference of alpha, and of colour where either side is not fully transparent
// (what a transparent pixel's colour is, is each decoder's own business).
int VisibleDifference(const test::RgbaImage& a, const test::RgbaImage& b) {
  // A result of -1 can never equal the 0 the tests expect, so a size mismatch or an empty
  // reference always fails.
  if (a.width != b.width || a.height != b.height || a.empty()) return -1;
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 4) {
    // Example: a=(10,20,30,0) and b=(99,0,0,0) are both hidden, so only alpha is compared and the
    // result is 0. If b's alpha were 1, the colours would count too and the result would be 89.
    const bool hidden = a.pixels[i + 3] == 0 && b.pixels[i + 3] == 0;
    for (size_t c = hidden ? 3 : 0; c < 4; ++c) worst = std::max(worst, std::abs(a.pixels[i + c] - b.pixels[i + c]));
  }
  return worst;
}

// Both the icon index and the cursor index are set, so one helper serves ioICO and ioCUR. The
// TImageIO is returned so callers can inspect Aborting, LastError and the parsed Params.
std::unique_ptr<TImageIO> Load(const std::vector<uint8_t>& bytes, TPxBitmap& bitmap, int fileType = ioICO,
                               int index = 0) {
  auto io = std::make_unique<TImageIO>(&bitmap);
  io->Params.ICO_ImageIndex = io->Params.CUR_ImageIndex = index;
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io->LoadStreamAs(s, fileType);
  return io;
}

// EXPECT_FALSE does not stop the test, so a failed save is reported but its bytes are still
// returned.
std::vector<uint8_t> Save(TPxBitmap& bitmap, const TIOParamsVals& params) {
  TImageIO io(&bitmap);
  io.Params = params;
  TPxMemoryStream out;
  io.SaveToStream(out, ioICO);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  return {out.Bytes().begin(), out.Bytes().end()};
}

// A pattern with a transparent corner and a half-transparent stripe.
TPxBitmap PatternWithAlpha(int w, int h) {
  // For 16×16 this gives alpha 0 where x and y are both below 4, and alpha 128 across row 8. Row
  // h/2 lies outside that corner whenever h/2 is at least h/4.
  TPxBitmap b = test::MakePattern(w, h);
  TPxBitmap& a = b.EnsureAlpha();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x < w / 4 && y < h / 4) a.Scanline(y)[x] = 0;
      if (y == h / 2) a.Scanline(y)[x] = 128;
    }
  return b;
}

bool PngReadable() {
  // PNG-coded icon entries need a PNG reader. Tests use this check to decide whether such entries
  // should load or abort.
  const TPxFileFormatInfo* png = FormatRegistry().Find(ioPNG);
  return png && FormatRegistry().CanRead(*png);
}

}  // namespace

TEST(IconSuite, BmpCodedImagesDecodeLikeImageMagick) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  // The list includes truncated files, files with conflicting masks and files with wrong length
  // fields. Each must load without aborting and match ImageMagick's image 0 wherever a pixel is
  // visible.
  const char* files[] = {
      "image-rs/bad-smile-incorrect-image-length.ico", "image-rs/bmp-24bpp-mask.ico",
      "image-rs/bmp-32bpp-alpha.ico",                  "image-rs/bmp-32bpp-conflicting-and-mask.ico",
      "image-rs/smile.ico",
      "image-rs/truncated_mask_32bpp.ico",             "image-rs/two-entry-order-test.ico",
      "pillow/black_and_white.ico",                    "pillow/decompression_bomb.ico",
      "pillow/hopper.ico",                             "pillow/hopper_256x256.ico",
      "pillow/hopper_mask.ico",                        "pillow/hopper_unexpected.ico",
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.LoadFromFile(Ico(name));
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.FileType, ioICO);
    EXPECT_EQ(VisibleDifference(test::ToRgba(bitmap), Magick(Ico(name))), 0);
  }
}

TEST(IconSuite, LongImageHeadersAreSkipped) {
  // A 124-byte header with a colour profile: ImageMagick reads the colours from byte 40 of
  // the header on; Pillow, like us, after the header. (Its AND mask overlaps the profile.)
  const std::string path = Ico("image-rs/bmp_v5_with_icc.ico");
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.LoadFromFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError;
  EXPECT_EQ(test::MaxDifference(test::ToRgba(bitmap), test::PillowDecode(path)), 0);
}

TEST(IconSuite, EveryImageOfAFileIsSelectable) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  // Every image index of each file is loaded in turn and matched with ImageMagick's image of the
  // same index.
  for (const char* name : {"image-rs/multiple_entries_with_different_bit_depth.ico", "pillow/python.ico"}) {
    const int count = CountImagesInFile(Ico(name));
    EXPECT_GE(count, 3);
    for (int k = 0; k < count; ++k) {
      SCOPED_TRACE(std::string(name) + " image " + std::to_string(k));
      TPxBitmap bitmap;
      TImageIO io(&bitmap);
      io.Params.ICO_ImageIndex = k;
      io.LoadFromFile(Ico(name));
      ASSERT_FALSE(io.Aborting) << io.LastError;
      EXPECT_EQ(VisibleDifference(test::ToRgba(bitmap), Magick(Ico(name), k)), 0);
    }
  }
}

TEST(IconRead, DirectoryListsAndFields) {
  struct Case {
    const char* file;
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> depths;
    // width, bps and spp describe image 0, the image read by default.
    int width, bps, spp;
  };
  const Case cases[] = {
      {"image-rs/multiple_entries_with_different_bit_depth.ico",
       {{32, 32}, {16, 16}, {48, 48}, {32, 32}, {16, 16}, {48, 48}, {32, 32}, {24, 24}, {16, 16}},
       {4, 4, 8, 8, 8, 32, 32, 32, 32},
       32, 4, 1},
      // Bit count 0: from the colour count.
      {"image-rs/smile.ico", {{32, 32}, {16, 16}}, {4, 4}, 32, 4, 1},
      // A 256-pixel image has no size in the directory and leaves its position empty.
      {"pillow/pillow.ico", {{0, 0}, {48, 48}, {32, 32}, {24, 24}, {16, 16}}, {0, 32, 32, 32, 32}, 256, 8, 4},
      {"pillow/hopper_256x256.ico", {{0, 0}}, {0}, 256, 8, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TPxBitmap b;
    TImageIO io(&b);
    io.ReadInfoFromFileAs(Ico(c.file), ioICO);
    // Image 0 of pillow.ico is PNG-coded, so without a PNG reader the header read aborts. The
    // directory lists checked below are still expected to be filled.
    if (std::string(c.file) == "pillow/pillow.ico" && !PngReadable()) {
      EXPECT_TRUE(io.Aborting);  // image 0 is PNG-coded
    } else {
      ASSERT_FALSE(io.Aborting) << io.LastError;
      EXPECT_EQ(io.Params.Width, c.width);
      EXPECT_EQ(io.Params.BitsPerSample, c.bps);
      EXPECT_EQ(io.Params.SamplesPerPixel, c.spp);
    }
    // All 16 list positions are checked, and positions past the file's entries must read {0,0}.
    // Depths are compared only where a size is listed, so a 256-pixel entry's depth is not
    // checked.
    for (size_t i = 0; i < 16; ++i) {
      const auto size = i < c.sizes.size() ? c.sizes[i] : std::pair{0, 0};
      EXPECT_EQ(io.Params.ICO_SizeList[i], size) << "position " << i;
      if (i < c.depths.size() && size.first) {
        EXPECT_EQ(io.Params.ICO_DepthList[i], c.depths[i]) << "position " << i;
      }
    }
  }
}

TEST(IconRead, EntriesWithoutBitCountOrColourCountAreListedAs24Bits) {
  TPxBitmap source = test::MakePattern(16, 16);
  TIOParamsVals params;
  params.ICO_SizeList[0] = {16, 16};
  params.ICO_DepthList[0] = 8;
  // An 8-bit palette icon. Once its colour count is cleared, its directory entry carries no depth
  // at all.
  auto bytes = Save(source, params);
  bytes[6 + 2] = 0;  // colour count; the bit count is already 0 for palette images
  TPxBitmap b;
  auto io = Load(bytes, b);
  ASSERT_FALSE(io->Aborting) << io->LastError;
  EXPECT_EQ(io->Params.ICO_DepthList[0], 24);
  EXPECT_EQ(io->Params.BitsPerSample, 8);  // the image header still says 8 bits
}

TEST(IconRead, TransparentPixelsTakeTheBackground) {
  // 4-bit image 0 of this file has transparent pixels.
  const std::string path = Ico("image-rs/multiple_entries_with_different_bit_depth.ico");
  // The third background is not grey, so a fixed or channel-swapped fill colour would fail.
  for (TRGB background : {RGBColor(0, 0, 0), RGBColor(255, 255, 255), RGBColor(0, 128, 255)}) {
    TPxBitmap b;
    TImageIO io(&b);
    io.Params.ICO_Background = background;
    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting);
    ASSERT_TRUE(b.HasAlpha());
    int transparent = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        if (b.Alpha()->Scanline(y)[x] == 0) {
          ++transparent;
          const uint8_t* p = b.Scanline(y) + 3 * x;
          // The bitmap is read as 3 bytes per pixel. Every fully transparent pixel must hold the
          // chosen background exactly.
          EXPECT_EQ((TRGB{p[0], p[1], p[2]}), background);
        }
    // This fails the test if the image had no transparent pixels to check.
    EXPECT_GT(transparent, 0);
  }
  // 1 bit: the colour bit of a transparent pixel is inverted on a white background only.
  TPxBitmap onWhite, onBlack;
  // The same file is loaded once over white and once over black, and both loads must stay 1-bit
  // grey with an alpha plane.
  for (TPxBitmap* b : {&onWhite, &onBlack}) {
    TImageIO io(b);
    io.Params.ICO_Background = b == &onWhite ? RGBColor(255, 255, 255) : RGBColor(0, 0, 0);
    io.LoadFromFile(Ico("pillow/hopper_mask.ico"));
    ASSERT_FALSE(io.Aborting);
    ASSERT_EQ(b->PixelFormat(), px1g);
    ASSERT_TRUE(b->HasAlpha());
  }
  int hidden = 0;
  for (int y = 0; y < onWhite.Height(); ++y)
    for (int x = 0; x < onWhite.Width(); ++x) {
      const bool transparent = onWhite.Alpha()->Scanline(y)[x] == 0;
      hidden += transparent;
      // The two loads' bits differ exactly where a pixel is transparent. Opaque pixels therefore
      // never depend on the background.
      EXPECT_EQ(onWhite.GetBit(x, y) != onBlack.GetBit(x, y), transparent) << x << "," << y;
    }
  EXPECT_GT(hidden, 0);
}

TEST(IconRead, AlphaFromTheAndMaskWhenAlphaBytesAreZero) {
  TPxBitmap source = PatternWithAlpha(16, 16);
  TIOParamsVals params;
  params.ICO_SizeList[0] = {16, 16};
  params.ICO_DepthList[0] = 32;
  auto bytes = Save(source, params);
  TPxBitmap withAlpha;
  Load(bytes, withAlpha);
  ASSERT_TRUE(withAlpha.HasAlpha());
  // Row 8 is the half-transparent stripe, so 128 shows that the alpha bytes are used when they are
  // present.
  EXPECT_EQ(withAlpha.Alpha()->Scanline(8)[0], 128);

  // Zero every alpha byte: the AND mask (1 where alpha was not 255) decides instead.
  const size_t pixels = LoadU32LE(&bytes[18]) + 40;
  for (size_t i = 0; i < 16 * 16; ++i) bytes[pixels + 4 * i + 3] = 0;
  TPxBitmap fromMask;
  auto io = Load(bytes, fromMask);
  ASSERT_FALSE(io->Aborting);
  ASSERT_TRUE(fromMask.HasAlpha());
  // The corner pixel (0,0) and the stripe pixel (0,8) had alpha below 255, so the mask brings them
  // back as 0, losing the stripe's 128. Pixel (15,15) was opaque and comes back 255.
  EXPECT_EQ(fromMask.Alpha()->Scanline(0)[0], 0);
  EXPECT_EQ(fromMask.Alpha()->Scanline(8)[0], 0);
  EXPECT_EQ(fromMask.Alpha()->Scanline(15)[15], 255);
}

TEST(IconRead, ABitmapFileNamedIcoLoadsAsABitmap) {
  // A plain BMP stream saved under a .ico name and loaded as ioICO must still give back exact
  // pixels and count as one image.
  TPxBitmap source = test::MakePattern(9, 7);
  TPxMemoryStream bmp;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  // WriteBmpStream takes a progress object, and its abort flag stays false throughout.
  TPxProgress progress(nullptr, &aborting);
  WriteBmpStream(bmp, source, params, false, progress);
  test::TempDir dir;
  test::WriteFile(dir.file("really.ico"), {bmp.Bytes().begin(), bmp.Bytes().end()});
  TPxBitmap b;
  TImageIO io(&b);
  io.LoadFileAs(dir.file("really.ico"), ioICO);
  ASSERT_FALSE(io.Aborting) << io.LastError;
  EXPECT_EQ(test::MaxDifference(test::ToRgba(source), test::ToRgba(b)), 0);
  EXPECT_EQ(CountImagesInFile(dir.file("really.ico")), 1);
}

TEST(IconRead, ImagesThatAreNotThereAbort) {
  struct Case {
    const char* file;
    int fileType, index;
  };
  // Each case asks for an image the file does not hold, either past the end or a negative index.
  // The error text must say so.
  const Case cases[] = {
      {"image-rs/smile.ico", ioICO, 2},
      {"image-rs/smile.ico", ioICO, -1},
      {"pillow/no_cursors.cur", ioCUR, 0},
      {"pillow/mask_1.cur", ioCUR, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.index));
    TPxBitmap b = test::MakePattern(3, 3);
    auto io = Load(test::ReadFile(Ico(c.file)), b, c.fileType, c.index);
    EXPECT_TRUE(io->Aborting);
    EXPECT_NE(io->LastError.find("not in the file"), std::string::npos) << io->LastError;
  }
}

TEST(IconRead, DamagedFilesAreHandledQuickly) {
  // Each damaged file must finish within one second, whether it loads or aborts. Any image that
  // does load is at most 256 wide.
  for (const char* name : {"image-rs/regression-crash-981fee302.ico", "image-rs/regression-oom-0d0085eb7f6.ico",
                           "image-rs/regression-oom-ff076e7064c.ico", "pillow/decompression_bomb.ico"}) {
    SCOPED_TRACE(name);
    TPxBitmap b;
    TImageIO io(&b);
    const auto t0 = std::chrono::steady_clock::now();
    io.LoadFileAs(Ico(name), ioICO);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    if (!io.Aborting) {
      EXPECT_LE(b.Width(), 256);
    }
  }
  // A header claiming a huge image in a tiny file.
  std::vector<uint8_t> bomb = test::ReadFile(Ico("pillow/black_and_white.ico"));
  bomb[6] = bomb[7] = 0;                     // directory: size from the header
  bomb[22 + 4] = bomb[22 + 5] = 0xFF;        // biWidth 65535
  bomb[22 + 8] = bomb[22 + 9] = 0xFE;        // biHeight 2 x 65535
  bomb[22 + 10] = 1;
  TPxBitmap b;
  auto io = Load(bomb, b);
  // The oversized header makes the load abort and leaves the bitmap empty rather than partly
  // filled.
  EXPECT_TRUE(io->Aborting);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(CursorRead, HotSpotAndAlwaysAnAlphaPlane) {
  // Our own icon, turned into a cursor with a hot spot at (5, 9).
  TPxBitmap source = test::MakePattern(32, 32);
  TIOParamsVals params;
  params.ICO_SizeList[0] = {32, 32};
  params.ICO_DepthList[0] = 8;
  auto bytes = Save(source, params);
  // Header byte 2 is the type field, and 2 marks a cursor. In a cursor entry, bytes 4 and 6 hold
  // the hot spot's x and y instead of planes and bit count.
  bytes[2] = 2;
  bytes[6 + 4] = 5;
  bytes[6 + 6] = 9;
  TPxBitmap b;
  auto io = Load(bytes, b, ioCUR);
  ASSERT_FALSE(io->Aborting) << io->LastError;
  EXPECT_EQ(io->Params.CUR_XHotSpot, 5);
  EXPECT_EQ(io->Params.CUR_YHotSpot, 9);
  // The palette image stays 8-bit single-sample. An alpha plane is still added, and it is fully
  // opaque because the source had no transparency.
  EXPECT_EQ(io->Params.BitsPerSample, 8);
  EXPECT_EQ(io->Params.SamplesPerPixel, 1);
  ASSERT_TRUE(b.HasAlpha());
  EXPECT_TRUE(b.AlphaIsFullyOpaque());

  // Only the comparisons with ImageMagick need it; the hot-spot checks above have already run.
  if (!HaveMagick()) return;
  for (const char* name : {"pillow/mask_1.cur", "pillow/mask_L.cur", "pillow/deerstalker.cur"}) {
    SCOPED_TRACE(name);
    TPxBitmap c;
    TImageIO cur(&c);
    cur.LoadFromFile(Ico(name));
    ASSERT_FALSE(cur.Aborting) << cur.LastError;
    EXPECT_EQ(cur.Params.FileType, ioCUR);
    EXPECT_TRUE(c.HasAlpha());
    EXPECT_EQ(VisibleDifference(test::ToRgba(c), Magick(Ico(name))), 0);
  }
}

TEST(IconRead, PngCodedImages) {
  // Without a PNG reader, a PNG-coded entry must abort with an error naming PNG, and the rest of
  // the test is skipped.
  if (!PngReadable()) {
    TPxBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(Ico("image-rs/png_rgb8.ico"));
    EXPECT_TRUE(io.Aborting);
    EXPECT_NE(io.LastError.find("PNG"), std::string::npos);
    GTEST_SKIP() << "no PNG reader in this build";
  }
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char* name : {"image-rs/png_rgb8.ico", "image-rs/png_l8.ico", "image-rs/png-32bpp-alpha.ico",
                           "image-rs/lenient-bpp.ico", "pillow/hopper_draw.ico", "pillow/pillow.ico"}) {
    SCOPED_TRACE(name);
    TPxBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(Ico(name));
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(VisibleDifference(test::ToRgba(b), Magick(Ico(name))), 0);
  }
}

TEST(IconWrite, SizesAndDepthsRoundTripAndImageMagickAgrees) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> sizes;
    std::vector<int> depths;
    int bps, spp;  // for depth 0
    bool alpha;
    std::vector<int> fileBits;  // bit count stored per image
  };
  // Depth 0 takes its depth from BitsPerSample × SamplesPerPixel, here 8 × 4 = 32. A requested
  // depth of 16 is written as 24.
  const Case cases[] = {
      {"16 x 16 4-bit and 32 x 32 8-bit", {{16, 16}, {32, 32}}, {4, 8}, 8, 3, false, {4, 8}},
      {"1 bit", {{32, 32}}, {1}, 8, 3, true, {1}},
      {"24 bits with a mask", {{48, 48}}, {24}, 8, 3, true, {24}},
      {"32 bits", {{24, 24}, {64, 64}}, {32, 32}, 8, 3, true, {32, 32}},
      {"256 x 256 (listed as size 0)", {{256, 256}}, {32}, 8, 3, true, {32}},
      {"depth 0 from the parameters", {{16, 16}, {20, 20}}, {0, 0}, 8, 4, true, {32, 32}},
      {"unusual depth gives 24", {{16, 16}}, {16}, 8, 3, false, {24}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 100×80 source matches none of the requested sizes, so each image must come back at its
    // entry's size.
    TPxBitmap source = c.alpha ? PatternWithAlpha(100, 80) : test::MakePattern(100, 80);
    TIOParamsVals params;
    // Both lists are cleared first, so only the case's own entries are written.
    params.ICO_SizeList.fill({0, 0});
    params.ICO_DepthList.fill(0);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      params.ICO_SizeList[i] = c.sizes[i];
      params.ICO_DepthList[i] = c.depths[i];
    }
    params.BitsPerSample = c.bps;
    params.SamplesPerPixel = c.spp;
    const auto bytes = Save(source, params);
    // The image count at header byte 4 must equal the number of requested sizes.
    ASSERT_EQ(LoadU16LE(&bytes[4]), c.sizes.size());
    test::WriteFile(dir.file("out.ico"), bytes);
    for (size_t k = 0; k < c.sizes.size(); ++k) {
      SCOPED_TRACE("image " + std::to_string(k));
      const uint8_t* e = &bytes[6 + 16 * k];
      const int bits = c.fileBits[k];
      // Examples: a 16-pixel 4-bit entry stores width 16, colour count 16 and bit count 0. An
      // 8-bit entry stores colour count min(256, 255) = 255. A 256-wide entry stores width 0.
      // Entries of 24 and 32 bits store colour count 0 and their bits at byte 6.
      EXPECT_EQ(e[0], c.sizes[k].first & 255);
      EXPECT_EQ(e[2], bits <= 8 ? std::min(1 << bits, 255) : 0);
      EXPECT_EQ(LoadU16LE(e + 6), bits <= 8 ? 0 : bits);
      TPxBitmap again;
      auto io = Load(bytes, again, ioICO, static_cast<int>(k));
      ASSERT_FALSE(io->Aborting) << io->LastError;
      EXPECT_EQ(again.Width(), c.sizes[k].first);
      EXPECT_EQ(again.Height(), c.sizes[k].second);
      // A 256-pixel image reads back at full size, but its list position stays {0,0} with depth 0.
      const bool listed = c.sizes[k].first < 256;
      EXPECT_EQ(io->Params.ICO_SizeList[k], (listed ? c.sizes[k] : std::pair{0, 0}));
      EXPECT_EQ(io->Params.ICO_DepthList[k], listed ? bits : 0);
      // Transparency survives at every depth, through the AND mask below 32 bits.
      EXPECT_EQ(again.HasAlpha(), c.alpha);
      if (HaveMagick()) {
        EXPECT_EQ(VisibleDifference(test::ToRgba(again), Magick(dir.file("out.ico"), static_cast<int>(k))), 0);
      }
    }
  }
}

TEST(IconWrite, PixelsSurviveAtFullDepth) {
  // At 32 bits, colours and alpha must round-trip exactly, including the 128 stripe that the
  // one-bit mask loses at lower depths.
  TPxBitmap source = PatternWithAlpha(32, 32);
  TIOParamsVals params;
  params.ICO_SizeList[0] = {32, 32};
  params.ICO_DepthList[0] = 32;
  TPxBitmap again;
  Load(Save(source, params), again);
  EXPECT_EQ(test::MaxDifference(test::ToRgba(source), test::ToRgba(again), true), 0);
}

TEST(IconWrite, NoSizesIsAFailure) {
  // With every size entry cleared there is no image to write, so the save must abort.
  TPxBitmap source = test::MakePattern(8, 8);
  TImageIO io(&source);
  io.Params.ICO_SizeList.fill({0, 0});
  TPxMemoryStream out;
  io.SaveToStream(out, ioICO);
  EXPECT_TRUE(io.Aborting);
}
