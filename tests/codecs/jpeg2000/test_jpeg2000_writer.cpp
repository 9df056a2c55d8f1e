// The JPEG 2000 writer: round trips through our reader and opj_decompress, component
// layout, depth, rate and progression order.

#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/io/format_registry.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "tests/codecs/jpeg2000/j2k_test_util.h"

using namespace px;
using namespace px::j2ktest;

namespace {

// Constructing this global registers the JPEG 2000 codec before any test runs, so the dispatcher
// behind TImageIO can find it for both the jp2 and j2k types.
struct Registered {
  Registered() { RegisterJpeg2000Codec(); }
} registered;

// Saves through the dispatcher; returns the file's bytes (empty when the save failed).
std::vector<uint8_t> Save(const TPxBitmap& bitmap, const std::string& path, TIOParamsVals* params = nullptr,
                          const std::function<void(TIOParamsVals&)>& setup = {}) {
  // Encodes a copy, so the caller's bitmap stays untouched. BitsPerSample is set to 8 before
  // `setup` runs, so a case can still override it. The parameters are copied out even when the
  // save aborted, so callers see what the writer changed them to.
  TPxBitmap copy = bitmap;
  TImageIO io(&copy);
  io.Params.BitsPerSample = 8;
  if (setup) setup(io.Params);
  io.SaveToFile(path);
  if (params) *params = io.Params;
  if (io.Aborting) return {};
  return test::ReadFile(path);
}

// Fields of the SIZ marker of a bare code stream.
struct Siz {
  int components = 0;
  std::vector<int> precision;
};
// Offsets follow the SIZ layout after the 2-byte SOC: the marker is at 2 and Csiz at 40 and 41.
// Three bytes per component follow; the first holds the precision minus one in its low seven bits.
// Input that is shorter than 42 bytes, or does not start with SOC then SIZ, yields zero components
// and no precisions.
Siz ReadSiz(const std::vector<uint8_t>& j2k) {
  Siz s;
  if (j2k.size() < 42 || j2k[0] != 0xFF || j2k[1] != 0x4F || j2k[2] != 0xFF || j2k[3] != 0x51) return s;
  s.components = j2k[40] << 8 | j2k[41];
  for (int c = 0; c < s.components && 42u + 3 * c < j2k.size(); ++c) s.precision.push_back((j2k[42 + 3 * c] & 0x7F) + 1);
  return s;
}

// Progression order byte of the COD marker, -1 when there is none.
int ProgressionOrder(const std::vector<uint8_t>& j2k) {
  // Takes the first FF 52 pair. The marker is followed by the 2-byte length and the Scod byte, so
  // the progression order sits at offset 5. The bound keeps i + 5 inside the buffer.
  for (size_t i = 0; i + 6 < j2k.size(); ++i)
    if (j2k[i] == 0xFF && j2k[i + 1] == 0x52) return j2k[i + 5];
  return -1;
}

// When not opaque, alpha ramps as (x*7 + y*3) & 255. For example, pixel (0,0) gets 0 and (1,1)
// gets 10, so the writer receives a partial alpha.
TPxBitmap WithAlpha(TPxBitmap b, bool opaque) {
  TPxBitmap& a = b.EnsureAlpha();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a.Scanline(y)[x] = opaque ? 255 : static_cast<uint8_t>((x * 7 + y * 3) & 255);
  return b;
}

}  // namespace

TEST(Jpeg2000Writer, LosslessRoundTripsThroughBothKinds) {
  test::TempDir dir;
  struct Case {
    const char* what;
    TPxPixelFormat format;
    bool alpha;
  };
  const Case cases[] = {
      {"RGB", px24RGB, false}, {"palette", px8p, false}, {"gray", px8g, false},
      {"RGB48", pxRGB48, false}, {"RGB with alpha", px24RGB, true},
  };
  // The path's extension alone chooses between the jp2 container and the bare j2k code stream, and
  // the read-back FileType checks which one was written.
  for (const char* ext : {"jp2", "j2k"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ext) + " " + c.what);
      TPxBitmap source = test::MakePattern(67, 41, c.format);
      if (c.alpha) source = WithAlpha(std::move(source), false);
      const std::string path = dir.file(std::string("rt.") + ext);
      ASSERT_FALSE(Save(source, path).empty());
      const Loaded back = LoadFile(path);
      ASSERT_FALSE(back.aborted) << back.error;
      EXPECT_EQ(back.params.FileType, std::string(ext) == "jp2" ? ioJP2 : ioJ2K);
      EXPECT_EQ(back.bitmap.HasAlpha(), c.alpha);
      EXPECT_EQ(test::MaxDifference(test::ToRgba(back.bitmap), test::ToRgba(source), true), 0);
      // An empty result from OpjReference skips the independent comparison, leaving only our own
      // reader checked.
      const test::RgbaImage independent = OpjReference(path);
      if (!independent.empty()) {
        EXPECT_EQ(test::MaxDifference(independent, test::ToRgba(source), true), 0);
      }
    }
  }
}

TEST(Jpeg2000Writer, ComponentLayoutFollowsTheBitmapAndFields) {
  test::TempDir dir;
  struct Case {
    const char* what;
    TPxBitmap bitmap;
    int colorSpace;
    int bits;
    int components;
    int precision;
  };
  TPxBitmap bilevel = test::MakePattern(33, 9, px1g);
  // Each row gives the requested J2000_ColorSpace and BitsPerSample, plus the component count and
  // per-component precision expected in SIZ. For example, colour space 0 with partial alpha still
  // yields one component, and BitsPerSample 0 falls back to 8.
  const Case cases[] = {
      {"bilevel writes one 1-bit gray component", bilevel, 1, 8, 1, 1},
      {"gray colour space", test::MakePattern(20, 20), 0, 8, 1, 8},
      {"RGB at 12 bits", test::MakePattern(20, 20), 1, 12, 3, 12},
      {"colour space 2 is RGB too", test::MakePattern(20, 20), 2, 8, 3, 8},
      {"opaque alpha adds nothing", WithAlpha(test::MakePattern(20, 20), true), 1, 8, 3, 8},
      {"partial alpha adds an opacity component", WithAlpha(test::MakePattern(20, 20), false), 1, 8, 4, 8},
      {"gray drops alpha", WithAlpha(test::MakePattern(20, 20), false), 0, 8, 1, 8},
      {"a depth OpenJPEG cannot take writes 8 bits", test::MakePattern(20, 20), 1, 0, 3, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParamsVals after;
    // Every case overwrites the same c.j2k, and `after` receives the parameters as the writer left
    // them.
    const auto bytes = Save(c.bitmap, dir.file("c.j2k"), &after, [&](TIOParamsVals& p) {
      p.J2000_ColorSpace = c.colorSpace;
      p.BitsPerSample = c.bits;
    });
    const Siz siz = ReadSiz(bytes);
    ASSERT_EQ(siz.components, c.components);
    for (int p : siz.precision) EXPECT_EQ(p, c.precision);
    const Loaded back = LoadFile(dir.file("c.j2k"));
    ASSERT_FALSE(back.aborted) << back.error;
    // The reader reports the stored precision through BitsPerSample, so the 12-bit case reads back
    // as 12.
    EXPECT_EQ(back.params.BitsPerSample, c.precision);
    // For a 1-bit source the writer rewrites the parameters itself, to colour space 0 and 1 bit,
    // although the case asked for colour space 1 and 8 bits. Row 4 is then compared byte for byte.
    if (c.bitmap.PixelFormat() == px1g) {
      EXPECT_EQ(after.J2000_ColorSpace, 0);
      EXPECT_EQ(after.BitsPerSample, 1);
      ASSERT_EQ(back.bitmap.PixelFormat(), px1g);
      EXPECT_TRUE(std::equal(back.bitmap.Row(4).begin(), back.bitmap.Row(4).end(), c.bitmap.Row(4).begin()));
    } else if (c.colorSpace != 0) {
      // Any depth keeps the top 8 bits exactly.
      EXPECT_EQ(test::MaxDifference(test::ToRgba(back.bitmap), test::ToRgba(c.bitmap), true), 0);
    }
  }
}

TEST(Jpeg2000Writer, GraySamplesUseTheWritersWeights) {
  test::TempDir dir;
  TPxBitmap b;
  // Scanline bytes are stored blue, green, red, so each triple from `rgb` is written in reverse.
  b.Allocate(4, 1, px24RGB);
  const uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}};
  for (int x = 0; x < 4; ++x) {
    b.Scanline(0)[3 * x] = rgb[x][2];
    b.Scanline(0)[3 * x + 1] = rgb[x][1];
    b.Scanline(0)[3 * x + 2] = rgb[x][0];
  }
  ASSERT_FALSE(Save(b, dir.file("g.jp2"), nullptr, [](TIOParamsVals& p) { p.J2000_ColorSpace = 0; }).empty());
  const Loaded back = LoadFile(dir.file("g.jp2"));
  ASSERT_FALSE(back.aborted) << back.error;
  EXPECT_EQ(back.params.SamplesPerPixel, 1);
  // The read-back bitmap is still addressed at three bytes per pixel here. Each first byte must
  // equal (21 R + 71 G + 8 B) / 100 with integer division. For example, (200, 100, 50) gives (4200
  // + 7100 + 400) / 100 = 117, and pure red gives 5355 / 100 = 53.
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(back.bitmap.Scanline(0)[3 * x], (rgb[x][0] * 21 + rgb[x][1] * 71 + rgb[x][2] * 8) / 100) << x;
}

TEST(Jpeg2000Writer, RateIsTheCompressionRatio) {
  test::TempDir dir;
  // Noise keeps the lossless file near the raw size, so every rate has to cut it.
  TPxBitmap photo = test::MakePattern(256, 256);
  // A fixed linear congruential step makes the noise identical on every run. v / 2 is at most 127
  // and the added bits at most 127, so the sum never wraps past 255.
  uint32_t seed = 12345;
  for (int y = 0; y < 256; ++y)
    for (auto& v : photo.Row(y)) {
      seed = seed * 1103515245 + 12345;
      v = static_cast<uint8_t>(v / 2 + ((seed >> 16) & 127));
    }
  const size_t raw = 256 * 256 * 3;
  // The lossless size of the same noisy picture is the ceiling every lossy rate must stay under.
  const size_t lossless = Save(photo, dir.file("l.j2k")).size();
  ASSERT_GT(lossless, 0u);
  for (double rate : {0.5, 0.1, 0.02}) {
    SCOPED_TRACE(rate);
    const auto bytes = Save(photo, dir.file("r.j2k"), nullptr, [&](TIOParamsVals& p) { p.J2000_Rate = rate; });
    ASSERT_FALSE(bytes.empty());
    // For rate 0.1 the file may be at most 196608 * 0.1 * 1.05 + 200, about 20844 bytes: 5% slack
    // plus a fixed allowance for headers.
    EXPECT_LE(bytes.size(), raw * rate * 1.05 + 200);
    EXPECT_LT(bytes.size(), lossless);
    const Loaded back = LoadFile(dir.file("r.j2k"));
    ASSERT_FALSE(back.aborted) << back.error;
    EXPECT_EQ(back.bitmap.Width(), 256);
  }
  // Rates of 1 and above (and nonsense) are lossless.
  for (double rate : {1.0, 4.0, 0.0, -1.0}) {
    SCOPED_TRACE(rate);
    ASSERT_FALSE(Save(photo, dir.file("x.j2k"), nullptr, [&](TIOParamsVals& p) { p.J2000_Rate = rate; }).empty());
    EXPECT_EQ(test::MaxDifference(test::ToRgba(LoadFile(dir.file("x.j2k")).bitmap), test::ToRgba(photo)), 0);
  }
}

TEST(Jpeg2000Writer, ScalableByChoosesTheProgressionOrder) {
  test::TempDir dir;
  const struct {
    int scalableBy, order;
  } cases[] = {{0, 0 /* LRCP */}, {1, 1 /* RLCP */}, {7, 0 /* nothing asked: the encoder's default */}};
  for (const auto& c : cases) {
    const auto bytes =
        Save(test::MakePattern(64, 64), dir.file("p.j2k"), nullptr, [&](TIOParamsVals& p) { p.J2000_ScalableBy = c.scalableBy; });
    EXPECT_EQ(ProgressionOrder(bytes), c.order) << c.scalableBy;
  }
}

TEST(Jpeg2000Writer, TinyImagesEncode) {
  test::TempDir dir;
  // Sizes go down to 1 x 1, one pixel wide and two rows high, each saved as jp2 and required to
  // read back exactly.
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 5}, std::pair{1, 200}, std::pair{33, 2}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const TPxBitmap source = test::MakePattern(w, h);
    ASSERT_FALSE(Save(source, dir.file("t.jp2")).empty());
    EXPECT_EQ(test::MaxDifference(test::ToRgba(LoadFile(dir.file("t.jp2")).bitmap), test::ToRgba(source)), 0);
  }
}

TEST(Jpeg2000Writer, WritesAtTheStreamPosition) {
  const TPxBitmap source = test::MakePattern(40, 30);
  TPxBitmap copy = source;
  TImageIO io(&copy);
  TPxMemoryStream mem;
  // Four bytes are already in the stream before the save, so the writer must append from the
  // current position. The check reads those bytes back unchanged and decodes only what follows.
  mem.Write("head", 4);
  io.SaveToStream(mem, ioJP2);
  ASSERT_FALSE(io.Aborting) << io.LastError;
  const std::vector<uint8_t> all(mem.Bytes().begin(), mem.Bytes().end());
  ASSERT_EQ(std::string(all.begin(), all.begin() + 4), "head");
  const Loaded back = LoadBytes(std::vector<uint8_t>(all.begin() + 4, all.end()), ioJP2);
  ASSERT_FALSE(back.aborted) << back.error;
  EXPECT_EQ(test::MaxDifference(test::ToRgba(back.bitmap), test::ToRgba(source)), 0);
}

TEST(Jpeg2000Writer, AbortingLeavesTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.file("keep.jp2");
  test::WriteFile(path, {1, 2, 3});
  TPxBitmap b = test::MakePattern(64, 64);
  TImageIO io(&b);
  // Only reports from 30 to 99 set Aborting, so a lone final report of 100 would not; the save has
  // to stop mid-encode.
  io.OnProgress = [](TImageIO& self, int percent) {
    if (percent >= 30 && percent < 100) self.Aborting = true;
  };
  io.SaveToFile(path);
  EXPECT_TRUE(io.Aborting);
  // The old three bytes must survive, and the directory must still hold exactly one entry, so no
  // partial or temporary file is left beside it.
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
