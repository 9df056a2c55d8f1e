/*
 * Checks the SVG codec by rendering small documents and comparing them with the rsvg-convert
 * command-line renderer, both at the document's own size and at a requested width or height. It
 * also checks that oversized documents are scaled down to fit the decode limits, that oversized
 * requests and gzip bombs are refused, and that images the document references from disk are not
 * drawn. Each test runs only where rsvg-convert is installed.
 */
#include <gtest/gtest.h>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/io/limits.h"
#include "codecs/svg/svg.h"
#include "codecs/register_codecs.h"
#include "tests/support/tool_images.h"

using namespace px;
using namespace px::test;

namespace {
// The drawing has a prolog and a comment before the root, and a half-transparent circle, so
// blending is compared as well as fill colours.
const char* kDrawing =
    "<?xml version='1.0'?>\n<!-- a comment -->\n"
    "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='80' viewBox='0 0 120 80'>"
    "<rect x='10' y='10' width='100' height='60' fill='#3a6'/>"
    "<circle cx='60' cy='40' r='25' fill='red' fill-opacity='0.5'/></svg>";

// Converts the text to bytes so the shared byte-writing helper can store it.
void WriteText(const std::string& path, const std::string& text) { WriteFile(path, std::vector<uint8_t>(text.begin(), text.end())); }

// Declares bitmap before io, so the bitmap is constructed before io takes its address. A size of 0
// leaves that dimension to the document, as the cases below show.
struct Load {
  TPxBitmap bitmap;
  TImageIO io{&bitmap};
  explicit Load(const std::string& path, int w = 0, int h = 0) {
    io.Params.SVG_Width = w;
    io.Params.SVG_Height = h;
    io.LoadFromFile(path);
  }
};
}  // namespace

class Svg : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterBuiltinCodecs();
    // Codecs are registered before each test; the tests are skipped rather than failed where the
    // reference renderer is missing.
    if (!HaveTool("rsvg-convert")) GTEST_SKIP() << "rsvg-convert not installed";
  }
  TempDir dir;
};

TEST_F(Svg, RendersLikeRsvgConvertAtItsOwnOrARequestedSize) {
  WriteText(dir.file("d.svg"), kDrawing);
  // The .svgz file holds the same drawing, so it is checked against the same reference and
  // expected sizes as the plain file.
  ASSERT_TRUE(Shell("gzip -c " + dir.file("d.svg") + " > " + dir.file("d.svgz")));
  const struct {
    std::string file;
    int w, h, outW, outH;
    std::string tool;
  } cases[] = {{"d.svg", 0, 0, 120, 80, ""},
               {"d.svgz", 0, 0, 120, 80, ""},
               {"d.svg", 240, 0, 240, 160, "-w 240"},
               {"d.svg", 0, 40, 60, 40, "-h 40"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.tool);
    Load l(dir.file(c.file), c.w, c.h);
    ASSERT_FALSE(l.io.Aborting) << l.io.LastError;
    EXPECT_EQ(l.io.Params.FileType, ioSVG);
    EXPECT_EQ(l.bitmap.Width(), c.outW);
    EXPECT_EQ(l.bitmap.Height(), c.outH);
    // The reference is always rendered from d.svg, because the compressed file holds the same
    // drawing.
    ASSERT_TRUE(Shell("rsvg-convert " + c.tool + " " + dir.file("d.svg") + " -o " + dir.file("ref.png")));
    EXPECT_LE(MaxDifference(ToRgba(l.bitmap), ImageMagickDecode(dir.file("ref.png")), true), 1);
  }
}

TEST_F(Svg, HugeDocumentsAreDrawnSmallerAndHugeRequestsRefused) {
  WriteText(dir.file("big.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='1000000' height='500000'>"
                                 "<rect width='100%' height='100%' fill='blue'/></svg>");
  const TPxDecodeLimits old = DecodeLimits();
  // Per the check below, the first limit caps the pixel count at 2^20 (1,048,576).
  SetDecodeLimits({uint64_t{1} << 20, uint64_t{64} << 20});
  Load fit(dir.file("big.svg"));
  Load refused(dir.file("big.svg"), 100000, 100000);
  // Restored before any ASSERT can return early, so later tests see the old limits.
  SetDecodeLimits(old);
  ASSERT_FALSE(fit.io.Aborting) << fit.io.LastError;
  EXPECT_LE(uint64_t(fit.bitmap.Width()) * uint64_t(fit.bitmap.Height()), uint64_t{1} << 20);
  EXPECT_NEAR(fit.bitmap.Width(), 2 * fit.bitmap.Height(), 2);
  // A 2:1 picture within 2^20 pixels is at most about 1448 x 724, so a width above 1400 shows it
  // was scaled to nearly fill the limit rather than far below it.
  EXPECT_GT(fit.bitmap.Width(), 1400);
  EXPECT_EQ(fit.io.Params.OriginalWidth, 1000000);
  // A request for 100000 x 100000, or 10^10 pixels, is refused outright instead of being scaled
  // down.
  EXPECT_TRUE(refused.io.Aborting);
  EXPECT_NE(refused.io.LastError.find("image too large"), std::string::npos) << refused.io.LastError;
  EXPECT_TRUE(refused.bitmap.IsEmpty());
}

TEST_F(Svg, CompressedBombsAndOutsideReferencesGoNowhere) {
  // 100 MB of blanks inside a small gzip file: refused by what its trailer claims.
  ASSERT_TRUE(Shell("(printf \"<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>\"; head -c 100000000 /dev/zero | tr '\\0' ' '; printf '</svg>') | gzip -1 > " +
                  dir.file("bomb.svgz")));
  Load bomb(dir.file("bomb.svgz"));
  EXPECT_TRUE(bomb.io.Aborting);
  EXPECT_NE(bomb.io.LastError.find("too large"), std::string::npos) << bomb.io.LastError;
  // A trailer that claims less than the data holds stops the inflation at the claim.
  std::vector<uint8_t> gz = ReadFile(dir.file("bomb.svgz"));
  // 18 bytes is the gzip header of at least 10 bytes plus the 8-byte trailer; the last 4 bytes are
  // the little-endian uncompressed size.
  ASSERT_GT(gz.size(), 18u);
  gz[gz.size() - 4] = 0, gz[gz.size() - 3] = 0x10, gz[gz.size() - 2] = 0, gz[gz.size() - 1] = 0;  // 4096
  std::vector<uint8_t> text;
  std::string error;
  EXPECT_FALSE(GunzipCapped(gz, size_t{64} << 20, text, error));
  EXPECT_EQ(text.size(), 4096u);

  // A picture the document points at on disk is not drawn.
  ASSERT_TRUE(Shell("convert -size 10x10 xc:red " + dir.file("red.png")));
  WriteText(dir.file("ref.svg"), "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                                 "width='10' height='10'><image width='10' height='10' xlink:href='file://" +
                                     dir.file("red.png") + "'/><image width='10' height='10' xlink:href='red.png'/></svg>");
  Load ref(dir.file("ref.svg"));
  ASSERT_FALSE(ref.io.Aborting) << ref.io.LastError;
  ASSERT_TRUE(ref.bitmap.HasAlpha());
  EXPECT_EQ(ref.bitmap.Alpha()->Scanline(5)[5], 0);
}
