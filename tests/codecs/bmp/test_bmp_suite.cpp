// The BMP suite against an independent decoder, and the reader's edge cases.

#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/bmp/bmp.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "tests/support/test_support.h"

using namespace px;
namespace fs = std::filesystem;

namespace {

struct Registered {
  Registered() { RegisterBmpCodec(); }
} registered;

struct Loaded {
  TPxBitmap bitmap;
  bool aborted = false;
  TIOParamsVals params;
};

Loaded Load(const std::string& path, bool handleTransparency = false) {
  Loaded r;
  TImageIO io(&r.bitmap);
  io.Params.BMP_HandleTransparency = handleTransparency;
  io.LoadFromFile(path);
  r.aborted = io.Aborting;
  r.params = io.Params;
  return r;
}

Loaded LoadBytes(const std::vector<uint8_t>& bytes) {
  Loaded r;
  TImageIO io(&r.bitmap);
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(s, ioBMP);
  r.aborted = io.Aborting;
  r.params = io.Params;
  return r;
}

std::vector<std::string> SuiteFiles(const std::string& folder) {
  std::vector<std::string> files;
  const fs::path dir = test::TestData("bmpsuite/" + folder);
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// A minimal BMP with a 40-byte header, given bit count, palette and rows (bottom-up).
std::vector<uint8_t> MakeBmp(int w, int h, int bits, std::vector<uint8_t> palette, std::vector<uint8_t> pixels,
                             uint32_t compression = 0, uint32_t headerSize = 40, std::vector<uint8_t> afterHeader = {}) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  const uint32_t offset = 14 + headerSize + static_cast<uint32_t>(afterHeader.size() + palette.size());
  u16(0x4D42);
  u32(offset + static_cast<uint32_t>(pixels.size()));
  u32(0);
  u32(offset);
  u32(headerSize);
  u32(static_cast<uint32_t>(w));
  u32(static_cast<uint32_t>(h));
  u16(1);
  u16(static_cast<uint32_t>(bits));
  u32(compression);
  u32(static_cast<uint32_t>(pixels.size()));
  u32(2835);
  u32(2835);
  u32(static_cast<uint32_t>(palette.size() / 4));
  u32(0);
  b.resize(14 + headerSize, 0);
  b.insert(b.end(), afterHeader.begin(), afterHeader.end());
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

}  // namespace

TEST(BmpSuite, GoodFilesMatchAnIndependentDecoder) {
  const auto files = SuiteFiles("g");
  if (files.empty()) GTEST_SKIP() << "test data missing";
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    const Loaded ours = Load(f, true);
    EXPECT_FALSE(ours.aborted);
    const test::RgbaImage ref = test::ImageMagickDecode(f);
    ASSERT_FALSE(ref.empty());
    // 16-bit samples are widened without replicating low bits (31 reads as 248).
    const int allowed = fs::path(f).filename().string().starts_with("rgb16") ? 7 : 0;
    EXPECT_LE(test::MaxDifference(test::ToRgba(ours.bitmap), ref), allowed);
  }
}

TEST(BmpSuite, QuestionableFilesDecodeOrFailCleanly) {
  // Files whose meaning is clear enough to compare; the rest only must not crash.
  const std::set<std::string> comparable = {
      "pal1p1.bmp",        "pal2.bmp",        "pal2color.bmp",  "pal8offs.bmp",      "pal8os2-hs.bmp",
      "pal8os2-sz.bmp",    "pal8os2sp.bmp",   "pal8os2v2.bmp",  "pal8os2v2-16.bmp",  "pal8os2v2-40sz.bmp",
      "pal8os2v2-sz.bmp",  "pal8oversizepal.bmp", "rgb24largepal.bmp", "rgb24prof.bmp", "rgb32-xbgr.bmp",
      "rgb32h52.bmp",      "rgba32h56.bmp",   "rgba32-1.bmp",   "rgba32-2.bmp",      "rgb32-111110.bmp",
      "rgb16-231.bmp",     "rgba16-4444.bmp", "rgba16-5551.bmp"};
  const auto files = SuiteFiles("q");
  if (files.empty()) GTEST_SKIP() << "test data missing";
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    const Loaded ours = Load(f, true);
    if (!comparable.count(fs::path(f).filename().string())) continue;
    EXPECT_FALSE(ours.aborted);
    const test::RgbaImage ref = test::PillowDecode(f).empty() ? test::ImageMagickDecode(f) : test::PillowDecode(f);
    if (ref.empty()) continue;
    // Narrow bit fields are not replicated into the low bits; allow for that.
    EXPECT_LE(test::MaxDifference(test::ToRgba(ours.bitmap), ref), 64);
  }
}

TEST(BmpSuite, BadFilesNeverCrashAndBrokenOnesAbort) {
  // The others (a wrong image size, an odd header size, an absurd palette count,
  // odd densities, bad indices) are read leniently.
  const std::set<std::string> mustAbort = {"badbitcount.bmp", "badwidth.bmp", "reallybig.bmp", "shortfile.bmp"};
  const auto files = SuiteFiles("b");
  if (files.empty()) GTEST_SKIP() << "test data missing";
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    const Loaded ours = Load(f, true);
    if (mustAbort.count(fs::path(f).filename().string())) EXPECT_TRUE(ours.aborted);
  }
  for (const auto& f : SuiteFiles("x")) Load(f, true);
}

TEST(BmpReader, EdgeCases) {
  // Top-down 24-bit: first stored row at the top.
  {
    std::vector<uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 0};  // 1x2, padded rows
    auto top = LoadBytes(MakeBmp(1, -2, 24, {}, rows));
    auto bottom = LoadBytes(MakeBmp(1, 2, 24, {}, rows));
    ASSERT_FALSE(top.aborted);
    EXPECT_EQ(top.bitmap.Scanline(0)[0], 1);
    EXPECT_EQ(bottom.bitmap.Scanline(0)[0], 4);
  }
  // 32-bit whose fourth bytes are all zero: no alpha. Top-down with alpha keeps it aligned.
  {
    auto noAlpha = LoadBytes(MakeBmp(1, 2, 32, {}, {1, 2, 3, 0, 4, 5, 6, 0}));
    EXPECT_FALSE(noAlpha.bitmap.HasAlpha());
    Loaded withAlpha;
    {
      TImageIO io(&withAlpha.bitmap);
      io.Params.BMP_HandleTransparency = true;
      auto bytes = MakeBmp(1, -2, 32, {}, {1, 2, 3, 10, 4, 5, 6, 20});
      TPxMemoryStream s = TPxMemoryStream::View(bytes);
      io.LoadStreamAs(s, ioBMP);
    }
    ASSERT_TRUE(withAlpha.bitmap.HasAlpha());
    EXPECT_EQ(withAlpha.bitmap.Alpha()->Scanline(0)[0], 10);
    EXPECT_EQ(withAlpha.bitmap.Scanline(0)[0], 1);
    EXPECT_EQ(withAlpha.bitmap.Alpha()->Scanline(1)[0], 20);
  }
  // 1 bit: (white, black) palette is inverted into px1g; (black, white) is kept.
  {
    const std::vector<uint8_t> whiteBlack = {255, 255, 255, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> blackWhite = {0, 0, 0, 0, 255, 255, 255, 0};
    const std::vector<uint8_t> row = {0x80, 0, 0, 0};
    auto wb = LoadBytes(MakeBmp(2, 1, 1, whiteBlack, row));
    auto bw = LoadBytes(MakeBmp(2, 1, 1, blackWhite, row));
    ASSERT_EQ(wb.bitmap.PixelFormat(), px1g);
    EXPECT_FALSE(wb.bitmap.GetBit(0, 0));
    EXPECT_TRUE(wb.bitmap.GetBit(1, 0));
    EXPECT_TRUE(bw.bitmap.GetBit(0, 0));
    EXPECT_FALSE(bw.bitmap.GetBit(1, 0));
    // Any other two colours are shown as they are.
    auto redBlue = LoadBytes(MakeBmp(2, 1, 1, {0, 0, 255, 0, 255, 0, 0, 0}, row));
    ASSERT_EQ(redBlue.bitmap.PixelFormat(), px24RGB);
    EXPECT_EQ(redBlue.bitmap.Scanline(0)[0], 255);  // pixel 0 = entry 1 = blue
    EXPECT_EQ(redBlue.bitmap.Scanline(0)[5], 255);  // pixel 1 = entry 0 = red
  }
  // 16-bit 5-6-5 bit fields: 0xFFFF reads as (248, 252, 248).
  {
    const std::vector<uint8_t> masks = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    auto b = LoadBytes(MakeBmp(1, 1, 16, {}, {0xFF, 0xFF, 0, 0}, 3, 40, masks));
    ASSERT_FALSE(b.aborted);
    EXPECT_EQ(b.bitmap.Scanline(0)[2], 248);
    EXPECT_EQ(b.bitmap.Scanline(0)[1], 252);
    EXPECT_EQ(b.bitmap.Scanline(0)[0], 248);
  }
  // 108- and 124-byte headers: version 0, colour table right after the header.
  for (uint32_t size : {108u, 124u}) {
    auto b = LoadBytes(MakeBmp(1, 1, 8, {0, 0, 0, 0, 10, 20, 30, 0}, {1, 0, 0, 0}, 0, size));
    EXPECT_EQ(b.params.BMP_Version, 0);
    EXPECT_EQ(b.bitmap.Scanline(0)[0], 10);
    EXPECT_EQ(b.bitmap.Scanline(0)[2], 30);
  }
  // 0 pixels per metre reads as the default resolution; parameters only leave pixels alone.
  {
    auto bytes = MakeBmp(1, 1, 24, {}, {1, 2, 3, 0});
    std::fill(bytes.begin() + 38, bytes.begin() + 46, 0);
    auto b = LoadBytes(bytes);
    EXPECT_EQ(b.params.DpiX, 300);
    EXPECT_EQ(b.params.DpiY, 300);
  }
  // Not "BM": nothing decoded.
  {
    auto bytes = MakeBmp(1, 1, 24, {}, {1, 2, 3, 0});
    bytes[0] = 'X';
    EXPECT_TRUE(LoadBytes(bytes).aborted);
  }
}
