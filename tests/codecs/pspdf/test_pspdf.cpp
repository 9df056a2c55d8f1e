// The PostScript and PDF writers: exact bytes where the format fixes them (run-length
// coder, page-count line, document structure, object numbering, xref offsets, string
// escaping), and every coding rendered by Ghostscript and poppler back to the bitmap.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "codecs/ascii85/ascii85.h"
#include "codecs/io/image_io.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/jpeg/jpeg_memory.h"
#include "codecs/lzw/lzw.h"
#include "codecs/packbits/packbits.h"
#include "codecs/pspdf/pspdf.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

// Built at static initialisation: installs the LZW hooks and registers the PostScript and PDF
// codec before any test saves.
struct Registered {
  Registered() {
    InstallLzwHooks();
    RegisterPsPdfCodec();
  }
} registered;

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// An RGB image with flat runs, two-byte runs, noise and a gradient, so every branch of
// the run-length coder is used.
TPxBitmap MixedRgb(int w, int h) {
  TPxBitmap b;
  b.Allocate(w, h, px24RGB);
  // Fixed seeds keep every generated byte the same from one run to the next.
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.Scanline(y) + 3 * x;
      // Left third: red steps every 5 columns, while green and blue stay constant along a row,
      // giving flat runs.
      if (x < w / 3) {
        p[0] = static_cast<uint8_t>((x / 5) * 40), p[1] = static_cast<uint8_t>(y * 3), p[2] = 200;
      } else if (x < 2 * w / 3) {
        // Middle third: random red, green with its low four bits cleared, and blue set to x & ~1.
        // Columns 4 and 5 therefore share blue 4, so the blue plane holds two-byte runs.
        p[0] = static_cast<uint8_t>(rng()), p[1] = static_cast<uint8_t>(rng() & 0xF0), p[2] = static_cast<uint8_t>(x & ~1);
      } else {
        // Right third: a smooth gradient in all three channels.
        p[0] = static_cast<uint8_t>(x * 2), p[1] = static_cast<uint8_t>(x + y), p[2] = static_cast<uint8_t>(y * 5);
      }
    }
  return b;
}

// A bilevel image with long runs, single pixels and a width that is not a multiple of 8.
TPxBitmap MixedBilevel(int w, int h) {
  TPxBitmap b;
  b.Allocate(w, h, px1g);
  std::mt19937 rng(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool white = true;
      // Dark blocks 9 columns by 7 rows, laid out in a diagonal pattern, give long runs.
      if ((x / 9 + y / 7) % 3 == 0) white = false;
      // On rows where y % 11 == 3, every third pixel is flipped, giving single-pixel runs.
      if (y % 11 == 3 && x % 3 == 0) white = !white;
      // The bottom-right quarter is random noise.
      if (x > w / 2 && y > h / 2) white = rng() & 1;
      b.SetBit(x, y, white);
    }
  return b;
}

// What a save left behind: the file's bytes as a string, the Aborting flag, and the parameters as
// the save left them, which some tests read back.
struct Saved {
  std::string path;
  std::string bytes;
  bool aborting = false;
  TIOParamsVals params;
};

// Saves through the I/O component; `setup` adjusts the parameter set first.
template <class Setup>
Saved Save(const TempDir& dir, TPxBitmap& bitmap, const std::string& name, Setup setup) {
  // The bitmap is passed by reference, so any conversion the writer applies to it is visible to
  // the caller afterwards.
  TImageIO io(&bitmap);
  setup(io.Params);
  Saved s;
  s.path = dir.file(name);
  io.SaveToFile(s.path);
  s.aborting = io.Aborting;
  s.params = io.Params;
  s.bytes = Text(ReadFile(s.path));
  return s;
}

// Renders one page at 72 dpi, so a page as large as the image maps one point to one pixel.
RgbaImage RenderPs(const std::string& path, int w, int h, bool gray) {
  // -g sets the device size in pixels. At -r72 one point is one pixel, so a page set to the
  // image's size renders pixel for pixel. Gray pages use pgmraw and colour ones ppmraw, and a
  // non-zero exit gives an empty image.
  const std::string out = path + (gray ? ".pgm" : ".ppm");
  int status = 0;
  RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -g" + std::to_string(w) + "x" + std::to_string(h) +
                 " -sDEVICE=" + (gray ? "pgmraw" : "ppmraw") + " -sOutputFile=" + ShellQuote(out) + " " +
                 ShellQuote(path) + " 2>&1",
             &status);
  if (status != 0) return {};
  return ParseNetpbm(Text(ReadFile(out)));
}

// poppler smooths images drawn at less than four times their size, so the page is
// rendered at 288 dpi and each pixel read back from the centre of its 4 x 4 block.
RgbaImage RenderPdf(const std::string& path, bool gray, int dpi = 288) {
  const std::string base = path + ".render";
  int status = 0;
  RunCommand("pdftoppm -r " + std::to_string(dpi) + " -singlefile " + (gray ? "-gray " : "") + ShellQuote(path) +
                 " " + ShellQuote(base) + " 2>&1",
             &status);
  if (status != 0) return {};
  const RgbaImage big = ParseNetpbm(Text(ReadFile(base + (gray ? ".pgm" : ".ppm"))));
  // f = 288 / 72 = 4. Each output pixel (x, y) takes the big pixel (4x + 2, 4y + 2), so (10, 3)
  // reads (42, 14). A dpi of 143 or less gives f = 1, and the rendering is returned as it is.
  const int f = dpi / 72;
  if (f <= 1 || big.empty()) return big;
  RgbaImage img;
  // Integer division drops any partial block at the right and bottom edges.
  img.width = big.width / f;
  img.height = big.height / f;
  img.pixels.resize(static_cast<size_t>(img.width) * img.height * 4);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      std::memcpy(&img.pixels[(static_cast<size_t>(y) * img.width + x) * 4],
                  &big.pixels[(static_cast<size_t>(y * f + f / 2) * big.width + x * f + f / 2) * 4], 4);
  return img;
}

// The JPEG data a document carries, decoded by us: what a renderer should show.
RgbaImage DecodeEmbeddedJpeg(const std::string& jpeg) {
  TPxBitmap b;
  TImageIO io(&b);
  std::vector<uint8_t> bytes(jpeg.begin(), jpeg.end());
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  TPxJpegDecodeRequest request;
  request.output = TPxJpegColor::RGB;
  TPxJpegDecodeResult r;
  // Decodes straight from the byte vector as RGB. A failure gives an empty image.
  if (!DecodeJpegMemory(bytes, request, r)) return {};
  RgbaImage img;
  img.width = r.width;
  img.height = r.height;
  // Each RGB triple gets an opaque alpha, so the result compares directly with ToRgba output.
  for (size_t i = 0; i < r.pixels.size(); i += 3) img.pixels.insert(img.pixels.end(), {r.pixels[i], r.pixels[i + 1], r.pixels[i + 2], 255});
  return img;
}

// The bytes of the single ASCII85 block of a PostScript page.
std::string PsPageData(const std::string& ps) {
  // Finds the %%BeginData line by its ending, then skips it and the operator line after it, such
  // as colorimage. The block is decoded from the line that follows.
  const size_t start = ps.find(" ASCII Bytes\r\n");
  const size_t data = ps.find("\r\n", ps.find("\r\n", start) + 2) + 2;
  std::vector<uint8_t> out;
  // A missing data line or an ASCII85 block that fails to decode gives an empty string.
  if (start == std::string::npos || !ascii85::DecodeBlock(std::string_view(ps).substr(data), out)) return {};
  return Text(out);
}

// A page without JPEG shows the bitmap exactly; with JPEG it shows what the JPEG data
// decodes to (within the decoders' rounding), which itself stays close to the bitmap.
void ExpectRendered(const RgbaImage& got, const RgbaImage& bitmap, const std::string& jpeg) {
  // An empty rendering counts as a failure here, not as a skip.
  ASSERT_FALSE(got.empty()) << "the renderer failed";
  if (jpeg.empty()) {
    EXPECT_EQ(MaxDifference(got, bitmap), 0);
    return;
  }
  const RgbaImage decoded = DecodeEmbeddedJpeg(jpeg);
  ASSERT_FALSE(decoded.empty());
  // Bounds, in channel steps: the embedded JPEG averages within 20 of the bitmap. The rendering
  // averages within 1 of our own decoding of that JPEG and never differs from it by more than 24.
  EXPECT_LT(MeanDifference(decoded, bitmap), 20);
  EXPECT_LT(MeanDifference(got, decoded), 1.0);
  EXPECT_LE(MaxDifference(got, decoded), 24);
}

// The data of a stream object's text.
std::string ImageData(const std::string& body) {
  // Skips the 8 characters of line break, keyword and line break, and stops at the last line break
  // before endstream, so neither line break counts as data.
  const size_t start = body.find("\nstream\n") + 8;
  const size_t end = body.rfind("\nendstream");
  return body.substr(start, end - start);
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& eol) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Each eol ends a line. Text after the last eol becomes a final line, an empty text gives no
  // lines, and two eols in a row give an empty line.
  for (size_t at; (at = text.find(eol, start)) != std::string::npos; start = at + eol.size())
    lines.push_back(text.substr(start, at - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Every rendering test needs both tools, including the PostScript ones.
bool HaveRenderers() { return HaveTool("gs") && HaveTool("pdftoppm"); }

}  // namespace

// ---- byte-level coders ----

TEST(PsPdfRunLength, Boundaries) {
  // Each case fixes the encoder's exact output, then decodes it to get the input back. A header n
  // below 128 starts a literal of n + 1 bytes, and n above 128 repeats the next byte 257 - n
  // times. The 128 that ends every output marks the end of the data.
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
  };
  auto repeat = [](size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); };
  auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // 130 bytes alternating between 0 and 1 never repeat, so they fill a literal of the largest size
  // and spill into a second one.
  std::vector<uint8_t> alternating(130);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = static_cast<uint8_t>(i & 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> in, out;
  } cases[] = {
      {"empty", {}, bytes({128})},
      {"single byte", bytes({7}), bytes({0, 7, 128})},
      {"two equal bytes are a run", bytes({7, 7}), bytes({255, 7, 128})},
      {"128 equal bytes", repeat(128, 9), bytes({0x81, 9, 128})},
      {"129 equal bytes", repeat(129, 9), bytes({0x81, 9, 0x00, 9, 128})},
      {"256 equal bytes", repeat(256, 3), bytes({0x81, 3, 0x81, 3, 128})},
      {"literal keeps the first byte of the pair", bytes({1, 2, 3, 3, 3}), bytes({2, 1, 2, 3, 0xFF, 3, 128})},
      {"run then literal", bytes({5, 5, 5, 1, 2}), bytes({0xFE, 5, 1, 1, 2, 128})},
      {"literal of 128 then 2", alternating,
       concat(concat(bytes({127}), std::vector<uint8_t>(alternating.begin(), alternating.begin() + 128)),
              bytes({1, 0, 1, 128}))},
  };
  // Traces: two 7s give 255, a run of 2. 129 equal bytes give a 128-run (0x81) plus a one-byte
  // literal (header 0). In 1, 2, 3, 3, 3 the literal takes 1, 2 and the first 3 (header 2),
  // leaving a 2-run of 3 (0xFF). The alternating bytes give header 127 for 128 bytes, then header
  // 1 for the last 2.
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    pspdf::RunLengthEncode(c.in, out);
    EXPECT_EQ(out, c.out) << c.name;
    // The coding is what a RunLengthDecode (PackBits) reader turns back into the input.
    std::vector<uint8_t> back(c.in.size() + 1);
    const auto r = packbits::Decode({out.data(), out.size() - 1}, back);
    back.resize(r.written);
    EXPECT_EQ(back, c.in) << c.name;
  }
}

TEST(PsPdfRunLength, WorstCaseStaysWithinTheBound) {
  // "A B B C C D D ...": every literal holds two bytes, the most this coding expands.
  std::vector<uint8_t> pairs = {0};
  // pairs is 0 followed by 1, 1, 2, 2, … up to 1001 bytes. The noise below is 777 random bytes
  // from 0 to 2, mixing short runs with literals.
  for (int i = 1; pairs.size() < 1001; ++i) pairs.insert(pairs.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
  std::mt19937 rng(3);
  std::vector<uint8_t> noise(777);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng() % 3);
  // For both inputs, the vector and raw-pointer forms of RunLengthEncode must agree in bytes and
  // length, stay within RunLengthWorstCase, and decode back exactly.
  for (const auto* data : {&pairs, &noise}) {
    std::vector<uint8_t> out;
    pspdf::RunLengthEncode(*data, out);
    EXPECT_LE(out.size(), pspdf::RunLengthWorstCase(data->size()));
    // The raw buffer is sized to the bound, as a caller of the pointer form would size it.
    std::vector<uint8_t> raw(pspdf::RunLengthWorstCase(data->size()));
    ASSERT_EQ(pspdf::RunLengthEncode(*data, raw.data()), out.size());
    raw.resize(out.size());
    EXPECT_EQ(raw, out);
    std::vector<uint8_t> back(data->size());
    EXPECT_EQ(packbits::Decode({out.data(), out.size() - 1}, back).written, data->size());
    EXPECT_EQ(back, *data);
  }
  std::vector<uint8_t> out;
  pspdf::RunLengthEncode(pairs, out);
  // 1001 * 14 / 10 = 1401. Two-byte literals cost three bytes each, about 1.5 times the input, so
  // the output must exceed that.
  EXPECT_GT(out.size(), pairs.size() * 14 / 10) << "the pattern does reach the bound's order";
}

TEST(PsPdfFit, ScalesRoundsHalfToEvenAndKeepsOnePixel) {
  // Each case fits an image into a page while keeping its aspect ratio. 640 x 480 into 595 x 842
  // scales by 595 / 640, so the height 446.25 becomes 446. 4 x 2 into a width of 5 scales by 1.25,
  // so 2.5 rounds to the even 2, while 4 x 6 gives 7.5, which rounds to 8. 1000 x 1 gives a height
  // of 0.01, which is kept at one pixel.
  struct Case {
    int iw, ih, pw, ph, w, h;
  } cases[] = {
      {640, 480, 595, 842, 595, 446}, {100, 100, 595, 842, 595, 595}, {4, 2, 5, 100, 5, 2},
      {4, 6, 5, 100, 5, 8},           {1000, 1, 10, 10, 10, 1},       {1, 1000, 10, 10, 1, 10},
      {2, 2, 5, 5, 5, 5},
  };
  for (const Case& c : cases) {
    const pspdf::TFit f = pspdf::FitToPaper(c.iw, c.ih, c.pw, c.ph);
    EXPECT_EQ(f.width, c.w) << c.iw << "x" << c.ih;
    EXPECT_EQ(f.height, c.h) << c.iw << "x" << c.ih;
  }
}

TEST(PsPdfText, EscapesAndNumbers) {
  using namespace pspdf;
  // Brackets and backslashes are escaped. Control bytes become named escapes where PDF has one and
  // three-digit octal otherwise, and bytes above 127 pass through.
  EXPECT_EQ(PdfLiteralString("a(b)c\\d"), "(a\\(b\\)c\\\\d)");
  EXPECT_EQ(PdfLiteralString("\b\t\n\f\r"), "(\\b\\t\\n\\f\\r)");
  EXPECT_EQ(PdfLiteralString(std::string("x\0y\x1b", 4)), "(x\\000y\\033)");
  EXPECT_EQ(PdfLiteralString("\xE9t\xE9"), "(\xE9t\xE9)");  // other bytes as they are
  EXPECT_EQ(PdfTextString("Plain"), "(Plain)");
  // Valid non-ASCII UTF-8 becomes a hex string of UTF-16 units after FEFF, with a surrogate pair
  // for a character beyond the basic plane. Plain ASCII and bytes that are not UTF-8 stay literal.
  EXPECT_EQ(PdfTextString("\xC3\xA9t\xC3\xA9"), "<FEFF00E9007400E9>");
  EXPECT_EQ(PdfTextString("\xF0\x9F\x98\x80"), "<FEFFD83DDE00>");
  EXPECT_EQ(PdfTextString("\xE9t\xE9"), "(\xE9t\xE9)");  // not UTF-8: bytes kept
  EXPECT_EQ(PdfName("ImageB"), "/ImageB");
  // A space, #, brackets and bytes above 127 each become # followed by two hex digits.
  EXPECT_EQ(PdfName("a b#(c)\x80"), "/a#20b#23#28c#29#80");
  EXPECT_EQ(PdfNumber(595), "595");
  EXPECT_EQ(PdfNumber(-1), "-1");
  EXPECT_EQ(PdfNumber(0.5), "0.5");
  // Fractions keep at most 15 significant digits, and large values are written out in full, with
  // no exponent.
  EXPECT_EQ(PdfNumber(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(PdfNumber(1e20), "100000000000000000000");
  EXPECT_EQ(PsTitleText("No Title"), "No Title");
  // A title with a line break or a backslash goes inside brackets, with line breaks in octal and
  // brackets and backslashes escaped. A title without either passes through as it is, brackets
  // included, as the title test shows.
  EXPECT_EQ(PsTitleText("a\r\nshowpage"), "(a\\015\\012showpage)");
  EXPECT_EQ(PsTitleText("(x) \\"), "(\\(x\\) \\\\)");
}

// ---- PostScript ----

TEST(PostScript, DefaultRgbPageStructure) {
  // A 640 x 480 RGB page on the default 595 x 842 point paper is checked line by line, and every
  // data block is decoded against the bitmap.
  TempDir dir;
  TPxBitmap bmp = MixedRgb(640, 480);
  const Saved s = Save(dir, bmp, "page.ps", [](TIOParamsVals&) {});
  ASSERT_FALSE(s.aborting);
  EXPECT_EQ(s.params.FileType, ioPS);
  const std::vector<std::string> lines = SplitLines(s.bytes, "\r\n");
  // The first LF directly follows the first CR, and the two counts match, so every line ends in CR
  // LF.
  EXPECT_EQ(s.bytes.find('\n'), s.bytes.find("\r\n") + 1) << "lines end with CR LF";
  EXPECT_EQ(std::count(s.bytes.begin(), s.bytes.end(), '\n'), std::count(s.bytes.begin(), s.bytes.end(), '\r'));
  ASSERT_GT(lines.size(), 30u);
  const std::vector<std::string> head = {
      "%!PS-Adobe-3.0", "%%Creator: Pictoralynx", "%%Title: No Title"};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]);
  // The date's words and numbers vary, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("%%CreationDate: \\S+ \\S+ \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
      << lines[3];
  // Fixed text after the date: the page count padded with spaces, and a bounding box one point
  // inside the paper. The origin moves to the top and the -446 scale flips y, fitting 640 x 480 to
  // 595 x 446. There is one string per plane, and three read procedures go to colorimage with true
  // 3 for separate sources.
  const std::vector<std::string> rest = {
      "%%DocumentData: Clean7Bit", "%%LanguageLevel: 2", "%%Pages: 1     ", "%%BoundingBox: 0 0 594 841",
      "%%EndComments", "%%BeginProlog", "10 dict begin", "%%EndProlog", "%%Page: 1 1", "0 842 translate",
      "595 -446 scale", "640 480 8", "[ 640 0 0 480 0 0 ]", "/rstr 640 string def", "/gstr 640 string def",
      "/bstr 640 string def",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}", "true 3"};
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(lines[4 + i], rest[i]);
  const std::string& begin = lines[4 + rest.size()];
  // The byte count follows padding spaces and must equal the group characters counted below.
  ASSERT_TRUE(begin.starts_with("%%BeginData:      ") && begin.ends_with(" ASCII Bytes")) << begin;
  EXPECT_EQ(lines[5 + rest.size()], "colorimage");
  const std::vector<std::string> tail = {"%%EndData", "showpage", "%%Trailer", "end", "%%EOF"};
  for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(lines[lines.size() - tail.size() + i], tail[i]);

  // The data: 480 rows x 3 planes of ASCII85 blocks, each decoding to a run-length
  // coding of one row plane; C counts the group characters only.
  size_t groupChars = 0, blocks = 0;
  std::vector<uint8_t> decoded;
  std::string block;
  // The lines between colorimage and the tail are the data. A line ending in ~> closes a block and
  // is counted without its ~>.
  for (size_t i = 6 + rest.size(); i < lines.size() - tail.size(); ++i) {
    const std::string& l = lines[i];
    block += l + "\r\n";
    if (l.ends_with("~>")) {
      groupChars += l.size() - 2;
      std::vector<uint8_t> coded, plane(640);
      ASSERT_TRUE(ascii85::DecodeBlock(block, coded));
      ASSERT_EQ(packbits::Decode(coded, plane).written, 640u);
      // Blocks run row by row in red, green, blue order, and the bitmap keeps red at byte 2 of
      // each pixel. So block b is row b / 3 at byte 2 - b % 3; block 7, for example, is row 2's
      // green plane at byte 1.
      const int y = static_cast<int>(blocks / 3), channel = 2 - static_cast<int>(blocks % 3);
      for (int x = 0; x < 640; ++x) ASSERT_EQ(plane[x], bmp.Scanline(y)[3 * x + channel]) << "row " << y;
      ++blocks;
      block.clear();
    } else {
      // ASCII85 lines are full length (75 characters or more), except the last line of each block.
      EXPECT_GE(l.size(), 75u) << "only the last line of a block may be short";
      groupChars += l.size();
    }
  }
  EXPECT_EQ(blocks, 480u * 3);
  EXPECT_EQ(begin, "%%BeginData:      " + std::to_string(groupChars) + " ASCII Bytes");
}

// Apart from the creation date, the EPS output is byte for byte the PS output. It still holds
// showpage and is recorded as ioPS.
TEST(PostScript, EpsIsTheSameDocument) {
  TempDir dir;
  TPxBitmap bmp = MixedBilevel(50, 20);
  TPxBitmap copy = bmp;
  const Saved ps = Save(dir, bmp, "a.ps", [](TIOParamsVals&) {});
  const Saved eps = Save(dir, copy, "a.eps", [](TIOParamsVals&) {});
  const std::regex date("%%CreationDate: [^\r]*");
  EXPECT_EQ(std::regex_replace(ps.bytes, date, ""), std::regex_replace(eps.bytes, date, ""));
  EXPECT_NE(eps.bytes.find("\r\nshowpage\r\n"), std::string::npos);
  EXPECT_EQ(eps.params.FileType, ioPS);
}

TEST(PostScript, DefaultBilevelIsGroup4) {
  TempDir dir;
  TPxBitmap bmp = MixedBilevel(61, 40);
  const Saved s = Save(dir, bmp, "fax.ps", [](TIOParamsVals&) {});
  // Width, height and one bit per sample.
  EXPECT_NE(s.bytes.find("\r\n61 40 1\r\n"), std::string::npos);
  // /K -1 selects Group 4 in the CCITTFaxDecode filter. The filter chain comes before the data,
  // and the image operator follows it.
  EXPECT_NE(s.bytes.find("currentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 61 /Rows 40 "
                         "/EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                         "/CCITTFaxDecode filter\r\n%%BeginData:"),
            std::string::npos);
  EXPECT_NE(s.bytes.find(" ASCII Bytes\r\nimage\r\n"), std::string::npos);
}

TEST(PostScript, TitleCannotEscapeItsCommentLine) {
  TempDir dir;
  TPxBitmap bmp = MixedBilevel(8, 8);
  // A title holding CR LF and its own %%EOF must end up as one escaped string on the %%Title line,
  // and no line may begin with (evil).
  const Saved s = Save(dir, bmp, "t.ps", [](TIOParamsVals& p) { p.PS_Title = "x\r\n(evil) run\r\n%%EOF"; });
  EXPECT_NE(s.bytes.find("\r\n%%Title: (x\\015\\012\\(evil\\) run\\015\\012%%EOF)\r\n"), std::string::npos);
  EXPECT_EQ(s.bytes.find("\n(evil)"), std::string::npos);
  const Saved plain = Save(dir, bmp, "u.ps", [](TIOParamsVals& p) { p.PS_Title = "Scan 12 (front)"; });
  EXPECT_NE(plain.bytes.find("\r\n%%Title: Scan 12 (front)\r\n"), std::string::npos);
}

// Gray and palette bitmaps come out as 8-bit, three-component RGB pages. For the gray one, both
// the bitmap itself and the parameters are updated to match.
TEST(PostScript, GrayAndPaletteImagesAreWrittenAsRgb) {
  TempDir dir;
  TPxBitmap gray = MakePattern(33, 17, px8g);
  const Saved g = Save(dir, gray, "g.ps", [](TIOParamsVals&) {});
  EXPECT_EQ(gray.PixelFormat(), px24RGB) << "the bitmap itself is converted";
  EXPECT_NE(g.bytes.find("\r\n33 17 8\r\n"), std::string::npos);
  EXPECT_EQ(g.params.BitsPerSample, 8);
  EXPECT_EQ(g.params.SamplesPerPixel, 3);

  TPxBitmap pal = MakePattern(20, 10, px8p);
  const Saved p = Save(dir, pal, "p.ps", [](TIOParamsVals& params) {
    params.BitsPerSample = 4;  // as read from a 4-bit file
    params.SamplesPerPixel = 1;
  });
  // The 4 bits asked for are not kept: the palette page still has 8 bits per sample and three
  // components.
  EXPECT_NE(p.bytes.find("\r\n20 10 8\r\n"), std::string::npos);
  EXPECT_NE(p.bytes.find("true 3\r\n"), std::string::npos);
}

// RGB codes 0, 1, 2 and 9 write run-length planes, and 3 writes JPEG. Bilevel codes 0 and 7 write
// run-length, 1 writes Group 4 (/K -1), and 2 and 3 write /K 1. Paper the size of the bitmap makes
// the 72 dpi rendering one pixel per pixel, and 203 is not a multiple of 8.
TEST(PostScript, EveryCodingRendersToTheBitmap) {
  if (!HaveRenderers()) GTEST_SKIP() << "gs is not installed";
  TempDir dir;
  struct Case {
    bool bilevel;
    int compression;
    const char* marker;
    bool jpeg = false;
  } cases[] = {
      {false, 0, "/RunLengthDecode filter rstr"},  {false, 1, "/RunLengthDecode filter rstr"},
      {false, 2, "/RunLengthDecode filter rstr"},  {false, 3, "/DCTDecode filter", true},
      {false, 9, "/RunLengthDecode filter rstr"},  {true, 0, "/RunLengthDecode filter\r\n"},
      {true, 1, "<< /K -1 "},                      {true, 2, "<< /K 1 "},
      {true, 3, "<< /K 1 "},                       {true, 7, "/RunLengthDecode filter\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bilevel ? "bilevel" : "rgb") + " coding " + std::to_string(c.compression));
    TPxBitmap bmp = c.bilevel ? MixedBilevel(203, 75) : MixedRgb(150, 61);
    const RgbaImage expected = ToRgba(bmp);
    const Saved s = Save(dir, bmp, "c" + std::to_string(c.compression) + (c.bilevel ? "b" : "c") + ".ps",
                         [&](TIOParamsVals& p) {
                           p.PS_Compression = c.compression;
                           p.PS_PaperWidth = bmp.Width();
                           p.PS_PaperHeight = bmp.Height();
                         });
    ASSERT_FALSE(s.aborting);
    EXPECT_NE(s.bytes.find(c.marker), std::string::npos);
    const RgbaImage got = RenderPs(s.path, bmp.Width(), bmp.Height(), c.bilevel);
    ASSERT_FALSE(got.empty()) << "Ghostscript failed";
    // Only the JPEG case has embedded data to compare with. Every other case must render exactly.
    ExpectRendered(got, expected, c.jpeg ? PsPageData(s.bytes) : "");
  }
}

TEST(PostScript, JpegColourSpacesThePageCanShow) {
  if (!HaveRenderers()) GTEST_SKIP() << "gs is not installed";
  TempDir dir;
  // Each JPEG_ColorSpace from 0 to 4 is tried. 1 gives a one-component page (false 1) and every
  // other value three components (false 3), while the parameter itself is left unchanged.
  for (const int cs : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE("JPEG_ColorSpace " + std::to_string(cs));
    TPxBitmap bmp = MakePattern(64, 48);
    if (cs == 1) {  // a gray picture, so the gray JPEG can match it
      // Converting through gray and back to RGB leaves the colour bitmap holding only gray values.
      ConvertPixelFormatInPlace(bmp, px8g);
      ConvertPixelFormatInPlace(bmp, px24RGB);
    }
    const RgbaImage expected = ToRgba(bmp);
    const Saved s = Save(dir, bmp, "j" + std::to_string(cs) + ".ps", [&](TIOParamsVals& p) {
      p.PS_Compression = 3;
      p.JPEG_ColorSpace = cs;
      p.PS_PaperWidth = 64;
      p.PS_PaperHeight = 48;
    });
    ASSERT_FALSE(s.aborting);
    EXPECT_EQ(s.params.JPEG_ColorSpace, cs) << "the field is left as it was";
    EXPECT_NE(s.bytes.find(cs == 1 ? "\r\nfalse 1\r\n" : "\r\nfalse 3\r\n"), std::string::npos);
    ExpectRendered(RenderPs(s.path, 64, 48, false), expected, PsPageData(s.bytes));
  }
}

// ---- PDF ----

namespace {

// Object bodies by number, plus the trailer's /Size, /Root and /Info. The three values stay zero
// when the trailer does not match.
struct PdfObjects {
  std::map<int, std::string> bodies;  // object number -> text between "obj\n" and "\nendobj"
  int size = 0, root = 0, info = 0;
};

// Checks the cross-reference table against the file and returns the objects.
PdfObjects ParsePdf(const std::string& pdf) {
  PdfObjects o;
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n"));
  EXPECT_TRUE(pdf.ends_with("\n%%EOF\n"));
  // startxref, taken from its last occurrence, gives the byte offset of the xref keyword.
  const size_t sx = pdf.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  const size_t xref = std::stoul(pdf.substr(sx + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  std::smatch m;
  const std::string tableHead = pdf.substr(xref, 64);
  EXPECT_TRUE(std::regex_search(tableHead, m, std::regex("^xref\n0 (\\d+)\n")));
  const int count = std::stoi(m[1]);
  const size_t first = xref + m[0].length();
  // Entry 0 is the head of the free list. Every entry is exactly 20 bytes, so entry n sits at
  // first + 20 * n.
  EXPECT_EQ(pdf.substr(first, 20), "0000000000 65535 f \n");
  for (int n = 1; n < count; ++n) {
    const std::string entry = pdf.substr(first + 20 * n, 20);
    EXPECT_TRUE(std::regex_match(entry, std::regex("\\d{10} 00000 n \n"))) << entry;
    // Each in-use offset must land on its "n 0 obj" line, and the body runs to the next
    // \nendobj\n.
    const size_t at = std::stoul(entry.substr(0, 10));
    const std::string head = std::to_string(n) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(at, head.size(), head), 0) << "object " << n;
    const size_t end = pdf.find("\nendobj\n", at);
    o.bodies[n] = pdf.substr(at + head.size(), end - at - head.size());
  }
  // The trailer follows the last entry directly and must match the exact text below, /Info
  // included.
  const std::string trailer = pdf.substr(first + 20 * count);
  EXPECT_TRUE(std::regex_match(trailer, m,
                               std::regex("trailer\n<< /Size (\\d+)\n/Root (\\d+) 0 R\n/Info (\\d+) 0 R\n>>\n"
                                          "startxref\n\\d+\n%%EOF\n")))
      << trailer;
  // The captures are read only when the regex matched. Otherwise size, root and info stay zero,
  // and the size check fails.
  if (m.size() == 4) {
    o.size = std::stoi(m[1]);
    o.root = std::stoi(m[2]);
    o.info = std::stoi(m[3]);
  }
  EXPECT_EQ(o.size, count);
  return o;
}

// Without qpdf installed the check counts as passed. Otherwise the result is qpdf --check's exit
// status, with its output handed back.
bool QpdfChecks(const std::string& path, std::string* output = nullptr) {
  if (!HaveTool("qpdf")) return true;
  int status = 0;
  const std::string out = RunCommand("qpdf --check " + ShellQuote(path) + " 2>&1", &status);
  if (output) *output = out;
  return status == 0;
}

}  // namespace

// The default PDF has eight xref entries: object 0, which is free, plus seven objects in a fixed
// order: catalog, resources, image, content, page, pages, info.
TEST(Pdf, DefaultRgbDocumentObjects) {
  TempDir dir;
  TPxBitmap bmp = MixedRgb(640, 480);
  const Saved s = Save(dir, bmp, "page.pdf", [](TIOParamsVals&) {});
  ASSERT_FALSE(s.aborting);
  EXPECT_EQ(s.params.FileType, ioPDF);
  EXPECT_EQ(s.bytes.find('\r'), s.bytes.find("\xC8\xD2") == std::string::npos ? std::string::npos : s.bytes.find('\r'));
  const PdfObjects o = ParsePdf(s.bytes);
  ASSERT_EQ(o.size, 8);
  EXPECT_EQ(o.root, 1);
  EXPECT_EQ(o.info, 7);
  EXPECT_EQ(o.bodies.at(1), "<< /Type /Catalog\n/Pages 6 0 R\n>>");
  EXPECT_EQ(o.bodies.at(2), "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>");
  // /Length 921600 = 640 x 480 x 3, so by default the RGB samples are written uncompressed.
  const std::string imageHead =
      "<< /Type /XObject\n/Subtype /Image\n/Length 921600\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"
      "/Width 640\n/Height 480\n>>\nstream\n";
  ASSERT_EQ(o.bodies.at(3).substr(0, imageHead.size()), imageHead);
  // 10 is the length of \nendstream.
  EXPECT_EQ(o.bodies.at(3).size(), imageHead.size() + 921600 + 10);
  EXPECT_TRUE(o.bodies.at(3).ends_with("\nendstream"));
  const std::string rgb = o.bodies.at(3).substr(imageHead.size(), 921600);
  // Nine sample pixels across the corners, middle and edges. Stream byte c must equal bitmap byte
  // 2 - c.
  for (int y : {0, 239, 479})
    for (int x : {0, 300, 639})
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(static_cast<uint8_t>(rgb[(y * 640 + x) * 3 + c]), bmp.Scanline(y)[3 * x + 2 - c]);
  // The image is drawn 595 x 446 with its bottom at 842 - 446 = 396, so it sits at the top of the
  // page.
  const std::string content = "q\n595 0 0 446 0 396 cm\n/lm1 Do\nQ";
  EXPECT_EQ(o.bodies.at(4), "<< /Length " + std::to_string(content.size()) + "\n>>\nstream\n" + content +
                                "\nendstream");
  EXPECT_EQ(o.bodies.at(5),
            "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n/Parent 6 0 R\n>>");
  EXPECT_EQ(o.bodies.at(6), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
  // The info object holds only the creation date, written as 14 digits after D:.
  EXPECT_TRUE(std::regex_match(o.bodies.at(7), std::regex("<< /CreationDate \\(D:\\d{14}\\)\n>>"))) << o.bodies.at(7);
  std::string qpdf;
  EXPECT_TRUE(QpdfChecks(s.path, &qpdf)) << qpdf;
}

TEST(Pdf, InformationFieldsAreEscaped) {
  TempDir dir;
  TPxBitmap bmp = MixedBilevel(16, 16);
  const Saved s = Save(dir, bmp, "info.pdf", [](TIOParamsVals& p) {
    // Each field tries to break out of its string. Title holds brackets and a backslash, Author a
    // CR LF and a false /Root, and Producer a closing bracket and a dictionary end. The UTF-8
    // Keywords must become a hex text string.
    p.PDF_Title = "Report (draft) \\ v2";
    p.PDF_Author = "A\r\n/Root 9 0 R";
    p.PDF_Keywords = "caf\xC3\xA9";
    p.PDF_Producer = "x)>>";
  });
  const PdfObjects o = ParsePdf(s.bytes);
  ASSERT_EQ(o.info, 7);
  const std::string& info = o.bodies.at(7);
  EXPECT_TRUE(info.starts_with("<< /Title (Report \\(draft\\) \\\\ v2)\n/Author (A\\r\\n/Root 9 0 R)\n"
                               "/Keywords <FEFF00630061006600E9>\n/Producer (x\\)>>)\n/CreationDate (D:"))
      << info;
  std::string qpdf;
  EXPECT_TRUE(QpdfChecks(s.path, &qpdf)) << qpdf;
  // When pdfinfo is installed, it must show the title and keywords as they were given.
  if (HaveTool("pdfinfo")) {
    const std::string meta = RunCommand("pdfinfo " + ShellQuote(s.path) + " 2>&1");
    EXPECT_NE(meta.find("Title:           Report (draft) \\ v2"), std::string::npos) << meta;
    EXPECT_NE(meta.find("Keywords:        caf\xC3\xA9"), std::string::npos) << meta;
  }
}

// RGB 150 x 61 raw is 150 x 61 x 3 = 27450 bytes, written for codes 0, 1, 2, 3 and 8; code 4 gives
// DCT and 5 gives LZW. Bilevel 203 x 75 has 26-byte rows (203 bits rounded up), so 26 x 75 = 1950
// bytes raw for codes 0 and 6. Code 1 gives run-length, 2 Group 4, 3 and 4 /K 1, and 5 LZW.
TEST(Pdf, EveryCodingRendersToTheBitmap) {
  if (!HaveRenderers()) GTEST_SKIP() << "pdftoppm is not installed";
  TempDir dir;
  struct Case {
    bool bilevel;
    int compression;
    const char* entries;  // text expected in the image dictionary
    bool jpeg = false;
  } cases[] = {
      {false, 0, "/Length 27450\n/ColorSpace /DeviceRGB\n"},
      {false, 1, "/Length 27450\n/ColorSpace /DeviceRGB\n"},
      {false, 2, "/Length 27450\n/ColorSpace /DeviceRGB\n"},
      {false, 3, "/Length 27450\n/ColorSpace /DeviceRGB\n"},
      {false, 4, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n", true},
      {false, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n"},
      {false, 8, "/Length 27450\n/ColorSpace /DeviceRGB\n"},
      {true, 0, "/Length 1950\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n"},
      {true, 1, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray\n"},
      {true, 2,
       "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 203\n/Rows 75\n/EndOfLine false\n"
       "/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n/ColorSpace /DeviceGray\n",},
      {true, 3, "/DecodeParms << /K 1\n"},
      {true, 4, "/DecodeParms << /K 1\n"},
      {true, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceGray\n"},
      {true, 6, "/Length 1950\n/ColorSpace /DeviceGray\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bilevel ? "bilevel" : "rgb") + " coding " + std::to_string(c.compression));
    TPxBitmap bmp = c.bilevel ? MixedBilevel(203, 75) : MixedRgb(150, 61);
    const RgbaImage expected = ToRgba(bmp);
    const Saved s = Save(dir, bmp, "c" + std::to_string(c.compression) + (c.bilevel ? "b" : "c") + ".pdf",
                         [&](TIOParamsVals& p) {
                           p.PDF_Compression = c.compression;
                           p.PDF_PaperWidth = bmp.Width();
                           p.PDF_PaperHeight = bmp.Height();
                         });
    ASSERT_FALSE(s.aborting);
    // The writer stores bilevel code 4 back as 3 and leaves every other code as it was given.
    EXPECT_EQ(s.params.PDF_Compression, c.bilevel && c.compression == 4 ? 3 : c.compression);
    const PdfObjects o = ParsePdf(s.bytes);
    ASSERT_EQ(o.size, 8);
    EXPECT_NE(o.bodies.at(3).find(c.entries), std::string::npos) << o.bodies.at(3).substr(0, 300);
    std::string qpdf;
    EXPECT_TRUE(QpdfChecks(s.path, &qpdf)) << qpdf;
    // pdftoppm is asked for colour or gray to match the bitmap.
    const RgbaImage got = RenderPdf(s.path, c.bilevel);
    ASSERT_FALSE(got.empty()) << "pdftoppm failed";
    const std::string jpeg = c.jpeg ? ImageData(o.bodies.at(3)) : "";
    ExpectRendered(got, expected, jpeg);
    // Ghostscript reads the same file to the same pixels.
    int status = 0;
    const std::string png = s.path + ".gs.ppm";
    // At 72 dpi without -g, Ghostscript sizes its output by the page, which here is the size of
    // the bitmap.
    RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -r72 -sDEVICE=ppmraw -sOutputFile=" + ShellQuote(png) + " " +
                   ShellQuote(s.path) + " 2>&1",
               &status);
    const RgbaImage viaGs = ParseNetpbm(Text(ReadFile(png)));
    ExpectRendered(viaGs, expected, jpeg);
  }
}

TEST(Pdf, JpegGrayAndCmykColourSpaces) {
  if (!HaveRenderers()) GTEST_SKIP() << "pdftoppm is not installed";
  TempDir dir;
  // A gray bitmap saved as JPEG with colour space 1 gives a DeviceGray image, and with 3 a
  // DeviceRGB one. Both must render as the gray picture.
  for (const int cs : {1, 3}) {
    SCOPED_TRACE("JPEG_ColorSpace " + std::to_string(cs));
    TPxBitmap bmp = MakePattern(40, 30, px8g);
    const RgbaImage expected = ToRgba(bmp);
    const Saved s = Save(dir, bmp, "j" + std::to_string(cs) + ".pdf", [&](TIOParamsVals& p) {
      p.PDF_Compression = 4;
      p.JPEG_ColorSpace = cs;
      p.PDF_PaperWidth = 40;
      p.PDF_PaperHeight = 30;
    });
    ASSERT_FALSE(s.aborting);
    const PdfObjects o = ParsePdf(s.bytes);
    EXPECT_NE(o.bodies.at(3).find(cs == 1 ? "/ColorSpace /DeviceGray\n" : "/ColorSpace /DeviceRGB\n"),
              std::string::npos);
    ExpectRendered(RenderPdf(s.path, false), expected, ImageData(o.bodies.at(3)));
  }
}

// A 40 x 10 black bitmap on the default page must fill the full width at the top and leave the
// rest of the page white.
TEST(Pdf, PlacedAtTheTopLeftOfTheDefaultPage) {
  if (!HaveRenderers()) GTEST_SKIP() << "pdftoppm is not installed";
  TempDir dir;
  TPxBitmap bmp;
  bmp.Allocate(40, 10, px24RGB);
  std::memset(bmp.Scanline(0), 0, bmp.SizeBytes());  // black, on a white page
  const Saved s = Save(dir, bmp, "place.pdf", [](TIOParamsVals&) {});
  // Rendered at 288 dpi and sampled down, so the page comes back as 595 x 842 pixels.
  const RgbaImage page = RenderPdf(s.path, false);
  ASSERT_EQ(page.width, 595);
  ASSERT_EQ(page.height, 842);
  // Reads byte 0 of each RGBA pixel.
  auto at = [&](int x, int y) { return page.pixels[(static_cast<size_t>(y) * page.width + x) * 4]; };
  EXPECT_EQ(at(2, 2), 0);
  EXPECT_EQ(at(592, 145), 0);      // 595 x 149 (148.75 rounded) points of black
  // Row 152 lies below the 149 rows of image, so the page is white there.
  EXPECT_EQ(at(300, 152), 255);
  EXPECT_EQ(at(300, 700), 255);
}

// For both formats, saving an empty bitmap must abort and create no file.
TEST(PsPdf, FailedWritesAndMissingImagesSetAborting) {
  TempDir dir;
  for (const char* name : {"x.ps", "x.pdf"}) {
    TPxBitmap empty;
    TImageIO io(&empty);
    io.SaveToFile(dir.file(name));
    EXPECT_TRUE(io.Aborting) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file(name)));
  }
  // A full disk: the device refuses every byte.
  if (std::filesystem::exists("/dev/full")) {
    TPxBitmap bmp = MixedRgb(30, 20);
    for (const int type : {ioPS, ioPDF}) {
      TImageIO io(&bmp);
      // Every write to /dev/full fails, so the save must abort with an error message.
      TPxFileStream full("/dev/full", TPxFileStream::Mode::ReadWrite);
      io.SaveToStream(full, type);
      EXPECT_TRUE(io.Aborting) << type;
      EXPECT_FALSE(io.LastError.empty());
    }
  }
}

// The PDF starts 13 bytes into the stream. Running ParsePdf on the rest checks that the xref
// offsets count from the document's first byte, not from the stream's.
TEST(PsPdf, StreamSaveAtAnOffsetKeepsTheDocumentValid) {
  TPxBitmap bmp = MixedRgb(30, 20);
  TImageIO io(&bmp);
  TPxMemoryStream out;
  out.Write("leading bytes", 13);
  io.SaveToStream(out, ioPDF);
  ASSERT_FALSE(io.Aborting);
  const std::string all = Text(out.Buffer());
  const PdfObjects o = ParsePdf(all.substr(13));
  EXPECT_EQ(o.size, 8);
  EXPECT_EQ(io.Params.FileType, ioPDF);
  // A stream save records the type but no file name.
  EXPECT_TRUE(io.Params.FileName.empty());
}

TEST(PsPdf, ProgressPerRowForRunLengthPages) {
  TPxBitmap bmp = MixedRgb(10, 3);
  TImageIO io(&bmp);
  std::vector<int> seen;
  io.OnProgress = [&](TImageIO&, int p) { seen.push_back(p); };
  TPxMemoryStream ps;
  io.SaveToStream(ps, ioPS);
  // With 3 rows, 33 and 67 are 100 / 3 and 200 / 3 rounded.
  EXPECT_EQ(seen, (std::vector<int>{0, 33, 67, 100})) << "rows, then the finish-work step";
  seen.clear();
  TPxMemoryStream pdf;
  io.SaveToStream(pdf, ioPDF);
  EXPECT_EQ(seen, (std::vector<int>{100})) << "an uncompressed PDF page reports nothing itself";
}
