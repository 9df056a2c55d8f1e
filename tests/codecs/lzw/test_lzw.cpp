// The shared LZW coder: known code streams from independent encoders, hand-packed streams
// for the width rules and the stop conditions, and round trips of every flavour.

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "codecs/io/lzw_hooks.h"
#include "codecs/lzw/lzw.h"
#include "tests/support/test_support.h"

using namespace px;

namespace {

// Packs explicit (code, width) pairs; the widths are spelled out by each case.
std::vector<uint8_t> Pack(const std::vector<std::pair<uint32_t, int>>& codes, bool msbFirst) {
  // MSB-first shifts the accumulator left and emits the top pending byte; LSB-first places each
  // code above the pending bits and emits the low byte. For example, LSB-first (4,3), (1,3),
  // (2,3), (5,3) accumulate 4 + 8 + 128 + 2560 = 2700, giving 0x8C and then 0x0A for the last four
  // bits.
  std::vector<uint8_t> out;
  uint64_t bits = 0;
  int count = 0;
  for (auto [code, width] : codes) {
    if (msbFirst) {
      bits = bits << width | code;
      count += width;
      while (count >= 8) {
        count -= 8;
        out.push_back(static_cast<uint8_t>(bits >> count));
      }
    } else {
      bits |= static_cast<uint64_t>(code) << count;
      count += width;
      while (count >= 8) {
        out.push_back(static_cast<uint8_t>(bits));
        bits >>= 8;
        count -= 8;
      }
    }
  }
  // A trailing partial byte is left-aligned for MSB-first and kept in the low bits for LSB-first.
  if (count) out.push_back(static_cast<uint8_t>(msbFirst ? bits << (8 - count) : bits));
  return out;
}

// The output is sized to `cap` up front, so `cap` is what triggers OutputFull; it is then trimmed
// to the bytes actually written.
std::vector<uint8_t> Decode(std::span<const uint8_t> codes, const TPxLzwFlavor& flavor, size_t cap,
                            TPxLzwStop* stop = nullptr) {
  std::vector<uint8_t> out(cap);
  const TPxLzwResult r = LzwDecode(codes, flavor, out);
  out.resize(r.written);
  if (stop) *stop = r.stop;
  return out;
}

// Reads two hex digits at a time; a trailing odd digit is dropped.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

}  // namespace

// The 10 x 10 four-colour sample image that GIF tutorials decode by hand.
TEST(GifLzw, DecodesTheClassicTutorialStream) {
  // Decoded with minimum code size 2 into a 1000-byte buffer, these 22 bytes must give exactly the
  // 100 pixels row by row and stop at the end code.
  const std::vector<uint8_t> codes = {0x8C, 0x2D, 0x99, 0x87, 0x2A, 0x1C, 0xDC, 0x33, 0xA0, 0x02, 0x75,
                                      0xEC, 0x95, 0xFA, 0xA8, 0xDE, 0x60, 0x8C, 0x04, 0x91, 0x4C, 0x01};
  const char* rows[] = {"1111122222", "1111122222", "1111122222", "1110000222", "1110000222",
                        "2220000111", "2220000111", "2222211111", "2222211111", "2222211111"};
  std::vector<uint8_t> expected;
  for (const char* r : rows)
    for (const char* p = r; *p; ++p) expected.push_back(static_cast<uint8_t>(*p - '0'));
  TPxLzwStop stop;
  EXPECT_EQ(Decode(codes, GifLzwFlavor(2), 1000, &stop), expected);
  EXPECT_EQ(stop, TPxLzwStop::EndCode);
}

struct StopCase {
  const char* name;
  std::vector<std::pair<uint32_t, int>> codes;  // GIF, minimum code size 2: clear 4, end 5
  size_t cap;
  std::vector<uint8_t> expected;
  TPxLzwStop stop;
};

TEST(GifLzw, StopConditionsAndSpecialCodes) {
  // After a clear, the first free entry is 6, and each later code adds one entry. Code 6 used
  // before entry 6 exists means the previous string plus its own first byte, so after 3 it yields
  // 3, 3. Code 7 after a single literal has no entry, and 6 right after a clear has no previous
  // code, so both stop with BadCode.
  const std::vector<StopCase> cases = {
      {"plain", {{4, 3}, {1, 3}, {2, 3}, {5, 3}}, 100, {1, 2}, TPxLzwStop::EndCode},
      {"no leading clear", {{1, 3}, {1, 3}, {5, 3}}, 100, {1, 1}, TPxLzwStop::EndCode},
      {"code defined by itself", {{4, 3}, {3, 3}, {6, 3}, {5, 3}}, 100, {3, 3, 3}, TPxLzwStop::EndCode},
      {"entry reuse", {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 3}}, 100, {1, 2, 1, 2}, TPxLzwStop::EndCode},
      {"code beyond the table", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 100, {1}, TPxLzwStop::BadCode},
      {"undefined code after clear", {{4, 3}, {1, 3}, {4, 3}, {6, 3}}, 100, {1}, TPxLzwStop::BadCode},
      {"data without end code", {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}}, 100, {1, 2, 3, 1}, TPxLzwStop::EndOfInput},
      {"output full inside a string", {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 3}}, 3, {1, 2, 1}, TPxLzwStop::OutputFull},
      {"output full before a literal", {{4, 3}, {1, 3}, {2, 3}, {3, 3}}, 2, {1, 2}, TPxLzwStop::OutputFull},
      {"clear resets the width", {{4, 3}, {0, 3}, {0, 3}, {0, 3}, {4, 4}, {2, 3}, {5, 3}}, 100, {0, 0, 0, 2},
       TPxLzwStop::EndCode},
      // Entries 6 and 7 are added by the second and third code; the table then holds 8
      // codes, so the fourth code is read with 4 bits (no early change).
      {"width grows at 2^width", {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}, {5, 4}}, 100, {1, 1, 1, 1},
       TPxLzwStop::EndCode},
  };
  // In "data without end code", codes 1, 2 and 3 add entries 6 and 7, so the last code is read
  // with 4 bits and the input simply runs out. In "clear resets the width", the clear itself is
  // read at 4 bits and the codes after it at 3 bits again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPxLzwStop stop;
    EXPECT_EQ(Decode(Pack(c.codes, false), GifLzwFlavor(2), c.cap, &stop), c.expected);
    EXPECT_EQ(stop, c.stop);
  }
  // Minimum code sizes 0 and 12 must be refused with BadCode and no output.
  for (int bad : {0, 12}) {
    TPxLzwStop stop;
    EXPECT_TRUE(Decode(Pack({{1, 3}}, false), GifLzwFlavor(bad), 10, &stop).empty());
    EXPECT_EQ(stop, TPxLzwStop::BadCode);
  }
}

// With 8-bit literals the width reaches 10 bits after entry 511 exists (GIF) or one code
// sooner (TIFF). Literal codes only: code k (k >= 2) adds entry 256 + k.
TEST(Lzw, WidthChangeDiffersBetweenGifAndTiff) {
  for (const bool tiff : {false, true}) {
    SCOPED_TRACE(tiff ? "TIFF" : "GIF");
    // With clear 256 and end 257, code k adds entry 256 + k, so code 255 adds entry 511 and GIF
    // reads code 256 as the first 10-bit one. TIFF switches one code earlier, at 255.
    const int firstWide = tiff ? 255 : 256;  // 1-based index of the first 10-bit code
    std::vector<std::pair<uint32_t, int>> codes = {{256, 9}};
    std::vector<uint8_t> expected;
    for (int k = 1; k <= 300; ++k) {
      const uint32_t literal = static_cast<uint32_t>(k * 37 % 256);
      codes.push_back({literal, k < firstWide ? 9 : 10});
      expected.push_back(static_cast<uint8_t>(literal));
    }
    // The end code is written at the 10-bit width. GIF streams are packed LSB-first and TIFF
    // streams MSB-first, matching each flavour.
    codes.push_back({257, 10});
    TPxLzwStop stop;
    EXPECT_EQ(Decode(Pack(codes, tiff), tiff ? kTiffLzwFlavor : GifLzwFlavor(8), 1000, &stop), expected);
    EXPECT_EQ(stop, TPxLzwStop::EndCode);
  }
}

TEST(Lzw, RoundTripsEveryFlavour) {
  // The fixed seed 7 makes every input identical on each run.
  std::mt19937 rng(7);
  std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs;
  inputs.push_back({"empty", {}});
  inputs.push_back({"one byte", {3}});
  inputs.push_back({"long run", std::vector<uint8_t>(100000, 1)});
  std::vector<uint8_t> noise(300000), ramp(70000), mixed;
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i / 3);
  for (int block = 0; block < 200; ++block) {
    const size_t n = rng() % 3000;
    const uint8_t v = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < n; ++i) mixed.push_back(block & 1 ? static_cast<uint8_t>(rng() % 4 + v) : v);
  }
  inputs.push_back({"noise", noise});
  inputs.push_back({"ramp", ramp});
  inputs.push_back({"runs and noise", mixed});

  std::vector<std::pair<std::string, TPxLzwFlavor>> flavors = {{"tiff", kTiffLzwFlavor}, {"old tiff", kOldTiffLzwFlavor}};
  for (int m = 2; m <= 8; ++m) flavors.push_back({"gif " + std::to_string(m), GifLzwFlavor(m)});
  for (const auto& [fname, flavor] : flavors) {
    for (const auto& [iname, input] : inputs) {
      SCOPED_TRACE(fname + " / " + iname);
      std::vector<uint8_t> data = input;
      // Inputs are masked to the flavour's literal range, so GIF size 2 keeps only values 0 to 3
      // and every byte is a valid literal.
      const uint8_t mask = static_cast<uint8_t>((1u << flavor.minCodeSize) - 1);
      for (auto& b : data) b &= mask;
      std::vector<uint8_t> codes;
      LzwEncode(data, flavor, codes);
      TPxLzwStop stop;
      // Ten spare bytes let an over-long decode show up as a mismatch instead of being cut off by
      // OutputFull.
      EXPECT_EQ(Decode(codes, flavor, data.size() + 10, &stop), data);
      EXPECT_EQ(stop, TPxLzwStop::EndCode);
      if (iname == std::string("long run")) {
        // 100000 equal bytes must compress to under 1000 bytes in every flavour.
        EXPECT_LT(codes.size(), 1000u);
      }
    }
  }
}

// Reference strips written by libtiff (through Pillow) decode to the same pixels, and our
// strips read back through libtiff (ImageMagick).
TEST(TiffLzw, AgreesWithLibtiff) {
  if (!test::HaveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 not available";
  // For each image the script prints width, height and strip count on one line, then the pixels in
  // hex, then one hex line per strip cut out using the StripOffsets and StripByteCounts tags.
  const std::string script = R"(
import io, random
from PIL import Image
random.seed(3)
for w, h in ((300, 200), (256, 256), (1, 1)):
    if (w, h) == (256, 256):
        data = bytes(random.randrange(256) for _ in range(w * h))
    else:
        data = bytes((x // 7 + (random.randrange(4) if y % 3 else 0)) & 255 for y in range(h) for x in range(w))
    im = Image.frombytes('L', (w, h), data)
    b = io.BytesIO(); im.save(b, 'TIFF', compression='tiff_lzw'); raw = b.getvalue()
    t = Image.open(io.BytesIO(raw))
    strips = [raw[o:o + n].hex() for o, n in zip(t.tag_v2[273], t.tag_v2[279])]
    print(w, h, len(strips)); print(data.hex())
    for s in strips: print(s)
)";
  int status = 0;
  const std::string out = test::RunCommand("/usr/bin/python3 -c " + test::ShellQuote(script) + " 2>/dev/null", &status);
  // A failing script, for example one without Pillow, skips the test rather than failing it.
  if (status != 0) GTEST_SKIP() << "Pillow with libtiff not available";
  std::istringstream in(out);
  int w, h, n, images = 0;
  // Each strip decodes into a buffer as large as the whole image, trimmed to the count
  // TiffLzwDecode returns, and the strips are concatenated in order.
  while (in >> w >> h >> n) {
    ++images;
    std::string hex;
    in >> hex;
    const std::vector<uint8_t> pixels = FromHex(hex);
    std::vector<uint8_t> decoded;
    for (int i = 0; i < n; ++i) {
      in >> hex;
      const std::vector<uint8_t> strip = FromHex(hex);
      // Strips written by libtiff are current-style and must not be taken for old-style ones.
      EXPECT_FALSE(IsOldStyleTiffLzw(strip));
      std::vector<uint8_t> rows(pixels.size());
      rows.resize(TiffLzwDecode(strip, rows));
      decoded.insert(decoded.end(), rows.begin(), rows.end());
    }
    EXPECT_EQ(decoded, pixels) << w << "x" << h;

    // Our strip inside a minimal one-strip gray TIFF, read back by ImageMagick.
    if (!test::HaveTool("/usr/bin/convert")) continue;
    std::vector<uint8_t> strip;
    TiffLzwEncode(pixels, strip);
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Pixel data follows the 8-byte header, the 2-byte entry count, eight 12-byte entries and the
    // 4-byte next-IFD offset, so it starts at 110.
    const uint32_t dataAt = 8 + 2 + 8 * 12 + 4;
    auto put16 = [&](uint32_t v) { file.push_back(uint8_t(v)); file.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    // Compression 5 is LZW and photometric 1 is black-is-zero. Without RowsPerStrip the whole
    // image is one strip, matching the single strip encoded here.
    const uint32_t tags[][3] = {{256, 4, uint32_t(w)}, {257, 4, uint32_t(h)}, {258, 3, 8},   {259, 3, 5},
                                {262, 3, 1},           {273, 4, dataAt},      {277, 3, 1},   {279, 4, uint32_t(strip.size())}};
    put16(8);
    for (const auto& t : tags) {
      put16(t[0]);
      put16(t[1]);
      put32(1);
      // Every value is written as 32 bits; in little-endian order a SHORT's value still lands in
      // the first two bytes of the field.
      put32(t[2]);
    }
    put32(0);
    file.insert(file.end(), strip.begin(), strip.end());
    test::TempDir dir;
    test::WriteFile(dir.file("ours.tif"), file);
    // ImageMagick writes the raw 8-bit gray samples to standard output for comparison.
    const std::string gray = test::RunCommand("/usr/bin/convert " + test::ShellQuote(dir.file("ours.tif")) + " -depth 8 gray:- 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::vector<uint8_t>(gray.begin(), gray.end()), pixels) << "ImageMagick reading our strip " << w << "x" << h;
  }
  // All three images printed by the script must have been read.
  EXPECT_EQ(images, 3);
}

// Old LSB-first TIFF strips are recognised by their first two bytes and decoded with the
// GIF width rule; the check never mistakes a current strip.
TEST(TiffLzw, ReadsOldStyleStrips) {
  std::vector<uint8_t> data(5000);
  // A smooth quadratic ramp, (i * i) >> 7 truncated to a byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * i) >> 7);
  std::vector<uint8_t> oldStyle, current;
  // The old style comes from kOldTiffLzwFlavor and the current one from TiffLzwEncode.
  // IsOldStyleTiffLzw must tell them apart, and TiffLzwDecode must decode both.
  LzwEncode(data, kOldTiffLzwFlavor, oldStyle);
  TiffLzwEncode(data, current);
  EXPECT_TRUE(IsOldStyleTiffLzw(oldStyle));
  EXPECT_FALSE(IsOldStyleTiffLzw(current));
  for (const auto* codes : {&oldStyle, &current}) {
    std::vector<uint8_t> out(data.size());
    EXPECT_EQ(TiffLzwDecode(*codes, out), data.size());
    EXPECT_EQ(out, data);
  }
}

TEST(LzwHooks, InstallFillsAllFourSlots) {
  // After installation, the four slots must point at the GIF and TIFF encode and decode functions.
  InstallLzwHooks();
  const TPxLzwHooks& hooks = DefaultLzwHooks();
  EXPECT_EQ(hooks.gifDecoder, &GifLzwDecode);
  EXPECT_EQ(hooks.gifEncoder, &GifLzwEncode);
  EXPECT_EQ(hooks.tiffDecoder, &TiffLzwDecode);
  EXPECT_EQ(hooks.tiffEncoder, &TiffLzwEncode);
  // GIF minimum code sizes below 2 are written as 2, as the format requires.
  std::vector<uint8_t> codes;
  const std::vector<uint8_t> bits = {0, 1, 1, 0, 1};
  // A minimum code size of 1 is passed in; decoding with 2 must restore all five values.
  hooks.gifEncoder(bits, 1, codes);
  std::vector<uint8_t> out(10);
  EXPECT_EQ(hooks.gifDecoder(codes, 2, out), bits.size());
}
