// The JPEG 2000 reader against the conformance and Pillow files, compared with
// opj_decompress; fields, bad input and the abort protocol.

#include <gtest/gtest.h>

#include <openjpeg.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "codecs/io/format_registry.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "tests/codecs/jpeg2000/j2k_test_util.h"

using namespace px;
using namespace px::j2ktest;

namespace {

// A namespace-scope instance whose constructor registers the JPEG 2000 codec during static
// initialization, so the ioJP2 and ioJ2K rows exist when the tests load files.
struct Registered {
  Registered() { RegisterJpeg2000Codec(); }
} registered;

// Chooses the external decoder for a case's expected pixels: opj_decompress through OpjReference,
// or test::ImageMagickDecode.
enum class Ref { Opj, ImageMagick };

// One expected result per suite file: the parameters the reader must report, the decoder to
// compare against, and how far the pixels may differ.
struct SuiteCase {
  const char* file;
  int bits;         // BitsPerSample
  int samples;      // SamplesPerPixel
  bool alpha;       // an alpha plane is expected
  int tolerance;    // against the reference (opj_decompress rounds its own sYCC conversion)
  Ref ref = Ref::Opj;
  int skipLeft = 0;  // columns the reference leaves black
};

// Each entry is loaded and checked by SuiteMatchesOpjDecompress; the paths are relative to the
// jpeg2000 test data folder.
const SuiteCase kSuite[] = {
    {"conformance/file3.jp2", 8, 3, false, 3},  // sYCC, chroma subsampled 2 x 2
    {"conformance/file4.jp2", 8, 1, false, 0},
    {"conformance/file6.jp2", 12, 1, false, 0},
    // opj_decompress applies the embedded profile; we keep the samples as they are.
    {"conformance/file8.jp2", 8, 1, false, 0, Ref::ImageMagick},
    {"conformance/file9.jp2", 8, 3, false, 0},  // palette
    {"conformance/p0_01.j2k", 8, 1, false, 0},
    {"conformance/p0_02.j2k", 8, 1, false, 0},  // 2 x 1 subsampled gray
    {"conformance/p0_03.j2k", 4, 1, false, 0},  // signed 4-bit
    {"conformance/p0_06.j2k", 12, 3, true, 0},  // four differently subsampled components
    {"conformance/p0_09.j2k", 8, 1, false, 0},
    {"conformance/p0_10.j2k", 8, 3, false, 0},
    {"conformance/p0_11.j2k", 8, 1, false, 0},
    {"conformance/p0_12.j2k", 8, 1, false, 0},
    {"conformance/p0_13.j2k", 8, 3, false, 0},  // 257 components
    {"conformance/p0_14.j2k", 8, 3, false, 0},
    {"conformance/p0_16.j2k", 8, 1, false, 0},
    // Image origin off the subsampling grid: opj_decompress zero-fills the first column,
    // we repeat the nearest sample.
    {"conformance/p1_01.j2k", 8, 1, false, 0, Ref::Opj, 1},
    {"conformance/p1_04.j2k", 12, 1, false, 0},
    {"conformance/p1_06.j2k", 8, 3, false, 0},
    {"conformance/p1_07.j2k", 8, 1, true, 0},
    {"pillow/00r0_gray_l.jp2", 8, 1, false, 0},
    {"pillow/00r1_graya_la.jp2", 8, 1, true, 0},
    {"pillow/16bit.cropped.j2k", 16, 1, false, 0},
    {"pillow/16bit.cropped.jp2", 16, 1, false, 0},
    {"pillow/9bit.j2k", 9, 1, false, 0},
    {"pillow/comment.jp2", 8, 1, false, 0},
    {"pillow/crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k", 8, 1, true, 0},
    {"pillow/crash-d2c93af851d3ab9a19e34503626368b2ecde9c03.j2k", 16, 1, false, 0},
    {"pillow/invalid_header_length.jp2", 8, 3, false, 0},
    {"pillow/issue_6194.j2k", 16, 1, false, 0},
    {"pillow/rgb_trns_ycbc.j2k", 8, 3, true, 0},
    {"pillow/rgb_trns_ycbc.jp2", 8, 3, true, 0},
    {"pillow/test-card-lossless.jp2", 8, 3, false, 0},
    {"pillow/test-card-lossy-tiled.jp2", 8, 3, false, 0},
};

// Suite("") yields the folder itself, which the tests check to skip when the test data is absent.
std::string Suite(const std::string& file) { return test::TestData("jpeg2000/" + file).string(); }

// Drops the first columns of every row of an RGBA image, 4 bytes per pixel; an empty image or zero
// columns is returned unchanged. With width 10 and columns 1, bytes 4 to 39 of each 40-byte row
// become a 9-pixel-wide row.
test::RgbaImage CropLeft(test::RgbaImage img, int columns) {
  if (img.empty() || columns == 0) return img;
  test::RgbaImage out;
  out.width = img.width - columns;
  out.height = img.height;
  for (int y = 0; y < img.height; ++y) {
    const auto row = img.pixels.begin() + (static_cast<ptrdiff_t>(y) * img.width + columns) * 4;
    out.pixels.insert(out.pixels.end(), row, row + static_cast<ptrdiff_t>(out.width) * 4);
  }
  return out;
}

// An empty result is what the tests treat as a missing suite.
std::vector<uint8_t> ReadSuite(const std::string& file) { return test::ReadFile(Suite(file)); }

}  // namespace

TEST(Jpeg2000Reader, SuiteMatchesOpjDecompress) {
  if (!std::filesystem::exists(Suite(""))) GTEST_SKIP() << "no JPEG 2000 suite";
  for (const SuiteCase& c : kSuite) {
    SCOPED_TRACE(c.file);
    const Loaded r = LoadFile(Suite(c.file));
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(r.params.BitsPerSample, c.bits);
    EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
    EXPECT_EQ(r.bitmap.HasAlpha(), c.alpha);
    // Every suite file, whatever its bit depth (4, 9, 12 or 16 bits included), is expected to load
    // as 24-bit RGB; alpha shows up through HasAlpha instead.
    EXPECT_EQ(r.bitmap.PixelFormat(), px24RGB);
    EXPECT_EQ(r.params.Width, r.bitmap.Width());
    EXPECT_EQ(r.params.OriginalHeight, r.bitmap.Height());
    EXPECT_EQ(r.params.DpiX, 300);
    test::RgbaImage ref = c.ref == Ref::Opj ? OpjReference(Suite(c.file)) : test::ImageMagickDecode(Suite(c.file));
    // An empty reference means the tool is absent or failed, so only the parameters are checked
    // for that file.
    if (ref.empty()) continue;
    // The same columns are cropped from both images so that the reference's black first column of
    // p1_01 does not count.
    EXPECT_LE(test::MaxDifference(CropLeft(test::ToRgba(r.bitmap), c.skipLeft), CropLeft(ref, c.skipLeft), c.alpha),
              c.tolerance);
  }
}

TEST(Jpeg2000Reader, MalformedFilesAbortWithoutPixels) {
  if (!std::filesystem::exists(Suite(""))) GTEST_SKIP() << "no JPEG 2000 suite";
  for (const char* file : {"pillow/balloon_eciRGBv2_aware.jp2", "pillow/not_enough_data.jp2",
                           "pillow/unbound_variable.jp2", "pillow/unknown_mode.j2k", "pillow/zero_height.j2k"}) {
    SCOPED_TRACE(file);
    const Loaded r = LoadFile(Suite(file));
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.error.empty());
    // Unlike a stream that is merely cut short, these files must leave no pixels at all.
    EXPECT_TRUE(r.bitmap.IsEmpty());
  }
  // Not JPEG 2000 at all, through either row.
  for (int row : {ioJP2, ioJ2K}) {
    // Twelve bytes of text and two zero bytes; both the JP2 and the J2K row must refuse them.
    const Loaded r = LoadBytes({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', 0, 0}, row);
    EXPECT_TRUE(r.aborted);
  }
}

TEST(Jpeg2000Reader, TruncatedFilesNeverCrash) {
  const auto whole = ReadSuite("pillow/test-card-lossless.jp2");
  if (whole.empty()) GTEST_SKIP() << "no JPEG 2000 suite";
  // Cuts at fixed small sizes, at a third, and ten bytes short of the end; each load must return,
  // and any load not reported as aborted must still give the full 640 x 480 image.
  for (size_t keep : {size_t{20}, size_t{100}, size_t{400}, whole.size() / 3, whole.size() - 10}) {
    SCOPED_TRACE(keep);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(keep));
    const Loaded r = LoadBytes(cut, ioJP2);
    if (!r.aborted) {
      EXPECT_EQ(r.bitmap.Width(), 640);
      EXPECT_EQ(r.bitmap.Height(), 480);
    }
  }
}

// A code stream cut short shows the tiles it holds and is reported damaged; a complete
// one is not.
TEST(Jpeg2000Reader, CutShortStreamsKeepTheirTilesAndAreReportedDamaged) {
  if (!test::HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  test::TempDir dir;
  TPxBitmap pattern = test::MakePattern(256, 256);
  std::vector<uint8_t> ppm;
  const std::string header = "P6\n256 256\n255\n";
  ppm.assign(header.begin(), header.end());
  // MakePattern stores each pixel blue, green, red, so the bytes are written reversed in the red,
  // green, blue order PPM expects.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint8_t* p = pattern.Scanline(y) + 3 * x;
      ppm.insert(ppm.end(), {p[2], p[1], p[0]});
    }
  test::WriteFile(dir.file("p.ppm"), ppm);
  for (const char* ext : {"j2k", "jp2"}) {
    SCOPED_TRACE(ext);
    const std::string path = dir.file(std::string("t.") + ext);
    // -t 64,64 splits the 256 x 256 image into 16 tiles of 64 x 64, so the first tile lies in the
    // front part of the stream.
    test::RunCommand("opj_compress -i " + dir.file("p.ppm") + " -o " + path + " -t 64,64 >/dev/null 2>&1");
    const auto whole = test::ReadFile(path);
    ASSERT_FALSE(whole.empty());
    // ext[2] is 'k' for "j2k" and '2' for "jp2".
    const int type = ext[2] == 'k' ? ioJ2K : ioJP2;
    const Loaded full = LoadBytes(whole, type);
    ASSERT_FALSE(full.aborted) << full.error;
    ASSERT_EQ(test::MaxDifference(test::ToRgba(full.bitmap), test::ToRgba(pattern)), 0);

    // Half the bytes: the load must report an abort yet still hand back a bitmap of the full 256 x
    // 256 size.
    const Loaded cut = LoadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2)), type);
    EXPECT_TRUE(cut.aborted);
    ASSERT_EQ(cut.bitmap.Width(), 256);
    ASSERT_EQ(cut.bitmap.Height(), 256);
    // Only the top-left tile is compared: 64 rows of 64 pixels, 192 bytes each.
    for (int y = 0; y < 64; ++y)  // the first tile is whole
      EXPECT_EQ(std::memcmp(cut.bitmap.Scanline(y), full.bitmap.Scanline(y), 64 * 3), 0) << "row " << y;
  }
}

// p0_01.j2k with its SIZ marker claiming another size and tiling.
std::vector<uint8_t> Resized(uint32_t width, uint32_t height, uint32_t tile) {
  // Overwrites four big-endian 32-bit SIZ fields in place: offset 8 is the width, 12 the height,
  // 24 and 28 the tile width and height. The pixel data is left as it is, so the header lies about
  // the size.
  auto b = ReadSuite("conformance/p0_01.j2k");
  // Byte i takes v >> (24 - 8i): i = 0 writes the top byte, i = 3 the bottom one.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  put(8, width);
  put(12, height);
  put(24, tile);
  put(28, tile);
  return b;
}

// A minimal JP2 file around a code stream of one 8-bit gray component.
std::vector<uint8_t> WrapInJp2(const std::vector<uint8_t>& codeStream, uint32_t width, uint32_t height) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); };
  auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
  auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
  // Each box begins with its big-endian total length and four-character type; the 12-byte
  // signature box comes first, then a 20-byte file type box with one compatible brand.
  u32(12);
  tag("jP  ");
  u32(0x0D0A870A);
  u32(20);
  tag("ftyp");
  tag("jp2 ");
  u32(0);
  tag("jp2 ");
  // The header superbox counts its own 8 bytes plus the 22-byte ihdr and 15-byte colr boxes it
  // holds.
  u32(8 + 22 + 15);
  tag("jp2h");
  u32(22);
  tag("ihdr");
  u32(height);
  u32(width);
  // One component.
  u16(1);
  b.insert(b.end(), {7, 7, 0, 0});  // depth - 1, compression, colour space unknown, no IPR
  u32(15);
  tag("colr");
  // Method 1 (enumerated colour space), precedence 0 and approximation 0, followed by the
  // enumerated value.
  b.insert(b.end(), {1, 0, 0});
  u32(17);  // greyscale
  // The code stream box length is its 8-byte header plus the stream bytes.
  u32(static_cast<uint32_t>(8 + codeStream.size()));
  tag("jp2c");
  b.insert(b.end(), codeStream.begin(), codeStream.end());
  return b;
}

TEST(Jpeg2000Reader, LyingHeadersAreRefusedBeforeAllocating) {
  if (ReadSuite("conformance/p0_01.j2k").empty()) GTEST_SKIP() << "no JPEG 2000 suite";
  struct Case {
    const char* what;
    uint32_t width, height, tile;
    const char* reason;
    bool paramsOnlyToo;  // refused even when only the header is read
  };
  // The third case claims 255 x 255 = 65025 tiles, since 2550 / 10 = 255 per side; the first two
  // claim sizes that only a full load rejects.
  const Case cases[] = {
      {"40000 x 40000 pixels: over the decode limit", 40000, 40000, 40000, "image too large", false},
      {"16000 x 16000 pixels in a few kilobytes", 16000, 16000, 16000, "larger than the file", false},
      {"65025 tiles in a few kilobytes", 2550, 2550, 10, "tiles", true},
  };
  for (const Case& c : cases) {
    for (const bool jp2 : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (jp2 ? " (JP2)" : ""));
      const auto bytes = jp2 ? WrapInJp2(Resized(c.width, c.height, c.tile), c.width, c.height)
                             : Resized(c.width, c.height, c.tile);
      // Both variants go through the J2K row, and the expected reason must appear in the error for
      // the JP2-wrapped bytes as well.
      const Loaded r = LoadBytes(bytes, ioJ2K);
      EXPECT_TRUE(r.aborted);
      EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
      EXPECT_TRUE(r.bitmap.IsEmpty());
      TPxBitmap none;
      TImageIO io(&none);
      TPxMemoryStream s = TPxMemoryStream::View(bytes);
      // Reading only the header must reject the tile-count case but accept the other two and
      // report their claimed width.
      io.ReadInfoFromStreamAs(s, ioJ2K);
      EXPECT_EQ(bool(io.Aborting), c.paramsOnlyToo);
      if (!c.paramsOnlyToo) {
        EXPECT_EQ(io.Params.Width, int(c.width));
      }
    }
  }
}

TEST(Jpeg2000Reader, ParametersOnlyReadsTheHeader) {
  if (!std::filesystem::exists(Suite(""))) GTEST_SKIP() << "no JPEG 2000 suite";
  struct Case {
    const char* file;
    int width, height, bits, samples;
  };
  const Case cases[] = {
      {"conformance/file6.jp2", 768, 512, 12, 1},
      {"conformance/file9.jp2", 768, 512, 8, 3},  // palette: RGB before the palette is applied
      {"conformance/file3.jp2", 480, 640, 8, 3},
      {"pillow/9bit.j2k", 128, 128, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The bitmap starts as a 3 x 2 pattern and must keep that size, showing that reading
    // parameters leaves the pixels alone.
    TPxBitmap untouched = test::MakePattern(3, 2);
    TImageIO io(&untouched);
    // A stale colour map count must come back as 0, even for file9, whose palette is reported as
    // three samples.
    io.Params.ColorMapCount = 5;
    io.ReadInfoFromFile(Suite(c.file));
    ASSERT_FALSE(io.Aborting) << io.LastError;
    EXPECT_EQ(io.Params.Width, c.width);
    EXPECT_EQ(io.Params.Height, c.height);
    EXPECT_EQ(io.Params.OriginalWidth, c.width);
    EXPECT_EQ(io.Params.BitsPerSample, c.bits);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples);
    EXPECT_EQ(io.Params.ColorMapCount, 0);
    EXPECT_EQ(untouched.Width(), 3);
  }
}

TEST(Jpeg2000Reader, OneBitGrayLoadsAsBilevel) {
  if (!test::HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress missing";
  test::TempDir dir;
  const int w = 40, h = 24;
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raw.push_back(((x / 5 + y / 3) & 1) ? 1 : 0);
  test::WriteFile(dir.file("b.raw"), raw);
  int status = 0;
  // -F 40,24,1,1,u reads the raw file as 40 x 24 with one unsigned 1-bit component; -n 3 sets
  // three resolution levels.
  test::RunCommand("opj_compress -i " + dir.file("b.raw") + " -o " + dir.file("b.j2k") +
                       " -F 40,24,1,1,u -n 3 >/dev/null 2>&1",
                   &status);
  ASSERT_EQ(status, 0);
  const Loaded r = LoadFile(dir.file("b.j2k"));
  ASSERT_FALSE(r.aborted) << r.error;
  ASSERT_EQ(r.bitmap.PixelFormat(), px1g);
  EXPECT_EQ(r.params.BitsPerSample, 1);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(r.bitmap.GetBit(x, y), raw[static_cast<size_t>(y * w + x)] == 1) << x << "," << y;
}

TEST(Jpeg2000Reader, ReadsFromTheStreamPosition) {
  const auto file = ReadSuite("pillow/test-card-lossy-tiled.jp2");
  if (file.empty()) GTEST_SKIP() << "no JPEG 2000 suite";
  // Seven prefix bytes come before the file and the stream is placed after them, so the reader
  // must start at the current position rather than at byte 0.
  std::vector<uint8_t> embedded = {'p', 'r', 'e', 'f', 'i', 'x', '!'};
  embedded.insert(embedded.end(), file.begin(), file.end());
  TPxMemoryStream s = TPxMemoryStream::View(embedded);
  s.Seek(7);
  TPxBitmap bitmap;
  TIOParamsVals params;
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  // The abort flag is owned here and handed to the progress object, so success is read from that
  // flag after the call.
  ReadJ2000Stream(s, bitmap, params, false, progress);
  ASSERT_FALSE(aborting);
  const Loaded direct = LoadBytes(file, ioJP2);
  EXPECT_EQ(test::MaxDifference(test::ToRgba(bitmap), test::ToRgba(direct.bitmap)), 0);
}

TEST(Jpeg2000Reader, AbortingStopsTheRowsAndKeepsThoseDone) {
  const std::string path = Suite("pillow/test-card-lossless.jp2");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no JPEG 2000 suite";
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  int last = -1;
  // percent is recorded before Aborting is set, so the first report of 50 or more below 100 is
  // both the last value kept and the trigger; the test expects that value to be exactly 50.
  io.OnProgress = [&](TImageIO& self, int percent) {
    if (percent <= 100 && !self.Aborting) last = percent;
    if (percent >= 50 && percent < 100) self.Aborting = true;
  };
  io.LoadFromFile(path);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(last, 50);
  // The bitmap keeps its full height: row 10 matches a complete load while row 470 is still all
  // zero, so only rows decoded before the abort hold pixels.
  ASSERT_EQ(bitmap.Height(), 480);
  const Loaded whole = LoadFile(path);
  EXPECT_TRUE(std::equal(bitmap.Row(10).begin(), bitmap.Row(10).end(), whole.bitmap.Row(10).begin()));
  const auto bottom = bitmap.Row(470);
  EXPECT_TRUE(std::all_of(bottom.begin(), bottom.end(), [](uint8_t v) { return v == 0; }));
}

namespace {

// A lossless JP2 in the sYCC colour space whose chroma planes are subsampled 2 x 2.
std::vector<uint8_t> Ycc420File(int w, int h, const std::vector<int>& y, const std::vector<int>& cb,
                                const std::vector<int>& cr) {
  // Luma has step 1 and full size; each chroma plane has step 2 and (w + 1) / 2 by (h + 1) / 2
  // samples, 2 x 2 for a 4 x 4 image.
  opj_image_cmptparm_t parms[3] = {};
  for (int c = 0; c < 3; ++c) {
    parms[c].dx = parms[c].dy = c == 0 ? 1 : 2;
    parms[c].w = static_cast<OPJ_UINT32>(c == 0 ? w : (w + 1) / 2);
    parms[c].h = static_cast<OPJ_UINT32>(c == 0 ? h : (h + 1) / 2);
    parms[c].prec = 8;
  }
  opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SYCC);
  image->x1 = static_cast<OPJ_UINT32>(w);
  image->y1 = static_cast<OPJ_UINT32>(h);
  const std::vector<int>* planes[3] = {&y, &cb, &cr};
  // Each vector must hold no more samples than its component's width times height.
  for (int c = 0; c < 3; ++c) std::copy(planes[c]->begin(), planes[c]->end(), image->comps[c].data);
  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  // One layer with rate 0 and distortion allocation set gives lossless coding, so the decoded
  // samples equal the ones given.
  cp.numresolution = 2;
  cp.tcp_numlayers = 1;
  cp.tcp_rates[0] = 0;
  cp.cp_disto_alloc = 1;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_setup_encoder(codec, &cp, image);
  test::TempDir dir;
  const std::string path = dir.file("ycc.jp2");
  opj_stream_t* out = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  // Each step runs only if the previous one succeeded; the stream, codec and image are released
  // either way, and an empty vector signals failure.
  const bool ok = opj_start_compress(codec, image, out) && opj_encode(codec, out) && opj_end_compress(codec, out);
  opj_stream_destroy(out);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? test::ReadFile(path) : std::vector<uint8_t>{};
}

}  // namespace

TEST(Jpeg2000Reader, SubsampledYccUsesTheTablesAndServesTwoByTwoBlocks) {
  const int w = 4, h = 4;
  // One chroma pair per 2 x 2 block; luma rises by 9 per pixel, from 60 to 195.
  std::vector<int> y(w * h), cb = {200, 128, 30, 90}, cr = {50, 128, 240, 160};
  for (int i = 0; i < w * h; ++i) y[static_cast<size_t>(i)] = 60 + 9 * i;
  const auto file = Ycc420File(w, h, y, cb, cr);
  ASSERT_FALSE(file.empty());
  const Loaded r = LoadBytes(file, ioJP2);
  ASSERT_FALSE(r.aborted) << r.error;
  EXPECT_EQ(r.params.SamplesPerPixel, 3);
  ASSERT_EQ(r.bitmap.Width(), w);
  auto round = [](float v) { return static_cast<int>(std::nearbyint(v)); };
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      // Index of the chroma sample for the pixel's 2 x 2 block: pixel (3, 1) uses (1 / 2) * 2 + 3
      // / 2 = 1.
      const size_t c = static_cast<size_t>((py / 2) * 2 + px / 2);
      const float dcb = static_cast<float>(cb[c] - 128), dcr = static_cast<float>(cr[c] - 128);
      const int yy = y[static_cast<size_t>(py * w + px)];
      // Each term is rounded on its own and the sum clamped, so the reader's results must match
      // these roundings exactly. At (0, 0): dcr = -78 gives red 60 - 109, clamped to 0; dcb = 72
      // gives blue 60 + 128 = 188.
      const int red = clamp(yy + round(1.402f * dcr));
      const int green = clamp(yy + round(-(0.114f * 1.772f / 0.587f) * dcb) + round(-(0.299f * 1.402f / 0.587f) * dcr));
      const int blue = clamp(yy + round(1.772f * dcb));
      const uint8_t* p = r.bitmap.Scanline(py) + 3 * px;
      // The bitmap stores blue first, so p[2] is red and p[0] is blue.
      EXPECT_EQ(p[2], red) << px << "," << py;
      EXPECT_EQ(p[1], green) << px << "," << py;
      EXPECT_EQ(p[0], blue) << px << "," << py;
    }
}
