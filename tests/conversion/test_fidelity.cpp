// Conversions keep what was read. Every readable file of the PNG, BMP, GIF and TIFF suites,
// and fixtures made here by an independent tool, is converted to PNG, TIFF and TGA as the
// converter does it, then read back by Pillow and by us: pixels and alpha must be those
// we read from the source (colour under full transparency does not count).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "conversion/conversion_metadata.h"
#include "conversion/conversion_worker.h"
#include "tests/conversion/conversion_test_util.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::conversion;
using namespace px::test;
namespace fs = std::filesystem;

namespace {

struct Registered {
  Registered() { RegisterBuiltinCodecs(); }
} registered;

bool HavePillow() {
  int status = 1;
  RunCommand("/usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null", &status);
  return status == 0;
}

// Files the suites mark as deliberately broken.
bool Malformed(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::string path = p.generic_string();
  for (const char* prefix : {"crash", "regression-", "oom", "ossfuzz", "timeout"})
    if (name.starts_with(prefix)) return true;
  return path.find("/pngsuite/x") != std::string::npos || path.find("image-tiff-fuzz") != std::string::npos ||
         path.find("/reference/") != std::string::npos;
}

std::vector<fs::path> SuiteFiles() {
  const std::pair<const char*, std::vector<std::string>> suites[] = {
      {"pngsuite", {".png"}}, {"bmpsuite/g", {".bmp"}}, {"bmpsuite/q", {".bmp"}},
      {"gif", {".gif"}},      {"tiff", {".tif", ".tiff"}},
  };
  std::vector<fs::path> files;
  for (const auto& [folder, exts] : suites) {
    const fs::path root = TestData(folder);
    if (!fs::exists(root)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file() || Malformed(e.path())) continue;
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (std::find(exts.begin(), exts.end(), ext) != exts.end()) files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A 1-bit icon (type 1) or cursor (type 2) of 16 x 16: a white diagonal band on black,
// the top-left quarter transparent through the AND mask.
std::vector<uint8_t> BilevelIcon(int type) {
  std::vector<uint8_t> f = {0, 0, static_cast<uint8_t>(type), 0, 1, 0, 16, 16, 2, 0};
  const uint16_t planesOrHotX = type == 2 ? 3 : 1, bitsOrHotY = type == 2 ? 5 : 1;
  for (uint16_t v : {planesOrHotX, bitsOrHotY}) f.insert(f.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  const uint32_t size = 40 + 8 + 16 * 4 + 16 * 4, offset = 22;
  for (uint32_t v : {size, offset})
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  const uint8_t header[40] = {40, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0, 0, 1, 0, 1, 0};
  f.insert(f.end(), header, header + 40);
  f.insert(f.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  for (int n = 0; n < 16; ++n) {  // colour rows, bottom first
    const int y = 15 - n;
    uint16_t bits = 0;
    for (int x = 0; x < 16; ++x)
      if (std::abs(x - y) < 3) bits |= static_cast<uint16_t>(0x8000 >> x);
    f.insert(f.end(), {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0, 0});
  }
  for (int n = 0; n < 16; ++n) {  // AND rows
    const int y = 15 - n;
    f.insert(f.end(), {static_cast<uint8_t>(y < 8 ? 0xFF : 0), 0, 0, 0});
  }
  return f;
}

// Fixtures of the cases that used to lose colours or alpha, made by Pillow.
void MakeFixtures(const fs::path& dir) {
  const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
# 1-bit palette PNG whose two entries are dark blue and yellow.
im = Image.new('P', (23, 9))
im.putpalette([0, 0, 139, 255, 255, 0])
for x in range(23):
    for y in range(9):
        im.putpixel((x, y), (x + y) % 3 == 0)
im.save(d + '/bilevel-blue-yellow.png', bits=1)
# 8-bit palette PNG with partial alpha per entry (tRNS).
im = Image.new('P', (32, 8))
im.putpalette([(i * 37) % 256 for i in range(768)])
for x in range(32):
    for y in range(8):
        im.putpixel((x, y), (x * 8 + y) % 200)
im.save(d + '/palette-trns.png', transparency=bytes([(i * 13) % 256 for i in range(200)]))
# GIF of 256 colours, one of them the transparent index.
im = Image.new('P', (64, 16))
im.putpalette([(i * 7) % 256 if k == 0 else (i * 3 + k * 50) % 256 for i in range(256) for k in range(3)])
for x in range(64):
    for y in range(16):
        im.putpixel((x, y), (x * 16 + y) % 256)
im.save(d + '/full-palette-transparent.gif', transparency=77)
# GIF of 64 colours (6 bits per entry in the file).
im = Image.new('P', (32, 8))
im.putpalette([v for i in range(64) for v in (i * 4, (i * 4 + 85) % 256, 255 - i * 4)])
for x in range(32):
    for y in range(8):
        im.putpixel((x, y), (x + 4 * y) % 64)
im.save(d + '/sixty-four.gif', bits=6)
# 4-bit gray PNG with a transparent level.
im = Image.new('L', (16, 4))
im.putdata([(i % 16) * 17 for i in range(64)])
im.save(d + '/gray4-trns.png', bits=4, transparency=34)
)";
  int status = 0;
  RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(dir.string()) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << "Pillow could not make the fixtures";
  WriteFile((dir / "bilevel-mask.ico").string(), BilevelIcon(1));
  WriteFile((dir / "bilevel-mask.cur").string(), BilevelIcon(2));
}

// RGBA with the colour of fully transparent pixels cleared.
RgbaImage Normalised(RgbaImage image) {
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
    if (image.pixels[i + 3] == 0) image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 0;
  return image;
}

struct Source {
  std::string staged;  // unique name in the staging folder
  std::string label;   // where it came from
  RgbaImage expected;  // what we read from it
};

}  // namespace

TEST(Fidelity, ConversionsToLosslessTargetsKeepPixelsAndAlpha) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow (and numpy) for /usr/bin/python3 missing";
  TempDir dir;
  const fs::path stage = dir.path() / "in", own = dir.path() / "own";
  fs::create_directories(stage);
  fs::create_directories(own);
  MakeFixtures(own);

  std::vector<fs::path> inputs = SuiteFiles();
  for (const auto& e : fs::directory_iterator(own)) inputs.push_back(e.path());
  std::vector<Source> sources;
  for (const fs::path& p : inputs) {
    // Read as the converter reads: fresh parameters, the file's own format.
    TIOParamsVals params;
    TPxBitmap bitmap = LoadImage(p.string(), &params);
    if (bitmap.IsEmpty()) continue;
    // Pictures with an orientation tag are written upright where the target has no such
    // tag: the command-line tests check those.
    if (SourceOrientation(params) != 1) continue;
    Source s;
    s.staged = (stage / (std::to_string(sources.size()) + "-" + p.filename().string())).string();
    s.label = p.lexically_relative(TestData()).string();
    if (s.label.starts_with("..")) s.label = p.filename().string();
    s.expected = Normalised(ToRgba(bitmap));
    fs::create_symlink(p, s.staged);
    sources.push_back(std::move(s));
  }
  ASSERT_GT(sources.size(), 400u) << "the suites are missing";

  TConversionOptions options;
  options.TIFF_Compression = 5;  // LZW
  options.TGA_Compressed = true;
  options.PNG_Compression = 6;
  const std::pair<TTargetFormat, const char*> targets[] = {{tfPNG, ".png"}, {tfTIFF, ".tif"}, {tfTGA, ".tga"}};
  std::vector<std::string> misses;
  for (const auto& [format, ext] : targets) {
    TConversionRequest request;
    for (const Source& s : sources) request.sources.push_back(s.staged);
    request.outputFolder = (dir.path() / ext).string();
    fs::create_directories(request.outputFolder);
    request.targetExtension = ext;
    request.targetFormat = format;
    request.options = options;
    request.jobs = 2;
    const TConversionSummary summary = RunConversion(request, {}, nullptr);
    for (const TFileResult& f : summary.failures)
      if (f.reason.find("too large for TGA") == std::string::npos)  // TGA sizes are 16-bit
        misses.push_back(std::string(ext) + " " + f.source + ": " + f.reason);

    std::vector<std::string> outputs;
    for (const std::string& src : request.sources) outputs.push_back(OutputPathFor(src, request.outputFolder, ext));
    const std::vector<RgbaImage> pillow = PillowDecodeAll(outputs);
    for (size_t i = 0; i < sources.size(); ++i) {
      const Source& s = sources[i];
      if (!fs::exists(outputs[i])) continue;  // reported among the failures
      const RgbaImage theirs = Normalised(pillow[i]);
      const RgbaImage ours = Normalised(ToRgba(LoadImage(outputs[i])));
      // CMYK sources are written CMYK again (TIFF to TIFF): decoders turn ink into colour by
      // formulas of their own, so Pillow's colours may differ by a level.
      const bool separated = format == tfTIFF && TiffTag(ReadFile(outputs[i]), 262) == 5u;
      const int dTheirs = std::max(0, MaxDifference(theirs, s.expected, true) - (separated ? 1 : 0));
      const int dOurs = MaxDifference(ours, s.expected, true);
      if (dTheirs || dOurs)
        misses.push_back(std::string(ext) + " " + s.label + ": Pillow differs by " + std::to_string(dTheirs) +
                         ", our reader by " + std::to_string(dOurs));
    }
  }
  std::ostringstream report;
  for (const auto& m : misses) report << "\n  " << m;
  EXPECT_TRUE(misses.empty()) << misses.size() << " conversions changed the picture:" << report.str();
}

// How the cases that used to lose colours, alpha or readability are written now.
TEST(Fidelity, PalettesAndTransparencyKeepTheirForm) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow (and numpy) for /usr/bin/python3 missing";
  TempDir dir;
  MakeFixtures(dir.path());
  auto convert = [&](const std::string& name, TTargetFormat format, const char* ext) {
    TConversionRequest request;
    request.sources = {dir.file(name)};
    request.outputFolder = (dir.path() / "out").string();
    fs::create_directories(request.outputFolder);
    request.targetExtension = ext;
    request.targetFormat = format;
    request.replaceExisting = [](const TPlannedOutput&) { return TReplaceAnswer::ReplaceAll; };
    const TConversionSummary summary = RunConversion(request, {}, nullptr);
    EXPECT_EQ(summary.converted, 1u) << name;
    return ReadFile(OutputPathFor(request.sources[0], request.outputFolder, ext));
  };
  auto pngChunk = [](const std::vector<uint8_t>& png, const char* type) {
    for (size_t at = 8; at + 8 <= png.size();) {
      const size_t len = size_t{png[at]} << 24 | size_t{png[at + 1]} << 16 | size_t{png[at + 2]} << 8 | png[at + 3];
      if (std::equal(type, type + 4, png.begin() + static_cast<long>(at) + 4)) return static_cast<int>(len);
      at += 12 + len;
    }
    return -1;
  };
  struct PngCase {
    const char* file;
    int depth, colorType;
    bool trns;
  } pngCases[] = {
      {"bilevel-blue-yellow.png", 1, 3, false},      // its own two colours, not black and white
      {"palette-trns.png", 8, 3, true},              // alpha per entry kept
      {"full-palette-transparent.gif", 8, 3, true},  // 256 entries, one transparent: no new quantising
      {"bilevel-mask.ico", 2, 3, true},              // the AND mask becomes a transparent entry
      {"bilevel-mask.cur", 2, 3, true},
      {"gray4-trns.png", 4, 3, true},
  };
  for (const PngCase& c : pngCases) {
    SCOPED_TRACE(c.file);
    const auto png = convert(c.file, tfPNG, ".png");
    ASSERT_GT(png.size(), 29u);
    EXPECT_EQ(png[24], c.depth);
    EXPECT_EQ(png[25], c.colorType);
    EXPECT_EQ(pngChunk(png, "tRNS") > 0, c.trns);
  }

  // A 64-colour GIF is an 8-bit palette TIFF (6-bit samples are refused by readers).
  const auto tif = convert("sixty-four.gif", tfTIFF, ".tif");
  EXPECT_EQ(TiffTag(tif, 258), 8u);
  EXPECT_EQ(TiffTag(tif, 262), 3u);
  // Transparency makes TGA files 32-bit; palettes without it stay colour-mapped.
  const auto tga = convert("palette-trns.png", tfTGA, ".tga");
  EXPECT_EQ(tga[2] & 7, 2);
  EXPECT_EQ(tga[16], 32);
  const auto mapped = convert("bilevel-blue-yellow.png", tfTGA, ".tga");
  EXPECT_EQ(mapped[2] & 7, 1);
  EXPECT_EQ(mapped[16], 8);
}

// A 16-bit source converted to PSD keeps its 16 bits.
TEST(Fidelity, SixteenBitSourcesStaySixteenBitInPsd) {
  TempDir dir;
  for (const char* file : {"pngsuite/basn0g16.png", "psd/psd-tools/colormodes-4x4_16bit_rgb.psd"}) {
    SCOPED_TRACE(file);
    const std::string source = TestData(file).string();
    if (!fs::exists(source)) GTEST_SKIP() << "suite missing";
    TConversionRequest request;
    request.sources = {source};
    request.outputFolder = dir.path().string();
    request.targetExtension = ".psd";
    ASSERT_EQ(RunConversion(request, {}, nullptr).converted, 1u);
    const std::string out = OutputPathFor(source, request.outputFolder, ".psd");
    const auto psd = ReadFile(out);
    ASSERT_GT(psd.size(), 26u);
    EXPECT_EQ(psd[22] << 8 | psd[23], 16) << "depth";
    // Every sample as the source holds it.
    TPxBitmap a, b;
    TImageIO ia(&a), ib(&b);
    ia.NativePixelFormat = ib.NativePixelFormat = true;
    ia.LoadFromFile(source);
    ib.LoadFromFile(out);
    ASSERT_FALSE(ib.Aborting) << ib.LastError;
    ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
    ASSERT_EQ(a.SizeBytes(), b.SizeBytes());
    EXPECT_EQ(std::memcmp(a.Scanline(0), b.Scanline(0), a.SizeBytes()), 0);
  }
}

// An embedded profile goes with the pixels into every format that can hold one, and only
// where it describes the written samples.
TEST(Fidelity, ColourProfilesTravelWithThePixels) {
  const std::string source = TestData("jpeg/pillow/pil_sample_rgb.jpg").string();
  if (!fs::exists(source)) GTEST_SKIP() << "suite missing";
  TIOParamsVals read;
  ASSERT_FALSE(LoadImage(source, &read).IsEmpty());
  const std::vector<uint8_t> profile = read.InputICC.data;
  ASSERT_EQ(read.InputICC.ColorSpace(), "RGB ");
  TempDir dir;
  auto convert = [&](const char* ext, std::vector<std::pair<std::string, std::string>> overrides = {}) {
    TConversionRequest request;
    request.sources = {source};
    request.outputFolder = dir.path().string();
    request.targetExtension = ext;
    request.overrides = std::move(overrides);
    request.replaceExisting = [](const TPlannedOutput&) { return TReplaceAnswer::ReplaceAll; };
    EXPECT_EQ(RunConversion(request, {}, nullptr).converted, 1u) << ext;
    return OutputPathFor(source, request.outputFolder, ext);
  };
  for (const char* ext : {".png", ".tif", ".psd", ".jpg"}) {
    SCOPED_TRACE(ext);
    const std::string out = convert(ext);
    TIOParamsVals back;
    ASSERT_FALSE(LoadImage(out, &back).IsEmpty());
    EXPECT_EQ(back.InputICC.data, profile);
    if (HavePillow()) {
      const std::string theirs = RunCommand(
          "/usr/bin/python3 -c " +
          ShellQuote("import sys\nfrom PIL import Image\nsys.stdout.buffer.write(Image.open(sys.argv[1]).info.get('icc_profile') or b'')") +
          " " + ShellQuote(out) + " 2>/dev/null");
      EXPECT_EQ(std::vector<uint8_t>(theirs.begin(), theirs.end()), profile) << "Pillow's reading";
    }
  }
  // JP2 keeps it, as it is, in its colr box; the file still reads.
  const std::string jp2Path = convert(".jp2");
  const auto jp2 = ReadFile(jp2Path);
  EXPECT_NE(std::search(jp2.begin(), jp2.end(), profile.begin(), profile.end()), jp2.end());
  EXPECT_FALSE(LoadImage(jp2Path).IsEmpty());
  if (HaveTool("opj_decompress")) {
    int status = 1;
    RunCommand("opj_decompress -quiet -i " + ShellQuote(jp2Path) + " -o " + ShellQuote(dir.file("j.ppm")) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
  // Written as gray, the RGB profile would misdescribe the samples: it is left out.
  TIOParamsVals gray;
  ASSERT_FALSE(LoadImage(convert(".jpg", {{"JPEG_ColorSpace", "1"}}), &gray).IsEmpty());
  EXPECT_TRUE(gray.InputICC.data.empty());
}
