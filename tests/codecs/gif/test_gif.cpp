// GIF codec: every frame of the public suites against ImageMagick, the conformance
// suite's expected pixels, animations made with gifsicle, the frame counter and the
// animation test, writer round trips, and damaged input.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "codecs/gif/gif.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/image_io.h"
#include "codecs/lzw/lzw.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace px;
using test::RgbaImage;

namespace {

// Registers the GIF codec once for the whole suite, before any test runs. Every load and save
// below goes through `ioGIF`, so it needs this registration.
class GifTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterGifCodec(); }
};

// Result of one load. `aborted` and `error` are read from the `TImageIO` after the call. `params`
// holds the fields the reader filled in, or for a failed load whatever it left behind.
struct Loaded {
  TPxBitmap bitmap;
  std::unique_ptr<TIOParamsVals> params;
  bool aborted = false;
  std::string error;
};

// Reads frame `index` through a memory view of `bytes`, so `bytes` must outlive the call, which
// holds here. `native` sets `NativePixelFormat`: as FramesAndTheirFields checks, palette frames
// then stay `px8p` with their indices. `paramsOnly` reads only the header fields and leaves the
// bitmap alone.
Loaded LoadBytes(const std::vector<uint8_t>& bytes, int index = 0, bool native = false, bool paramsOnly = false) {
  Loaded r;
  TImageIO io(&r.bitmap);
  io.NativePixelFormat = native;
  io.Params.GIF_ImageIndex = index;
  TPxMemoryStream stream = TPxMemoryStream::View(bytes);
  if (paramsOnly) io.ReadInfoFromStreamAs(stream, ioGIF);
  else io.LoadStreamAs(stream, ioGIF);
  r.aborted = io.Aborting;
  r.error = io.LastError;
  // `io` and its `Params` end with this function, so the fields are copied into the result.
  r.params = std::make_unique<TIOParamsVals>(io.Params);
  return r;
}

Loaded LoadFile(const fs::path& path, int index = 0, bool native = false) {
  return LoadBytes(test::ReadFile(path.string()), index, native);
}

// Writes a copy, so the writer never touches the caller's bitmap. `ResetAllParameters` runs before
// `setup`, so each save starts from defaults taken from the copy and `setup` overrides only what
// it sets. On failure the returned buffer is checked for emptiness, and `aborted` reports
// `Aborting`.
std::vector<uint8_t> Save(const TPxBitmap& bitmap, const std::function<void(TIOParamsVals&)>& setup = {},
                          bool* aborted = nullptr) {
  TPxBitmap copy = bitmap;
  TImageIO io(&copy);
  io.Params.ResetAllParameters(&copy);
  if (setup) setup(io.Params);
  TPxMemoryStream stream;
  io.SaveToStream(stream, ioGIF);
  if (aborted) *aborted = io.Aborting;
  return stream.Buffer();
}

// What gifsicle reports per frame.
struct FrameInfo {
  // `delay` is in hundredths of a second and `disposal` uses the numbers the reader stores in
  // `GIF_Action`. Both come from GifsicleFrames.
  int width = 0, height = 0, x = 0, y = 0, delay = 0, disposal = 0;
  bool transparent = false, interlaced = false;
};

// Parses `gifsicle -I`. A nonzero exit gives an empty list. A line starting with `+` opens a
// frame: its third token is read as `WxH`, and later tokens may be `at X,Y`, `transparent` or
// `interlaced`. Lines after that add disposal and delay to the last frame opened.
std::vector<FrameInfo> GifsicleFrames(const std::string& path) {
  int status = 0;
  const std::string out = test::RunCommand("gifsicle -I " + test::ShellQuote(path) + " 2>/dev/null", &status);
  std::vector<FrameInfo> frames;
  if (status != 0) return frames;
  // Unknown disposal names become -1, which matches no value the reader reports.
  static const std::map<std::string, int> kDisposal = {{"none", 0}, {"asis", 1}, {"background", 2}, {"previous", 3}};
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    // A new frame line. Its fields are parsed here and the frame is appended before any disposal
    // or delay line for it.
    if (word == "+") {
      FrameInfo f;
      std::string hash, size;
      in >> word >> hash >> size;
      std::sscanf(size.c_str(), "%dx%d", &f.width, &f.height);
      while (in >> word) {
        if (word == "at") {
          in >> word;
          std::sscanf(word.c_str(), "%d,%d", &f.x, &f.y);
        } else if (word == "transparent") {
          f.transparent = true;
        } else if (word == "interlaced") {
          f.interlaced = true;
        }
      }
      frames.push_back(f);
      continue;
    }
    // Lines before the first frame (screen and loop information) belong to no frame and are
    // skipped.
    if (frames.empty()) continue;
    // Starts with the word already read. `word` is cleared before each extraction, so a failed
    // read leaves it empty and ends the loop.
    for (; !word.empty(); word.clear(), in >> word) {
      if (word == "disposal") {
        in >> word;
        frames.back().disposal = kDisposal.count(word) ? kDisposal.at(word) : -1;
      } else if (word == "delay") {
        in >> word;
        // Seconds become hundredths, rounded: "0.25" gives lround(25.0) = 25, and "0.1" gives 10.
        frames.back().delay = static_cast<int>(std::lround(std::stod(word) * 100));
      }
    }
  }
  return frames;
}

// Every frame as ImageMagick decodes it, each at its own size (not composed).
std::vector<RgbaImage> ImageMagickFrames(const std::string& path) {
  // `convert` writes every frame as its own PAM, one after another on stdout. The loop below cuts
  // that output into one image per header. A nonzero exit status returns an empty list.
  int status = 0;
  const std::string out =
      test::RunCommand("/usr/bin/convert " + test::ShellQuote(path) + " -depth 8 pam:- 2>/dev/null", &status);
  std::vector<RgbaImage> frames;
  if (status != 0) return frames;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find("ENDHDR\n", at);
    // Bytes after the last complete header are ignored.
    if (end == std::string::npos) break;
    std::istringstream hdr(out.substr(at, end - at));
    std::string key;
    size_t w = 0, h = 0, depth = 0;
    while (hdr >> key) {
      if (key == "WIDTH") hdr >> w;
      else if (key == "HEIGHT") hdr >> h;
      else if (key == "DEPTH") hdr >> depth;
    }
    // Each chunk is the header, the 7 bytes of "ENDHDR\n", then w·h·depth one-byte samples. For
    // example, 40x30 at depth 4 is 4800 bytes. The chunk from `at` to `next` is handed to
    // ParseNetpbm whole.
    const size_t next = end + 7 + w * h * depth;
    frames.push_back(test::ParseNetpbm(out.substr(at, next - at)));
    at = next;
  }
  return frames;
}

// Same size, same transparency, same colour wherever both are opaque. Returns a
// description of the first difference, empty when they match.
std::string CompareFrames(const RgbaImage& ours, const RgbaImage& theirs) {
  // Sizes are checked first. After that, both pixel arrays have the same length and can be indexed
  // in step.
  if (ours.width != theirs.width || ours.height != theirs.height)
    return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " vs " +
           std::to_string(theirs.width) + "x" + std::to_string(theirs.height);
  for (size_t i = 0; i < ours.pixels.size(); i += 4) {
    const uint8_t* a = &ours.pixels[i];
    const uint8_t* b = &theirs.pixels[i];
    // Only alpha 255 counts as opaque, so any lower alpha is treated as transparent. Colour is
    // compared only where both images are opaque.
    const bool opaqueA = a[3] == 255, opaqueB = b[3] == 255;
    if (opaqueA != opaqueB || (opaqueA && (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]))) {
      // Turns a byte offset into a pixel position. For example, i = 52 at width 5 gives p = 13,
      // which reports (3, 2).
      const size_t p = i / 4;
      return "pixel (" + std::to_string(p % static_cast<size_t>(ours.width)) + ", " +
             std::to_string(p / static_cast<size_t>(ours.width)) + ")";
    }
  }
  return "";
}

// Both tools are needed: ImageMagick at a fixed path and gifsicle found through HaveTool. Tests
// skip, or skip their reference checks, when either is missing.
bool HaveReferenceTools() { return fs::exists("/usr/bin/convert") && test::HaveTool("gifsicle"); }

// Sorted because directory iteration order is unspecified. This keeps the order of files and
// traces the same from run to run.
std::vector<fs::path> SuiteFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(test::TestData("gif")))
    if (e.is_regular_file() && e.path().extension() == ".gif") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Malformed on purpose (see the suite's README): decoders disagree about them, so they
// are checked for safe handling instead of against a reference.
bool IsMalformed(const fs::path& p) {
  // `rfind(prefix, 0) == 0` is a starts-with test on the file name.
  const std::string name = p.filename().string();
  for (const char* prefix : {"crashtest-", "stall-", "decompression_bomb", "zero", "invalid-", "overflow-", "max-",
                             "image-zero-", "no-data", "plain-text", "zero_width"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// Checks every frame of a file: pixels against ImageMagick, the frame fields against gifsicle.
void ExpectFramesMatchReferences(const fs::path& path) {
  // Every failure below names the file and, through the inner trace, the frame.
  SCOPED_TRACE(path.string());
  const std::vector<RgbaImage> reference = ImageMagickFrames(path.string());
  std::vector<FrameInfo> info = GifsicleFrames(path.string());
  // A fatal assertion in this helper returns only from the helper, so the calling test carries on
  // with its next file.
  ASSERT_FALSE(reference.empty());
  // gifsicle stops at a stray byte between blocks; ImageMagick, like this reader, passes
  // over it, so its frame count is the reference.
  const bool infoComplete = info.size() == reference.size();
  // After the resize, `info[k]` is valid for every reference frame. When gifsicle listed a
  // different number of frames, the field checks are skipped through `infoComplete`.
  info.resize(reference.size());
  EXPECT_EQ(GifFrameCount(path.string()), static_cast<int>(reference.size()));
  const std::vector<uint8_t> bytes = test::ReadFile(path.string());
  for (size_t k = 0; k < reference.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    // Each frame is a separate load of the same bytes with its own `GIF_ImageIndex`.
    const Loaded ours = LoadBytes(bytes, static_cast<int>(k));
    ASSERT_FALSE(ours.aborted) << ours.error;
    const TIOParamsVals& p = *ours.params;
    // Every frame load reports the file's total frame count, not just the frame asked for.
    EXPECT_EQ(p.GIF_ImageCount, static_cast<int>(reference.size()));
    EXPECT_EQ(CompareFrames(test::ToRgba(ours.bitmap), reference[k]), "");
    if (!infoComplete) continue;
    EXPECT_EQ(p.Width, info[k].width);
    EXPECT_EQ(p.Height, info[k].height);
    EXPECT_EQ(p.GIF_XPos, info[k].x);
    EXPECT_EQ(p.GIF_YPos, info[k].y);
    EXPECT_EQ(p.GIF_DelayTime, info[k].delay);
    EXPECT_EQ(p.GIF_Action, info[k].disposal);
    EXPECT_EQ(p.GIF_Transparent, info[k].transparent);
    EXPECT_EQ(p.GIF_Interlaced, info[k].interlaced);
  }
}

std::string ReadText(const fs::path& p) {
  // A missing or unreadable file gives an empty string.
  std::ifstream f(p);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The value of `key = value` in a conformance test's description (first match).
std::string ConfValue(const std::string& conf, const std::string& key) {
  std::istringstream in(conf);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + " =", 0) == 0) return line.size() > key.size() + 3 ? line.substr(key.size() + 3) : "";
  return "";
}

}  // namespace

// ---- reading, against independent decoders ----

TEST_F(GifTest, EverySuiteFrameMatchesIndependentDecoders) {
  if (!HaveReferenceTools()) GTEST_SKIP() << "ImageMagick or gifsicle not installed";
  int files = 0;
  for (const fs::path& path : SuiteFiles()) {
    // The malformed files are covered by MalformedSuiteFilesAreHandledSafely instead.
    if (IsMalformed(path)) continue;
    ExpectFramesMatchReferences(path);
    ++files;
  }
  // Requiring more than 100 files stops a missing or empty data directory from passing silently.
  EXPECT_GT(files, 100);
}

// The conformance suite's single-image tests whose image fills the screen: exact
// expected pixels (RGBA), or no image at all where the suite expects none.
TEST_F(GifTest, ConformanceSuiteSingleImages) {
  const fs::path dir = test::TestData("gif/pygif-suite");
  int checked = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".conf") continue;
    const std::string conf = ReadText(e.path());
    // The `.conf` file names the GIF it describes. The trace below names the `.conf` file.
    const fs::path gif = dir / ConfValue(conf, "input");
    SCOPED_TRACE(e.path().filename().string());
    // An empty `frames` value means the suite expects no image from this file.
    const std::string frames = ConfValue(conf, "frames");
    // stoi throws when the key is missing, and gtest reports that as a failure of this test.
    const int screenW = std::stoi(ConfValue(conf, "width")), screenH = std::stoi(ConfValue(conf, "height"));
    // Deliberate differences: the suite renders plain-text extensions itself and then
    // expects no image, here the image that follows is shown; indices beyond the colour
    // table show black, as in other lenient decoders; frames of 65000 rows or columns
    // from a few bytes are refused (the reader's guard against absurd sizes).
    const std::string name = gif.filename().string();
    if (name == "plain-text.gif" || name == "invalid-colors.gif" || name == "max-height.gif" || name == "max-width.gif")
      continue;
    // Frame 0 is loaded without native format, so the bitmap converts to RGBA for comparison.
    const Loaded ours = LoadFile(gif);
    // Where the suite expects nothing, the reader must abort. Nothing else is checked for these
    // files.
    if (frames.empty()) {
      EXPECT_TRUE(ours.aborted) << "the suite expects no image";
      ++checked;
      continue;
    }
    // The expected RGBA files are screen-sized. So only single-frame files whose one frame sits at
    // the origin and fills the screen are compared. Others are skipped and not counted.
    if (frames != "frame0" || ours.params->GIF_ImageCount != 1 || ours.params->GIF_XPos != 0 ||
        ours.params->GIF_YPos != 0 || ours.params->Width != screenW || ours.params->Height != screenH)
      continue;
    ASSERT_FALSE(ours.aborted) << ours.error;
    const std::string pixelsKey = "pixels = ";
    // The search for "pixels = " starts at the "[frame0]" section. If that section is missing, the
    // first find gives npos, the second search also gives npos, and the assertion fails.
    const size_t at = conf.find(pixelsKey, conf.find("[frame0]"));
    ASSERT_NE(at, std::string::npos);
    // The file name runs from just after "pixels = " to the end of that line.
    const std::string rgbaName = conf.substr(at + pixelsKey.size(), conf.find('\n', at) - at - pixelsKey.size());
    RgbaImage expected;
    expected.width = screenW;
    expected.height = screenH;
    expected.pixels = test::ReadFile((dir / rgbaName).string());
    // The expected file is raw RGBA with no header, so its size must be exactly width·height·4
    // bytes.
    ASSERT_EQ(expected.pixels.size(), static_cast<size_t>(screenW) * screenH * 4);
    EXPECT_EQ(CompareFrames(test::ToRgba(ours.bitmap), expected), "");
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

// Animations assembled by gifsicle and by ImageMagick: frame count, delays, disposal,
// positions, transparency and interlacing against both tools, and the animation test.
TEST_F(GifTest, AnimationsMadeByOtherTools) {
  if (!HaveReferenceTools()) GTEST_SKIP() << "ImageMagick or gifsicle not installed";
  test::TempDir dir;
  const std::string im = "/usr/bin/convert ";
  int status = 0;
  // Only this command's status is asserted. The next two overwrite `status`, which is then set by
  // the gifsicle call and asserted after it.
  test::RunCommand(im + "-size 40x30 xc:red " + dir.file("a.gif"), &status);
  ASSERT_EQ(status, 0);
  test::RunCommand(im + "-size 12x9 gradient:blue-yellow " + dir.file("b.gif"), &status);
  test::RunCommand(im + "-size 16x16 xc:blue -fill yellow -draw 'rectangle 4,4 11,11' " + dir.file("c.gif"), &status);
  const std::string sicle = dir.file("sicle.gif");
  // gifsicle applies each option to the input that follows it. Frame 0 gets delay 10 and
  // background disposal. Frame 1 gets delay 25, previous disposal, position 5,7 and interlacing.
  // Frame 2 gets delay 3, no disposal, position 30,20, and blue made transparent.
  test::RunCommand("gifsicle --loopcount=forever -d 10 --disposal=background " + dir.file("a.gif") +
                       " -d 25 --disposal=previous --position 5,7 -i " + dir.file("b.gif") +
                       " -d 3 --disposal=none --position 30,20 --transparent '#0000ff' " + dir.file("c.gif") +
                       " -o " + sicle,
                   &status);
  ASSERT_EQ(status, 0);
  ExpectFramesMatchReferences(sicle);
  EXPECT_TRUE(IsAnimatedGif(sicle));
  // Frame 2 is blue with a yellow square. Its blue is the transparent colour, so the loaded bitmap
  // must carry alpha.
  const Loaded third = LoadFile(sicle, 2);
  ASSERT_FALSE(third.aborted);
  EXPECT_TRUE(third.bitmap.HasAlpha());

  const std::string magick = dir.file("magick.gif");
  // Three frames: 32x24 green, a 10x8 gradient at offset 3,4, and a fully transparent 5x5 at 0,0.
  // The delay and dispose settings apply to the images that follow them.
  test::RunCommand(im + "-delay 20 -dispose Previous -size 32x24 xc:green -page +3+4 -size 10x8 gradient:red-white " +
                       "-delay 7 -dispose Background -page +0+0 -size 5x5 xc:none -loop 0 " + magick,
                   &status);
  ASSERT_EQ(status, 0);
  ExpectFramesMatchReferences(magick);
  // ImageMagick puts the first graphic control before the looping extension, so by the
  // rule the viewer uses (the looping extension must be the first block) this file does
  // not animate.
  EXPECT_FALSE(IsAnimatedGif(magick));
  // The frame count does not depend on the animation test. The file still counts three frames.
  EXPECT_EQ(CountImagesInFile(magick), 3);
}

// Byte-level GIF assembly for the cases no tool writes.
struct TestFrame {
  int x = 0, y = 0, w = 1, h = 1;
  // One byte per pixel, in 0..3, because BuildGif always writes minimum code size 2.
  std::vector<uint8_t> indices;     // encoded with minimum code size 2
  // Lets a test put in any code stream, including invalid ones. The minimum code size byte is
  // still 2.
  std::vector<uint8_t> rawCodes;    // used instead of `indices` when not empty
  // Its size should be a power of two: bitsOf rounds up when writing the size field, but only the
  // given entries are written.
  std::vector<TRGB> local;          // local colour table (2^n entries)
  // When 0 or more, the frame gets a graphic control whose only flag is transparency.
  int transparentIndex = -1;        // graphic control with this index
  bool interlaced = false;
};

// Builds a GIF89a file byte by byte. It writes the screen descriptor, an optional global table,
// then `beforeFirstBlock` verbatim (for application or comment extensions ahead of the frames).
// Each frame gets an optional graphic control, a descriptor, an optional local table, and data
// split into sub-blocks. The file ends with the trailer 0x3B.
std::vector<uint8_t> BuildGif(int screenW, int screenH, const std::vector<TRGB>& global, const std::vector<TestFrame>& frames,
                              const std::vector<uint8_t>& beforeFirstBlock = {}) {
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a'};
  // GIF stores 16-bit values little-endian, low byte first.
  auto u16 = [&](int v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto table = [&](const std::vector<TRGB>& t) {
    for (const TRGB& c : t) f.insert(f.end(), {c.r, c.g, c.b});
  };
  // Smallest b of at least 1 with 2^b ≥ n: n=4 gives 2, n=2 gives 1, n=1 gives 1. The packed size
  // field stores b − 1.
  auto bitsOf = [](size_t n) { int b = 1; while ((size_t{1} << b) < n) ++b; return b; };
  u16(screenW);
  u16(screenH);
  // The global table flag plus the size field, so kFour writes 0x81. Without a table the byte is
  // 0. The next two bytes (background index and aspect ratio) are written as 0.
  f.push_back(global.empty() ? 0 : static_cast<uint8_t>(0x80 | (bitsOf(global.size()) - 1)));
  f.push_back(0);
  f.push_back(0);
  table(global);
  f.insert(f.end(), beforeFirstBlock.begin(), beforeFirstBlock.end());
  for (const TestFrame& fr : frames) {
    // Block size 4, packed byte 1 (transparency flag only), delay 0, the transparent index, then
    // the terminator.
    if (fr.transparentIndex >= 0) f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(fr.transparentIndex), 0});
    f.push_back(0x2C);
    u16(fr.x);
    u16(fr.y);
    u16(fr.w);
    u16(fr.h);
    // The local table flag and size combine with the interlace flag 0x40 in the descriptor's
    // packed byte.
    f.push_back(static_cast<uint8_t>((fr.local.empty() ? 0 : 0x80 | (bitsOf(fr.local.size()) - 1)) | (fr.interlaced ? 0x40 : 0)));
    table(fr.local);
    std::vector<uint8_t> codes = fr.rawCodes;
    if (codes.empty()) GifLzwEncode(fr.indices, 2, codes);
    f.push_back(2);
    // Sub-blocks hold at most 255 bytes each. For example, 600 code bytes become 255, 255 and 90,
    // followed by the zero terminator.
    for (size_t at = 0; at < codes.size(); at += 255) {
      const size_t n = std::min<size_t>(255, codes.size() - at);
      f.push_back(static_cast<uint8_t>(n));
      f.insert(f.end(), codes.begin() + static_cast<std::ptrdiff_t>(at), codes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    f.push_back(0);
  }
  f.push_back(0x3B);
  return f;
}

// Indices 0..3 are black, red, green and blue. Later tests read these colours back, for example
// index 1 as full red.
const std::vector<TRGB> kFour = {RGBColor(0, 0, 0), RGBColor(255, 0, 0), RGBColor(0, 255, 0), RGBColor(0, 0, 255)};

// Every pixel gets the same index. With kFour, index 1 gives red, 2 green and 3 blue.
TestFrame Solid(int w, int h, uint8_t index) {
  TestFrame f;
  f.w = w;
  f.h = h;
  f.indices.assign(static_cast<size_t>(w) * static_cast<size_t>(h), index);
  return f;
}

TEST_F(GifTest, FrameCountAndAnimationTest) {
  // A NETSCAPE2.0 application extension with one 3-byte sub-block. The next line has the same
  // layout with another identifier, which must not count as animation.
  const std::vector<uint8_t> netscape = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  const std::vector<uint8_t> animexts = {0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 3, 1, 0, 0, 0};
  const std::vector<uint8_t> comment = {0x21, 0xFE, 2, 'h', 'i', 0};
  std::vector<uint8_t> commentThenNetscape = comment;
  commentThenNetscape.insert(commentThenNetscape.end(), netscape.begin(), netscape.end());
  const std::vector<TestFrame> three = {Solid(2, 2, 1), Solid(1, 1, 2), Solid(2, 1, 3)};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool animated;
    int frames;
  };
  // Neither the screen nor the frames have a colour table. Counting and the animation test must
  // still work.
  std::vector<uint8_t> noTable = BuildGif(2, 2, {}, three, netscape);
  // A file animates only when a NETSCAPE2.0 extension is the first block after the header and
  // table. A comment before it, or another application name, makes it false. Frame counts count
  // image descriptors whatever comes first.
  const std::vector<Case> cases = {
      {"NETSCAPE2.0 first", BuildGif(2, 2, kFour, three, netscape), true, 3},
      {"NETSCAPE2.0 without global table", noTable, true, 3},
      {"one frame, looping", BuildGif(2, 2, kFour, {Solid(2, 2, 1)}, netscape), true, 1},
      {"no application extension", BuildGif(2, 2, kFour, three), false, 3},
      {"comment before NETSCAPE2.0", BuildGif(2, 2, kFour, three, commentThenNetscape), false, 3},
      {"other application", BuildGif(2, 2, kFour, three, animexts), false, 3},
      {"not a GIF", {'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPxMemoryStream s = TPxMemoryStream::View(c.bytes);
    s.Seek(0);
    EXPECT_EQ(IsAnimatedGif(s), c.animated);
    // Each query must leave the stream at position 0, so the next call reads from the start again.
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(GifFrameCount(s), c.frames);
    EXPECT_EQ(s.Position(), 0);
    // The registry's generic counter must agree with GifFrameCount.
    EXPECT_EQ(CountImagesInStream(s, ioGIF), c.frames);
  }
  // Through the registry by file name.
  test::TempDir dir;
  test::WriteFile(dir.file("three.gif"), cases[0].bytes);
  EXPECT_EQ(CountImagesInFile(dir.file("three.gif")), 3);
  EXPECT_TRUE(IsAnimatedGif(dir.file("three.gif")));
  // A missing file gives false and 0 instead of an error.
  EXPECT_FALSE(IsAnimatedGif(dir.file("missing.gif")));
  EXPECT_EQ(GifFrameCount(dir.file("missing.gif")), 0);
}

TEST_F(GifTest, FramesAndTheirFields) {
  // Frame 0, at offset 2,1, reaches past the 3x3 screen. It is still delivered at 5x4, uncropped,
  // with the screen size reported separately.
  TestFrame big = Solid(5, 4, 2);  // larger than the 3 x 3 screen: delivered at its own size
  big.x = 2;
  big.y = 1;
  TestFrame local = Solid(2, 2, 1);
  // A 2-entry local table is written as a 1-bit table. Index 0, colour (10,20,30), is transparent,
  // so pixels 0 and 3 of the 2x2 frame are see-through.
  local.local = {RGBColor(10, 20, 30), RGBColor(40, 50, 60)};
  local.transparentIndex = 0;
  local.indices = {0, 1, 1, 0};
  TestFrame interlaced;
  interlaced.w = 1;
  interlaced.h = 10;
  interlaced.interlaced = true;
  // Rows in file order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 hold their own row number's colour.
  for (int y : {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}) interlaced.indices.push_back(static_cast<uint8_t>(y % 4));
  const std::vector<uint8_t> file = BuildGif(3, 3, kFour, {big, local, interlaced});

  const Loaded f0 = LoadBytes(file, 0);
  ASSERT_FALSE(f0.aborted) << f0.error;
  EXPECT_EQ(f0.bitmap.Width(), 5);
  EXPECT_EQ(f0.bitmap.Height(), 4);
  EXPECT_EQ(f0.params->GIF_XPos, 2);
  EXPECT_EQ(f0.params->GIF_YPos, 1);
  EXPECT_EQ(f0.params->GIF_WinWidth, 3);
  EXPECT_EQ(f0.params->GIF_ImageCount, 3);
  // Without native format, a table frame becomes 24-bit RGB. Index 2 is green, so the first
  // pixel's G byte is 255.
  EXPECT_EQ(f0.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(test::ToRgba(f0.bitmap).pixels[1], 255);  // green

  // In native format the frame stays indexed. It keeps only its 2-entry local table, which gives 1
  // bit per sample.
  const Loaded f1 = LoadBytes(file, 1, /*native=*/true);
  ASSERT_FALSE(f1.aborted) << f1.error;
  EXPECT_EQ(f1.bitmap.PixelFormat(), px8p);
  EXPECT_EQ(f1.bitmap.PaletteCount(), 2);
  EXPECT_EQ(f1.bitmap.Palette()[1], RGBColor(40, 50, 60));
  EXPECT_EQ(f1.params->ColorMapCount, 2);
  EXPECT_EQ(f1.params->BitsPerSample, 1);
  EXPECT_TRUE(f1.params->GIF_Transparent);
  // The reader reports the table colour at the transparent index, not the index itself.
  EXPECT_EQ(f1.params->GIF_TranspColor, RGBColor(10, 20, 30));
  ASSERT_TRUE(f1.bitmap.HasAlpha());
  EXPECT_EQ(f1.bitmap.Alpha()->Scanline(0)[0], 0);
  EXPECT_EQ(f1.bitmap.Alpha()->Scanline(0)[1], 255);

  const Loaded f2 = LoadBytes(file, 2, true);
  ASSERT_FALSE(f2.aborted) << f2.error;
  EXPECT_TRUE(f2.params->GIF_Interlaced);
  // In native format the scanline bytes are the indices themselves.
  for (int y = 0; y < 10; ++y) EXPECT_EQ(f2.bitmap.Scanline(y)[0], y % 4) << "row " << y;

  // Frames without any colour table show their indices as gray levels.
  const Loaded gray = LoadBytes(BuildGif(2, 2, {}, {Solid(2, 2, 3)}), 0);
  ASSERT_FALSE(gray.aborted) << gray.error;
  EXPECT_EQ(test::ToRgba(gray.bitmap).pixels[0], 3);

  // Black-then-white 1-bit tables give a bilevel bitmap; white-then-black does not.
  TestFrame bw = Solid(9, 1, 1);
  bw.indices[3] = 0;
  const Loaded bilevel = LoadBytes(BuildGif(9, 1, {RGBColor(0, 0, 0), RGBColor(255, 255, 255)}, {bw}));
  // With black then white, bits are set for index 1 (white).
  EXPECT_EQ(bilevel.bitmap.PixelFormat(), px1g);
  EXPECT_TRUE(bilevel.bitmap.GetBit(0, 0));
  EXPECT_FALSE(bilevel.bitmap.GetBit(3, 0));
  EXPECT_TRUE(bilevel.bitmap.GetBit(8, 0));
  // With white then black, the result stays RGB. Pixel 3 (index 0) is white, so its red byte at
  // offset 3·4 is 255.
  const Loaded inverted = LoadBytes(BuildGif(9, 1, {RGBColor(255, 255, 255), RGBColor(0, 0, 0)}, {bw}));
  EXPECT_EQ(inverted.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(test::ToRgba(inverted.bitmap).pixels[3 * 4], 255);

  // Stray bytes between blocks are passed over.
  std::vector<uint8_t> stray = BuildGif(2, 2, kFour, {Solid(2, 2, 1)});
  // `end() - 1` is the trailer, so the three bytes land between the last frame and the trailer.
  stray.insert(stray.end() - 1, {0x00, 0x00, 0x07});
  // The stream built from `stray` lives until the end of this statement, which covers the count.
  EXPECT_EQ(GifFrameCount(*std::make_unique<TPxMemoryStream>(stray)), 1);
}

TEST_F(GifTest, ParametersOnlyLeavesTheBitmapAlone) {
  // One comment extension with two sub-blocks, "one" and "two". It is read back as two comment
  // strings.
  std::vector<uint8_t> comment = {0x21, 0xFE, 3, 'o', 'n', 'e', 3, 't', 'w', 'o', 0};
  const std::vector<uint8_t> file = BuildGif(7, 6, kFour, {Solid(4, 3, 1), Solid(2, 2, 2)}, comment);
  TPxBitmap bitmap = test::MakePattern(3, 3);
  TImageIO io(&bitmap);
  io.Params.GIF_ImageIndex = 1;
  TPxMemoryStream s = TPxMemoryStream::View(file);
  // Reads only the header fields for frame 1. The 3x3 pattern bitmap must stay as it is.
  io.ReadInfoFromStreamAs(s, ioGIF);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(bitmap.Width(), 3);
  // Width comes from frame 1 (2x2), screen height from the descriptor (6), and ColorMapCount from
  // the 4-entry global table.
  EXPECT_EQ(io.Params.Width, 2);
  EXPECT_EQ(io.Params.GIF_ImageCount, 2);
  EXPECT_EQ(io.Params.GIF_WinHeight, 6);
  EXPECT_EQ(io.Params.ColorMapCount, 4);
  EXPECT_EQ(io.Params.GIF_Comments, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(io.Params.FileTypeStr(), "CompuServe Bitmap (GIF)");
}

// ---- writing ----

// The blocks of a GIF file in order: introducer and label (0 for images), with the
// sub-block payloads of comment extensions.
struct Block {
  // `label` is the extension label, or 0 for an image descriptor.
  uint8_t introducer, label;
  std::vector<std::string> subBlocks;
};

// Walks the blocks of a GIF without decoding. It skips the 13-byte header and screen descriptor
// and a global table of 3·2^(n+1) bytes; for example packed 0x81 skips 12. It then reads blocks up
// to the trailer or the end of the data.
std::vector<Block> ListBlocks(const std::vector<uint8_t>& f) {
  std::vector<Block> blocks;
  size_t p = 13;
  if (f.size() < p) return blocks;
  if (f[10] & 0x80) p += 3u << ((f[10] & 7) + 1);
  auto subBlocks = [&](Block* b) {
    while (p < f.size() && f[p] != 0) {
      // Payloads are clipped to the end of the buffer. The zero-length sub-block ends the list and
      // is stepped over by `++p`.
      if (b) b->subBlocks.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(p + 1), f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), p + 1 + f[p])));
      p += 1 + f[p];
    }
    ++p;
  };
  while (p < f.size() && f[p] != 0x3B) {
    Block b{f[p], 0, {}};
    if (f[p] == 0x21) {
      // Extension: the label comes right after 0x21, and the sub-blocks are kept for comment
      // checks.
      b.label = f[p + 1];
      p += 2;
      subBlocks(&b);
    } else {
      // The descriptor's packed byte is 9 bytes after the separator (separator plus four 16-bit
      // fields). A local table is skipped first, then the 10 descriptor bytes and the code-size
      // byte.
      if (f[p + 9] & 0x80) p += 3u << ((f[p + 9] & 7) + 1);
      p += 11;  // descriptor and minimum code size
      subBlocks(nullptr);
    }
    blocks.push_back(b);
  }
  return blocks;
}

// An image of exactly `colors` distinct colours in blocks and stripes.
TPxBitmap ManyColors(int w, int h, int colors) {
  TPxBitmap b;
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // k steps by 1 every 3 columns and by 7 every 2 rows, modulo `colors`. For 40x20 with 256
      // colours, k = a + 7b with a in 0..13 and b in 0..9, which covers 0..76: 77 colours. The
      // green byte 255 − k keeps different k apart.
      const int k = ((x / 3) + (y / 2) * 7) % colors;
      uint8_t* p = b.Scanline(y) + 3 * x;
      // Bytes are blue, green, red in order. Colour 0 is therefore RGB (3, 255, 0), as
      // WriterBlocksAndOptions uses it.
      p[0] = static_cast<uint8_t>(k * 37);
      p[1] = static_cast<uint8_t>(255 - k);
      p[2] = static_cast<uint8_t>(k * 5 + 3);
    }
  return b;
}

TEST_F(GifTest, WrittenFilesReadBackExactlyAtEveryDepth) {
  test::TempDir dir;
  for (int depth = 1; depth <= 8; ++depth) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    // Asks for 2^depth colours. On 37x23, k before the modulo only reaches 12 + 77 = 89, so depths
    // 7 and 8 both give 90 colours.
    const TPxBitmap source = ManyColors(37, 23, 1 << depth);
    const std::vector<uint8_t> file = Save(source, [&](TIOParamsVals& p) { p.BitsPerSample = depth; });
    ASSERT_GT(file.size(), 13u);
    // The colour table is the smallest that holds the picture's colours.
    std::set<uint32_t> colours;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const uint8_t* p = source.Scanline(y) + 3 * x;
        // Packs the three bytes into one 24-bit key, so equal colours count once.
        colours.insert(uint32_t{p[0]} | p[1] << 8 | p[2] << 16);
      }
    int needed = 1;
    while ((1u << needed) < colours.size()) ++needed;
    const int written = std::min(depth, needed);
    // Packed screen byte: the table flag, the colour resolution in bits 4–6 and the table size in
    // bits 0–2, each stored as bits − 1. For example, 3 bits gives 0x80 | 0x20 | 0x02 = 0xA2.
    EXPECT_EQ(file[10], 0x80 | (written - 1) << 4 | (written - 1));
    const Loaded back = LoadBytes(file);
    ASSERT_FALSE(back.aborted) << back.error;
    EXPECT_EQ(back.params->BitsPerSample, written);
    // The colours fit the table, so the round trip must be exact: a maximum difference of 0.
    EXPECT_EQ(test::MaxDifference(test::ToRgba(back.bitmap), test::ToRgba(source)), 0);
    if (HaveReferenceTools()) {
      test::WriteFile(dir.file("d.gif"), file);
      EXPECT_EQ(test::MaxDifference(test::ImageMagickDecode(dir.file("d.gif")), test::ToRgba(source)), 0);
    }
  }
  // Bilevel and palette bitmaps keep their bits and indices.
  TPxBitmap bits;
  // A bilevel bitmap saved with 1 bit must come back as `px1g` with identical packed rows.
  bits.Allocate(19, 5, px1g);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 19; ++x) bits.SetBit(x, y, (x * y) % 3 == 1);
  const Loaded bitsBack = LoadBytes(Save(bits, [](TIOParamsVals& p) { p.BitsPerSample = 1; }));
  ASSERT_EQ(bitsBack.bitmap.PixelFormat(), px1g);
  for (int y = 0; y < 5; ++y) EXPECT_TRUE(std::equal(bits.Row(y).begin(), bits.Row(y).end(), bitsBack.bitmap.Row(y).begin()));
  TPxBitmap indexed;
  indexed.Allocate(16, 4, px8p);
  std::vector<TRGB> palette;
  // 13 palette entries with BitsPerSample 4 go into a 16-entry table. A native load must give back
  // the same indices and palette colours.
  for (int i = 0; i < 13; ++i) palette.push_back(RGBColor(uint8_t(250 - i), uint8_t(i * 19), 7));
  indexed.SetPalette(palette);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) indexed.Scanline(y)[x] = static_cast<uint8_t>((x + y) % 13);
  const Loaded indexedBack = LoadBytes(Save(indexed, [](TIOParamsVals& p) { p.BitsPerSample = 4; }), 0, true);
  ASSERT_EQ(indexedBack.bitmap.PixelFormat(), px8p);
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(std::equal(indexed.Row(y).begin(), indexed.Row(y).end(), indexedBack.bitmap.Row(y).begin()));
  EXPECT_EQ(indexedBack.bitmap.Palette()[12], palette[12]);
}

// A photograph needs the quantiser: ImageMagick reads our file as we do, and the error
// stays close to what ImageMagick's own 256-colour reduction makes of the same photo.
TEST_F(GifTest, TrueColourPhotoIsQuantised) {
  // The test image as RGBA. The loop below copies it into a 24-bit bitmap.
  const RgbaImage photo = test::ParseNetpbm([] {
    const auto bytes = test::ReadFile(test::TestData("jpeg/libjpeg-turbo/testorig.ppm").string());
    return std::string(bytes.begin(), bytes.end());
  }());
  ASSERT_FALSE(photo.empty());
  TPxBitmap source;
  source.Allocate(photo.width, photo.height, px24RGB);
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      const uint8_t* s = &photo.pixels[(static_cast<size_t>(y) * photo.width + x) * 4];
      uint8_t* d = source.Scanline(y) + 3 * x;
      // RGBA order is reversed into the bitmap's blue, green, red byte order.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  const std::vector<uint8_t> file = Save(source, [](TIOParamsVals& p) { p.BitsPerSample = 8; });
  const Loaded back = LoadBytes(file);
  ASSERT_FALSE(back.aborted) << back.error;
  auto rms = [&](const RgbaImage& img) {
    double sum = 0;
    for (size_t i = 0; i < img.pixels.size(); ++i)
      if (i % 4 != 3) sum += std::pow(double(img.pixels[i]) - photo.pixels[i], 2);
    // RMS over the colour channels only (every byte except alpha), against the original photo. The
    // divisor is pixel count × 3.
    return std::sqrt(sum / (img.pixels.size() / 4 * 3));
  };
  const double ours = rms(test::ToRgba(back.bitmap));
  // The quantised result must stay within an RMS of 6 of the photo.
  EXPECT_LT(ours, 6.0);
  if (!HaveReferenceTools()) return;
  test::TempDir dir;
  test::WriteFile(dir.file("ours.gif"), file);
  // ImageMagick must decode the written file to exactly the pixels this reader gives.
  EXPECT_EQ(test::MaxDifference(test::ImageMagickDecode(dir.file("ours.gif")), test::ToRgba(back.bitmap)), 0);
  int status = 0;
  // ImageMagick's own undithered reduction to 256 colours. Ours must be within 1.25 times its
  // error.
  test::RunCommand("/usr/bin/convert " + test::ShellQuote(test::TestData("jpeg/libjpeg-turbo/testorig.ppm").string()) +
                       " +dither -colors 256 " + dir.file("im.gif"),
                   &status);
  ASSERT_EQ(status, 0);
  EXPECT_LT(ours, 1.25 * rms(test::ImageMagickDecode(dir.file("im.gif"))));
}

TEST_F(GifTest, FewColoursKeepThemWithOneTransparentEntry) {
  // 77 colours: the picture's own palette (7 bits), alpha below 255 in one shared entry.
  TPxBitmap source = ManyColors(40, 20, 256);
  TPxBitmap& alpha = source.EnsureAlpha();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) alpha.Scanline(y)[x] = x < 10 ? 0 : (x < 12 ? 128 : 255);
  const std::vector<uint8_t> file = Save(source, [&](TIOParamsVals& p) { p.BitsPerSample = 8; });
  ASSERT_GT(file.size(), 13u);
  EXPECT_EQ(file[10] & 7, 6);  // 2^7 entries
  const Loaded back = LoadBytes(file);
  ASSERT_FALSE(back.aborted) << back.error;
  ASSERT_TRUE(back.bitmap.HasAlpha());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      // Alpha 128 also ends up fully transparent: every pixel below 255 uses the one transparent
      // entry. Opaque pixels keep their exact colours.
      ASSERT_EQ(back.bitmap.Alpha()->Scanline(y)[x], x < 12 ? 0 : 255) << x << "," << y;
      if (x >= 12) ASSERT_EQ(std::memcmp(back.bitmap.Scanline(y) + 3 * x, source.Scanline(y) + 3 * x, 3), 0);
    }
}

TEST_F(GifTest, AlphaBecomesTheReservedTransparentIndex) {
  // More colours than a table holds: quantised to 255, index 255 transparent.
  TPxBitmap source = test::MakePattern(40, 20);
  TPxBitmap& alpha = source.EnsureAlpha();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) alpha.Scanline(y)[x] = x < 10 ? 0 : (x < 12 ? 128 : 255);
  bool transparentAfterSave = false;
  // The file for the byte checks. The block below saves again only to read `GIF_Transparent`,
  // which the writer sets in its own parameters.
  const std::vector<uint8_t> file = Save(source, [&](TIOParamsVals& p) { p.BitsPerSample = 8; });
  {
    TPxBitmap copy = source;
    TImageIO io(&copy);
    io.Params.BitsPerSample = 8;
    TPxMemoryStream s;
    io.SaveToStream(s, ioGIF);
    transparentAfterSave = io.Params.GIF_Transparent;
  }
  EXPECT_TRUE(transparentAfterSave);
  // Graphic control: transparency flag, transparent index 255.
  const size_t gce = 13 + 768;
  ASSERT_EQ(file[gce], 0x21);
  ASSERT_EQ(file[gce + 1], 0xF9);
  // Byte 3 is the packed field with the transparency flag in bit 0. Byte 6 is the transparent
  // index, after the 2-byte delay.
  EXPECT_EQ(file[gce + 3] & 1, 1);
  EXPECT_EQ(file[gce + 6], 255);
  const Loaded back = LoadBytes(file, 0, true);
  ASSERT_FALSE(back.aborted) << back.error;
  ASSERT_TRUE(back.bitmap.HasAlpha());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool transparent = x < 12;
      ASSERT_EQ(back.bitmap.Alpha()->Scanline(y)[x], transparent ? 0 : 255) << x << "," << y;
      // In native format, index 255 must appear exactly where the pixels are transparent.
      ASSERT_EQ(back.bitmap.Scanline(y)[x] == 255, transparent) << x << "," << y;
    }
  if (HaveReferenceTools()) {
    test::TempDir dir;
    test::WriteFile(dir.file("a.gif"), file);
    // ImageMagick must agree with this reader on transparency and on colour where the pixels are
    // opaque.
    EXPECT_EQ(CompareFrames(test::ImageMagickDecode(dir.file("a.gif")), test::ToRgba(back.bitmap)), "");
  }
}

TEST_F(GifTest, WriterBlocksAndOptions) {
  const TPxBitmap source = ManyColors(30, 21, 16);
  // Always one graphic control and one comment extension, also without comments.
  const std::vector<Block> plain = ListBlocks(Save(source));
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].label, 0xF9);
  EXPECT_EQ(plain[1].introducer, 0x2C);
  EXPECT_EQ(plain[2].label, 0xFE);
  EXPECT_TRUE(plain[2].subBlocks.empty());

  // Comments: one sub-block each; a long one continues instead of being cut; an empty
  // one is left out because a zero length would end the extension.
  const std::string longComment(300, 'x');
  const std::vector<uint8_t> commented = Save(source, [&](TIOParamsVals& p) {
    p.GIF_Comments = {"first", longComment, "", "last"};
  });
  const Loaded back = LoadBytes(commented);
  ASSERT_FALSE(back.aborted) << back.error;
  EXPECT_EQ(back.params->GIF_Comments,
            (std::vector<std::string>{"first", longComment.substr(0, 255), longComment.substr(255), "last"}));

  // Frame fields, checked by gifsicle and ImageMagick.
  const std::vector<uint8_t> options = Save(source, [](TIOParamsVals& p) {
    p.BitsPerSample = 4;
    p.GIF_DelayTime = 37;
    p.GIF_Action = 3;
    p.GIF_XPos = 5;
    p.GIF_YPos = 6;
    p.GIF_Interlaced = true;
    p.GIF_Transparent = true;
    // This is colour 0, the colour at x 0–2 of row 0. So pixel (0,0) is transparent and pixel
    // (3,0), colour 1, is opaque.
    p.GIF_TranspColor = RGBColor(3, 255, 0);  // colour 0 of ManyColors
    p.GIF_Version = "GIF87a";
  });
  EXPECT_EQ(std::string(options.begin(), options.begin() + 6), "GIF87a");
  const Loaded o = LoadBytes(options);
  ASSERT_FALSE(o.aborted) << o.error;
  EXPECT_EQ(o.params->GIF_DelayTime, 37);
  EXPECT_EQ(o.params->GIF_Action, 3);
  EXPECT_EQ(o.params->GIF_XPos, 5);
  EXPECT_TRUE(o.params->GIF_Interlaced);
  EXPECT_EQ(o.params->FileTypeStr(), "CompuServe Bitmap (GIF) Interlaced");
  ASSERT_TRUE(o.bitmap.HasAlpha());
  EXPECT_EQ(o.bitmap.Alpha()->Scanline(0)[0], 0);
  EXPECT_EQ(o.bitmap.Alpha()->Scanline(0)[3], 255);
  if (HaveReferenceTools()) {
    test::TempDir dir;
    test::WriteFile(dir.file("o.gif"), options);
    // The reference check also confirms delay 37, disposal 3, the offset and interlacing as
    // gifsicle reads them.
    ExpectFramesMatchReferences(dir.file("o.gif"));
  }

  // Only the two real signatures are written.
  const std::vector<uint8_t> odd = Save(source, [](TIOParamsVals& p) { p.GIF_Version = "XY"; });
  EXPECT_EQ(std::string(odd.begin(), odd.begin() + 6), "GIF89a");

  // Sizes beyond 16 bits cannot be stored.
  TPxBitmap wide;
  // Width 70000 does not fit the 16-bit field. The save must abort and write nothing.
  wide.Allocate(70000, 1, px24RGB);
  bool aborted = false;
  EXPECT_TRUE(Save(wide, {}, &aborted).empty());
  EXPECT_TRUE(aborted);
}

// Each frame of an animation, loaded and saved alone, reads back the same.
TEST_F(GifTest, AnimationFramesRoundTrip) {
  for (const char* name : {"gif/pillow/dispose_bgnd_transparency.gif", "gif/peterdn/animated_transparent_frame_restoreprev_loop.gif",
                           "gif/image-rs/mixed-disposal.gif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> original = test::ReadFile(test::TestData(name).string());
    // The stream built from `original` lives until the end of the statement. Each file must hold
    // more than one frame.
    const int frames = GifFrameCount(*std::make_unique<TPxMemoryStream>(original));
    ASSERT_GT(frames, 1);
    for (int k = 0; k < frames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      // Each frame is loaded in native format and saved with its own parameters, which include its
      // position, delay and disposal.
      const Loaded frame = LoadBytes(original, k, true);
      ASSERT_FALSE(frame.aborted) << frame.error;
      TPxBitmap copy = frame.bitmap;
      TImageIO io(&copy);
      io.Params = *frame.params;
      TPxMemoryStream s;
      io.SaveToStream(s, ioGIF);
      ASSERT_FALSE(io.Aborting) << io.LastError;
      const Loaded again = LoadBytes(s.Buffer(), 0, true);
      ASSERT_FALSE(again.aborted) << again.error;
      // Pixels are compared where opaque. The loop below checks that the frame fields survive the
      // save.
      EXPECT_EQ(CompareFrames(test::ToRgba(again.bitmap), test::ToRgba(frame.bitmap)), "");
      // Pointers to members let one loop compare several integer fields.
      for (auto field : {&TIOParamsVals::GIF_XPos, &TIOParamsVals::GIF_YPos, &TIOParamsVals::GIF_DelayTime,
                         &TIOParamsVals::GIF_Action})
        EXPECT_EQ((*again.params).*field, (*frame.params).*field);
      EXPECT_EQ(again.params->GIF_Transparent, frame.params->GIF_Transparent);
    }
  }
}

// ---- damaged input ----

TEST_F(GifTest, DamagedFramesEndInAbortingWithTheDecodedRowsKept) {
  // 4 x 2 frame whose codes give row 0 and then a code beyond the table.
  std::vector<uint8_t> codes;
  {
    // Packs codes low bit first. With minimum code size 2, 4 is clear. Three index-1 codes take 3
    // bits; the table reaches 8 entries, so the fourth index-1 code takes 4 bits. That gives four
    // pixels, row 0 of the 4x2 frame. Code 15 then lies beyond the table.
    uint64_t bits = 0;
    int n = 0;
    for (auto [code, width] : std::vector<std::pair<int, int>>{{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}, {15, 4}}) {
      bits |= static_cast<uint64_t>(code) << n;
      n += width;
    }
    // 20 bits give 3 bytes, with the last byte partly filled.
    for (; n > 0; n -= 8, bits >>= 8) codes.push_back(static_cast<uint8_t>(bits));
  }
  TestFrame badCode;
  badCode.w = 4;
  badCode.h = 2;
  badCode.rawCodes = codes;
  TestFrame zero = Solid(1, 1, 1);
  zero.w = 0;
  TestFrame huge = Solid(1, 1, 1);
  // Huge dimensions backed by one pixel of data. The reader must refuse without allocating the
  // frame.
  huge.w = huge.h = 65535;
  TestFrame large = Solid(1, 1, 1);
  large.w = large.h = 4000;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int index;
    // 0 means the count is not checked.
    int count;           // GIF_ImageCount afterwards
    int keptRows;        // rows expected decoded (-1: no bitmap)
  };
  const std::vector<uint8_t> three = BuildGif(4, 2, kFour, {Solid(4, 2, 1), Solid(4, 2, 2), Solid(4, 2, 3)});
  const std::vector<Case> cases = {
      {"code beyond the table", BuildGif(4, 2, kFour, {badCode}), 0, 1, 1},
      {"zero-sized frame", BuildGif(4, 2, kFour, {zero, Solid(2, 2, 1)}), 0, 1, -1},
      {"65535 x 65535 frame from a few bytes", BuildGif(4, 2, kFour, {huge}), 0, 1, -1},
      {"4000 x 4000 frame from a few bytes", BuildGif(4, 2, kFour, {large}), 0, 1, -1},
      {"frame index beyond the last", three, 5, 3, -1},
      {"not a GIF", {'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0}, 0, 0, -1},
      {"header only", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const Loaded r = LoadBytes(c.bytes, c.index);
    // Each damaged case must end within a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.error.empty());
    if (c.count > 0) {
      EXPECT_EQ(r.params->GIF_ImageCount, c.count);
    }
    if (c.keptRows < 0) {
      EXPECT_TRUE(r.bitmap.IsEmpty());
    } else {
      const RgbaImage img = test::ToRgba(r.bitmap);
      for (int y = 0; y < img.height; ++y)
        EXPECT_EQ(img.pixels[static_cast<size_t>(y) * img.width * 4], y < c.keptRows ? 255 : 0) << "row " << y;
    }
  }
  // The second frame of a file whose first frame is empty still reads.
  EXPECT_FALSE(LoadBytes(cases[1].bytes, 1).aborted);
}

// Cutting a three-frame file anywhere: no crash; a cut inside the first frame's data
// aborts with the rows up to the cut; later cuts leave frame 0 intact and count only the
// frames whose descriptor is complete.
TEST_F(GifTest, TruncatedFiles) {
  TestFrame first;
  first.w = 64;
  first.h = 48;
  // A varied pattern, so the codes span many sub-blocks and a cut can land anywhere in them.
  for (int i = 0; i < 64 * 48; ++i) first.indices.push_back(static_cast<uint8_t>((i * 7 + i / 64) % 4));
  const std::vector<uint8_t> full = BuildGif(64, 48, kFour, {first, Solid(8, 8, 2), Solid(8, 8, 3)});
  const Loaded whole = LoadBytes(full);
  ASSERT_FALSE(whole.aborted);
  const RgbaImage reference = test::ToRgba(whole.bitmap);
  // 13 + 12 + 10 + 1 = 36, the offset of frame 0's first sub-block length byte.
  const size_t dataStart = 13 + 12 + 10 + 1;  // header, table, descriptor, code size
  size_t frame0End = 0;  // offset just after frame 0's terminator
  // Follows the chain of length bytes to the zero-length terminator.
  for (size_t p = dataStart; p < full.size(); p += 1 + full[p])
    if (full[p] == 0) {
      frame0End = p + 1;
      break;
    }
  for (size_t cut = 13; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    const Loaded r = LoadBytes(part);
    const int counted = GifFrameCount(*std::make_unique<TPxMemoryStream>(part));
    // Cuts this close to the start of the data must abort. Nothing else is checked for them.
    if (cut < dataStart + 40) {
      EXPECT_TRUE(r.aborted);
      continue;
    }
    const RgbaImage img = test::ToRgba(r.bitmap);
    if (r.aborted) {
      // Only the last bytes of the codes (the end code) may be missing without harm.
      EXPECT_LT(cut, frame0End - 1);
      ASSERT_EQ(img.width, 64);
      // Rows before the cut are decoded as in the whole file.
      EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.begin() + 64 * 4, reference.pixels.begin()));
    } else {
      // A cut that reads cleanly must lie within the last 3 bytes of frame 0's data or later.
      // Frame 0 must then be complete, and the reported count must equal GifFrameCount on the same
      // bytes.
      EXPECT_GE(cut, frame0End - 3);
      EXPECT_FALSE(r.aborted) << r.error;
      EXPECT_EQ(CompareFrames(img, reference), "");
      EXPECT_EQ(r.params->GIF_ImageCount, counted);
      EXPECT_GE(counted, 1);
    }
  }
}

// The deliberately malformed files of the suites end quickly, and those that cannot be
// decoded end in Aborting; memory is capped as in the fuzzing builds.
TEST_F(GifTest, MalformedSuiteFilesAreHandledSafely) {
  const size_t oldLimit = TPxBitmap::AllocationLimit();
  // 256 MiB cap for the loop below. The old limit is restored after the loop.
  TPxBitmap::SetAllocationLimit(size_t{256} << 20);
  int files = 0;
  for (const fs::path& path : SuiteFiles()) {
    if (!IsMalformed(path)) continue;
    SCOPED_TRACE(path.string());
    ++files;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> bytes = test::ReadFile(path.string());
    const int frames = GifFrameCount(*std::make_unique<TPxMemoryStream>(bytes));
    // At least one load is attempted, even when no frame was counted.
    for (int k = 0; k < std::max(frames, 1); ++k) {
      const Loaded r = LoadBytes(bytes, k);
      // Each load ends in one of two ways: aborted with an error text, or with a non-empty bitmap.
      if (r.aborted) EXPECT_FALSE(r.error.empty());
      else EXPECT_FALSE(r.bitmap.IsEmpty());
    }
    // Each file, counting and all its loads, must finish within two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  TPxBitmap::SetAllocationLimit(oldLimit);
  EXPECT_GT(files, 20);
  const std::vector<std::pair<const char*, bool>> expected = {
      {"pillow/decompression_bomb.gif", true}, {"image-gif/stall-issue-101-infinite-empty-loop.gif", true},
      {"pygif-suite/invalid-code.gif", true},  {"pygif-suite/overflow-codes.gif", true},
      {"pygif-suite/image-zero-size.gif", true}, {"pygif-suite/max-size.gif", true}};
  // These loads run after the limit is restored, so the expected aborts here do not depend on the
  // 256 MiB cap.
  for (const auto& [name, aborts] : expected) EXPECT_EQ(LoadFile(test::TestData(std::string("gif/") + name)).aborted, aborts) << name;
}

// The codec follows the hooks: the parameter set's own decoder wins over the global
// one, and without a global encoder the format cannot be written.
TEST_F(GifTest, LzwHooksAreFollowed) {
  // Static, so the lambda without captures can count its calls.
  static int calls = 0;
  const std::vector<uint8_t> file = BuildGif(2, 2, kFour, {Solid(2, 2, 1)});
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  // The parameter set's own decoder wraps GifLzwDecode. With one frame it must be called exactly
  // once.
  io.Params.LzwHooks.gifDecoder = [](std::span<const uint8_t> codes, int minCodeSize, std::span<uint8_t> out) {
    ++calls;
    return GifLzwDecode(codes, minCodeSize, out);
  };
  TPxMemoryStream s = TPxMemoryStream::View(file);
  io.LoadStreamAs(s, ioGIF);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(calls, 1);

  // The global hooks are changed here and restored at the end of the test. Only non-fatal checks
  // run in between, so the restore always runs.
  TPxLzwHooks& global = DefaultLzwHooks();
  const TPxLzwHooks saved = global;
  global.gifEncoder = nullptr;
  const TPxFileFormatInfo* row = FormatRegistry().Find(ioGIF);
  // Without a global encoder, the registry reports GIF as not writable.
  EXPECT_FALSE(FormatRegistry().CanWrite(*row));
  bool aborted = false;
  TPxBitmap source = test::MakePattern(4, 4);
  // The parameter hook is cleared as well, so no encoder is left. The save aborts with empty
  // output.
  EXPECT_TRUE(Save(source, [](TIOParamsVals& p) { p.LzwHooks.gifEncoder = nullptr; }, &aborted).empty());
  EXPECT_TRUE(aborted);
  global = saved;
  EXPECT_TRUE(FormatRegistry().CanWrite(*row));
}
