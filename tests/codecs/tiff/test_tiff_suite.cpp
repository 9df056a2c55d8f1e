// The shared TIFF suite: every file decoded and compared with an independent decoder,
// the broken files refused cleanly, and files that hold the same samples in different
// layouts decoded alike.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_glue.h"
#include "tests/codecs/tiff/tiff_test_util.h"

namespace fs = std::filesystem;
using namespace px;
using namespace px::test;

namespace {

std::vector<std::string> SuiteFiles() {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(TestData("tiff")))
    if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Rel(const std::string& path) { return fs::path(path).lexically_relative(TestData("tiff")).string(); }

// Damaged on purpose, or in a coding this codec does not read (ThunderScan, LogL/LogLuv).
bool MustFail(const std::string& rel) {
  static const std::set<std::string> files = {
      "pillow/seek_too_large.tif", "pillow/libtiff_segfault.tif", "libtiff-pics/text.tif",
      "libtiff-pics/off_l16.tif", "libtiff-test/logluv-3c-16b.tiff",
  };
  return rel.starts_with("image-tiff-fuzz/") || rel.starts_with("pillow/crash-") || files.count(rel);
}

// Files no independent decoder here reads the way the image is meant to be shown, with
// why; they are still decoded (and checked elsewhere where it matters).
const std::map<std::string, std::string>& NoReference() {
  static const std::map<std::string, std::string> files = {
      {"pillow/lab.tif", "libtiff takes the file's white point; ours is the fixed D65 conversion (own test)"},
      {"commons-imaging/bad-interoperability.tiff", "libtiff and ImageMagick refuse the broken metadata"},
      {"commons-imaging/bad-offsets-lengths.tiff", "libtiff and ImageMagick refuse the broken metadata"},
      {"image-tiff-misc/big_g4.tif", "ImageMagick cannot read a 1 x 65537 image back"},
      {"image-tiff-misc/int16.tif", "signed samples: read as stored"},
      {"image-tiff-seq/seq-1c-i8-f8446bbe.tiff", "signed samples: read as stored"},
      {"image-tiff-seq/seq-1c-i16-63af2488.tiff", "signed samples: read as stored"},
      {"image-tiff-seq/seq-1c-i32-99fddec2.tiff", "signed samples: read as stored"},
      {"image-tiff-seq/seq-3c-i8-d7550ce4.tiff", "signed samples: read as stored"},
      {"image-tiff-seq/seq-3c-i16-f7fcf423.tiff", "signed samples: read as stored"},
      {"image-tiff-misc/int8_rgb.tif", "signed samples: read as stored"},
  };
  return files;
}

// Old-style JPEG is decoded with libjpeg's own colour conversion and upsampling, libtiff
// converts by itself (with the file's ReferenceBlackWhite): compared by the mean.
const std::map<std::string, double>& MeanTolerance() {
  static const std::map<std::string, double> files = {
      {"libtiff-pics/smallliz.tif", 2.0},
      {"libtiff-pics/zackthecat.tif", 12.0},
  };
  return files;
}

bool NeedsJpeg(const std::string& info) { return info.find("JPEG") != std::string::npos; }

}  // namespace

TEST(TiffSuite, EveryFileMatchesAnIndependentDecoder) {
  if (!HaveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
  SetUpTiffCodec();
  int compared = 0;
  for (const std::string& path : SuiteFiles()) {
    const std::string rel = Rel(path);
    SCOPED_TRACE(rel);
    const std::string info = TiffInfo(path);
    if (!HaveLzw() && info.find("LZW") != std::string::npos) continue;
    if (!tiff::JpegAvailable() && NeedsJpeg(info)) continue;
    // libtiff's RGBA interface turns images upright; so do we when asked.
    Decoded d = DecodeTiff(path, [](TImageIO& io) { io.Params.TIFF_EnableAdjustOrientation = true; });
    if (MustFail(rel)) {
      EXPECT_TRUE(d.aborted) << "damaged file loaded without complaint";
      EXPECT_FALSE(d.error.empty());
      continue;
    }
    EXPECT_FALSE(d.aborted) << d.error;
    if (NoReference().count(rel) || d.aborted) continue;

    RgbaImage ours = ToRgba(d.bitmap);
    const bool unassociated = info.find("unassoc-alpha") != std::string::npos;
    const bool separated = info.find("separated") != std::string::npos;
    // libtiff's RGBA interface flips but never transposes (orientations 5 to 8).
    const bool transposed = info.find("row 0 lhs") != std::string::npos || info.find("row 0 rhs") != std::string::npos;
    RgbaImage ref = transposed ? MagickSrgb(path, 0, true) : LibtiffColour(path);
    if (transposed) {
    } else if (!ref.empty()) {
      // libtiff premultiplies unassociated alpha (not for CMYK) and keeps associated
      // colour as stored, which is what we show.
      if (unassociated && !separated) ours = Premultiplied(ours);
    } else {
      // Depths libtiff's RGBA interface refuses: ImageMagick, where it reads them right
      // (it shows min-is-white above 1 bit inverted, and 24-bit samples wrongly; those
      // are covered by the same-samples groups below).
      if (info.find("min-is-white") != std::string::npos || info.find("Bits/Sample: 24") != std::string::npos) continue;
      ref = MagickSrgb(path);
    }
    ASSERT_FALSE(ref.empty()) << "no reference decoding";
    ++compared;
    if (auto tol = MeanTolerance().find(rel); tol != MeanTolerance().end()) {
      EXPECT_LE(MeanDifference(ours, ref), tol->second);
    } else {
      // 16-bit CMYK converts from the high bytes; the reference from all 16 bits.
      const int tolerance = separated && info.find("Bits/Sample: 16") != std::string::npos ? 2 : 1;
      EXPECT_LE(MaxDifference(ours, ref), tolerance) << "mean difference " << MeanDifference(ours, ref);
    }
  }
  EXPECT_GT(compared, 150);
}

TEST(TiffSuite, AlphaMatchesAnIndependentDecoder) {
  if (!HaveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
  const char* files[] = {
      "commons-imaging/TransparencyTestStripAssociated.tif", "commons-imaging/TransparencyTestTileUnassociated.tif",
      "libtiff-test/minisblack-2c-8b-alpha.tiff", "image-tiff-seq/seq-4c-16b-rgba-5181991f.tiff",
      "libtiff-test/cmyk-4c-8b.tiff", "pillow/tiff_tiled_planar_16bit_RGBa.tiff",
  };
  for (const char* rel : files) {
    SCOPED_TRACE(rel);
    const std::string path = TestData("tiff/" + std::string(rel)).string();
    if (!HaveLzw() && TiffInfo(path).find("LZW") != std::string::npos) continue;
    Decoded d = DecodeTiff(path);
    ASSERT_FALSE(d.aborted) << d.error;
    ASSERT_TRUE(d.bitmap.HasAlpha());
    // libtiff's RGBA interface keeps the alpha of everything but CMYK.
    const RgbaImage ours = ToRgba(d.bitmap);
    const RgbaImage ref = std::string(rel).find("cmyk") != std::string::npos ? MagickSrgb(path) : LibtiffRgba(path);
    ASSERT_EQ(ours.pixels.size(), ref.pixels.size());
    int worst = 0;
    for (size_t i = 3; i < ours.pixels.size(); i += 4) worst = std::max(worst, std::abs(ours.pixels[i] - ref.pixels[i]));
    EXPECT_LE(worst, 1);
  }
}

// Files of the "seq" set with the same hash hold the same samples (uncompressed, LZW,
// PackBits, Deflate, predictors, tiles, strips, BigTIFF, big-endian, min-is-white with
// inverted samples, planes): they must decode to the same pixels.
TEST(TiffSuite, SameSamplesInEveryLayoutDecodeAlike) {
  SetUpTiffCodec();
  std::map<std::string, std::vector<std::string>> groups;
  const std::regex name(R"(seq-(\d+c-[^-]+)-?(.*)-([0-9a-f]{8})\.tiff)");
  for (const std::string& path : SuiteFiles()) {
    std::smatch m;
    const std::string file = fs::path(path).filename().string();
    if (std::regex_match(file, m, name)) groups[m[1].str() + "/" + m[3].str()].push_back(path);
  }
  int checked = 0;
  for (const auto& [key, files] : groups) {
    if (files.size() < 2) continue;
    std::vector<std::pair<std::string, RgbaImage>> decoded;
    for (const auto& f : files) {
      if (!HaveLzw() && f.find("lzw") != std::string::npos) continue;
      Decoded d = DecodeTiff(f);
      ASSERT_FALSE(d.aborted) << Rel(f) << ": " << d.error;
      decoded.emplace_back(Rel(f), ToRgba(d.bitmap));
    }
    for (size_t i = 1; i < decoded.size(); ++i) {
      EXPECT_EQ(MaxDifference(decoded[0].second, decoded[i].second, true), 0) << decoded[i].first << " vs " << decoded[0].first;
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
}

TEST(TiffSuite, PagesAndSubImages) {
  SetUpTiffCodec();
  struct Case {
    const char* file;
    int pages;
  };
  for (const Case& c : {Case{"pillow/multipage.tiff", 3}, Case{"pillow/g4-multi.tiff", 3},
                        Case{"image-tiff-seq/seq-1c-8b-multipage-adeefdcc.tiff", 3}, Case{"pillow/hopper.tif", 1}}) {
    const std::string path = TestData("tiff/" + std::string(c.file)).string();
    SCOPED_TRACE(c.file);
    EXPECT_EQ(CountImagesInFile(path), c.pages);
    static int page;
    for (page = 0; page <= c.pages; ++page) {
      Decoded d = DecodeTiff(path, [](TImageIO& io) { io.Params.TIFF_ImageIndex = page; });
      EXPECT_EQ(d.params.TIFF_ImageCount, c.pages) << "page " << page;
      if (page == c.pages) {
        EXPECT_TRUE(d.aborted) << "a page past the last";
        continue;
      }
      ASSERT_FALSE(d.aborted) << d.error;
      if (HaveTiffTools() && page > 0) {
        const RgbaImage ref = LibtiffColour(path, page);
        EXPECT_LE(MaxDifference(ToRgba(d.bitmap), ref), 0) << "page " << page;
      }
    }
  }
  // A SubIFD tree: the sub-images are there and differ from the main image.
  const std::string path = TestData("tiff/image-tiff-misc/subsubifds.tif").string();
  Decoded main = DecodeTiff(path);
  Decoded sub = DecodeTiff(path, [](TImageIO& io) {
    io.Params.TIFF_ImageIndex = 1;
    io.Params.TIFF_SubIndex = 0;
  });
  Decoded none = DecodeTiff(path, [](TImageIO& io) {
    io.Params.TIFF_ImageIndex = 1;
    io.Params.TIFF_SubIndex = 3;
  });
  EXPECT_EQ(sub.params.TIFF_ImageCount, 3) << "sub-images do not count as pages";
  ASSERT_FALSE(main.aborted);
  ASSERT_FALSE(sub.aborted) << sub.error;
  EXPECT_NE(MaxDifference(ToRgba(main.bitmap), ToRgba(sub.bitmap)), 0);
  EXPECT_TRUE(none.aborted);
}

TEST(TiffSuite, ParametersFromTheDirectory) {
  SetUpTiffCodec();
  struct Case {
    const char* file;
    int compression, photometric, bits, spp, planar, byteOrder;
  };
  const Case cases[] = {
      {"commons-imaging/1pagefax.tif", 1, 0, 1, 1, 1, 1},
      {"commons-imaging/oregon-ccitt-t4-1d-fill.tiff", 2, 0, 1, 1, 1, 1},
      {"commons-imaging/oregon-ccitt-t4-2d-fill.tiff", 3, 0, 1, 1, 1, 1},
      {"commons-imaging/oregon-ccitt-t6.tiff", 4, 0, 1, 1, 1, 1},
      {"pillow/hopper_lzw.tif", 5, 2, 8, 3, 1, 1},
      {"libtiff-pics/smallliz.tif", 6, 6, 8, 3, 1, 0},
      {"pillow/hopper_jpg.tif", 7, 2, 8, 3, 1, 1},
      {"libtiff-pics/cramps.tif", 8, 0, 8, 1, 1, 0},
      {"commons-imaging/TestSample.tiff", 10, 2, 8, 3, 1, 1},               // tag 8
      {"image-tiff-seq/seq-1c-8b-deflate-20f3db0c.tiff", 9, 1, 8, 1, 1, 1},  // tag 32946
      {"libtiff-pics/text.tif", 11, 0, 4, 1, 1, 0},
      {"libtiff-pics/oxford.tif", 5, 2, 8, 3, 2, 0},
      {"commons-imaging/oregon-cmyk.tiff", 5, 5, 8, 4, 1, 1},
      {"pillow/lab.tif", 0, 7, 8, 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Parameters only: fields filled, no pixels.
    SetUpTiffCodec();
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    io.ReadInfoFromFileAs(TestData("tiff/" + std::string(c.file)).string(), ioTIFF);
    const TIOParamsVals& p = io.Params;
    EXPECT_EQ(p.TIFF_Compression, c.compression);
    EXPECT_EQ(p.TIFF_PhotometIntepret, c.photometric);
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.SamplesPerPixel, c.spp);
    EXPECT_EQ(p.TIFF_PlanarConf, c.planar);
    EXPECT_EQ(p.TIFF_ByteOrder, c.byteOrder);
    EXPECT_TRUE(bitmap.IsEmpty());
  }
  const Decoded fax = DecodeTiff(TestData("tiff/commons-imaging/1pagefax.tif").string());
  EXPECT_EQ(fax.params.Width, 1728);
  EXPECT_EQ(fax.params.Height, 1146);
  EXPECT_EQ(fax.params.FileTypeStr(), "TIFF Bitmap (TIF) Huffman");
  const Decoded g4 = DecodeTiff(TestData("tiff/pillow/g4_orientation_6.tif").string());
  EXPECT_EQ(g4.params.TIFF_Orientation, 6);
  EXPECT_EQ(g4.bitmap.Width(), 88) << "stored orientation unless asked to turn it";
  const Decoded turned = DecodeTiff(TestData("tiff/pillow/g4_orientation_6.tif").string(),
                                    [](TImageIO& io) { io.Params.EnableAdjustOrientation = true; });
  EXPECT_EQ(turned.bitmap.Width(), 590);
}

TEST(TiffSuite, NativePixelFormatsKeepTheSamples) {
  SetUpTiffCodec();
  struct Case {
    const char* file;
    TPxPixelFormat format;
  };
  const Case cases[] = {
      {"libtiff-test/minisblack-1c-8b.tiff", px8g},  {"libtiff-test/minisblack-1c-16b.tiff", px16g},
      {"libtiff-test/palette-1c-8b.tiff", px8p},     {"libtiff-test/rgb-3c-16b.tiff", pxRGB48},
      {"image-tiff-seq/seq-4c-8b-cmyk-352ac1da.tiff", pxCMYK}, {"image-tiff-seq/seq-4c-16b-cmyk-c6e52592.tiff", pxCMYK},
      {"libtiff-test/miniswhite-1c-1b.tiff", px1g},  {"libtiff-test/rgb-3c-8b.tiff", px24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = TestData("tiff/" + std::string(c.file)).string();
    Decoded native = DecodeTiff(path, [](TImageIO& io) { io.NativePixelFormat = true; });
    Decoded plain = DecodeTiff(path);
    ASSERT_FALSE(native.aborted) << native.error;
    EXPECT_EQ(native.bitmap.PixelFormat(), c.format);
    // Shown the same either way (16-bit kept samples show by their high byte).
    EXPECT_LE(MaxDifference(ToRgba(native.bitmap), ToRgba(plain.bitmap)), 1);
  }
  // 16-bit gray keeps the exact values (the seq image counts 0, 1, 2, ... in 16 bits).
  Decoded g16 = DecodeTiff(TestData("tiff/image-tiff-seq/seq-1c-16b-bigendian-68f373a0.tiff").string(),
                           [](TImageIO& io) { io.NativePixelFormat = true; });
  ASSERT_EQ(g16.bitmap.PixelFormat(), px16g);
  const uint16_t* row = reinterpret_cast<const uint16_t*>(g16.bitmap.Scanline(0));
  for (int x = 0; x < 16; ++x) EXPECT_EQ(row[x], x) << "pixel " << x;
}

TEST(TiffSuite, OneTileAlone) {
  SetUpTiffCodec();
  const std::string path = TestData("tiff/libtiff-pics/quad-tile.tif").string();
  if (!HaveLzw()) GTEST_SKIP() << "LZW coder not built";
  Decoded whole = DecodeTiff(path);
  static int tile;
  for (tile = 0; tile < 3; ++tile) {
    Decoded one = DecodeTiff(path, [](TImageIO& io) { io.Params.TIFF_GetTile = tile; });
    ASSERT_FALSE(one.aborted) << one.error;
    ASSERT_EQ(one.bitmap.Width(), 128);
    ASSERT_EQ(one.bitmap.Height(), 128);
    EXPECT_EQ(one.params.Width, 128);
    for (int y = 0; y < 128; ++y)
      ASSERT_EQ(0, std::memcmp(one.bitmap.Scanline(y), whole.bitmap.Scanline(y) + 3 * 128 * tile, 3 * 128)) << "row " << y;
  }
  Decoded past = DecodeTiff(path, [](TImageIO& io) { io.Params.TIFF_GetTile = 1000; });
  EXPECT_TRUE(past.aborted);
}
