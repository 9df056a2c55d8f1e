// The PSD reader against the public PSD files (ImageMagick and Pillow as references),
// image resources, layers, and documents built to show one behaviour each.

#include <gtest/gtest.h>

#include <filesystem>

#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/psd/psd.h"
#include "tests/codecs/psd/psd_test_util.h"

using namespace px;
using namespace px::psdtest;

namespace {

// Only the PSD codec is registered here, and no JPEG codec, which ResourcesFillTheParameterSet
// relies on for a skipped thumbnail.
struct Registered {
  Registered() { RegisterPsdCodec(); }
} registered;

std::string Suite(const std::string& file) { return test::TestData("psd/" + file).string(); }
// Suite("") names the suite directory itself, so tests skip when the data is not installed.
bool HaveSuite() { return std::filesystem::exists(Suite("")); }

enum class Ref { ImageMagick, Pillow };

struct SuiteCase {
  const char* file;
  int bits, samples;
  bool alpha;
  Ref ref = Ref::ImageMagick;
  // Largest per-channel difference allowed against the reference.
  int tolerance = 0;
  bool opaqueOnly = false;  // compare colours only where the image is opaque
};

const SuiteCase kSuite[] = {
    {"commons-imaging/oregon-small.psd", 8, 3, false},
    // 16-bit samples: ImageMagick rounds to 8 bits, we keep the high byte.
    {"generated-imagemagick/basn0g16-gray16-rle.psd", 16, 1, false, Ref::ImageMagick, 1},
    {"generated-imagemagick/basn2c08-rgb8-rle.psd", 8, 3, false},
    {"generated-imagemagick/basn2c16-rgb16-rle.psd", 16, 3, false, Ref::ImageMagick, 1},
    // ImageMagick un-premultiplies this one when reading it back; alpha and opaque colours agree.
    {"generated-imagemagick/basn6a16-rgba16-rle.psd", 16, 4, true, Ref::ImageMagick, 1, true},
    {"pillow/five_channels.psd", 8, 3, false},
    {"pillow/hopper.psd", 8, 3, false},
    {"pillow/hopper_merged.psd", 8, 3, false},
    {"pillow/negative_layer_count.psd", 8, 4, true, Ref::Pillow},
    {"pillow/negative_top_left_layer.psd", 8, 4, true},
    {"pillow/psd-oob-write-overflow.psd", 8, 1, false},
    {"pillow/psd-oob-write-x.psd", 8, 3, false},
    {"pillow/psd-oob-write-y.psd", 8, 3, false},
    {"pillow/psd-oob-write.psd", 8, 3, false},
    {"pillow/rgba.psd", 8, 4, true, Ref::Pillow},
    {"psd-tools/0layers.psd", 8, 3, false},
    {"psd-tools/16bit5x5.psd", 16, 3, false, Ref::ImageMagick, 1},
    {"psd-tools/1layer.psd", 8, 3, false},
    {"psd-tools/2layers.psd", 8, 3, false},
    {"psd-tools/colormodes-4x4_16bit_grayscale.psd", 16, 1, false, Ref::ImageMagick, 1},
    // Lab goes through our own D65 conversion; ImageMagick's differs by a few levels.
    {"psd-tools/colormodes-4x4_16bit_lab.psd", 16, 3, false, Ref::ImageMagick, 6},
    {"psd-tools/colormodes-4x4_16bit_rgb.psd", 16, 3, false, Ref::ImageMagick, 1},
    {"psd-tools/colormodes-4x4_1bit_bitmap.psd", 1, 1, false},
    {"psd-tools/colormodes-4x4_8bit_cmyk.psd", 8, 4, false},
    {"psd-tools/colormodes-4x4_8bit_duotone.psd", 8, 1, false},
    {"psd-tools/colormodes-4x4_8bit_grayscale.psd", 8, 1, false},
    {"psd-tools/colormodes-4x4_8bit_index_color.psd", 8, 1, false, Ref::Pillow},
    {"psd-tools/colormodes-4x4_8bit_lab.psd", 8, 3, false, Ref::ImageMagick, 6},
    {"psd-tools/colormodes-4x4_8bit_rgb.psd", 8, 3, false},
    {"psd-tools/colormodes-4x4_8bit_rgba.psd", 8, 4, true, Ref::Pillow},
    {"psd-tools/empty-layer.psd", 8, 3, false},
    {"psd-tools/group.psd", 8, 3, false},
    {"psd-tools/hidden-layer.psd", 8, 3, false},
    // ImageMagick shows the merged layers here; the stored composite is what Pillow shows.
    {"psd-tools/layer-name-emoji.psd", 8, 3, false, Ref::Pillow},
    {"psd-tools/mask.psd", 8, 3, false},
    {"psd-tools/semi-transparent-layers.psd", 8, 3, false},
    {"psd-tools/third-party-cactus_top.psd", 8, 4, true, Ref::Pillow},
    {"psd-tools/transparentbg-gimp.psd", 8, 4, true, Ref::Pillow},
    // The large-document form.
    {"psd-tools/16bit5x5.psb", 16, 3, false, Ref::ImageMagick, 1},
    {"psd-tools/1layer.psb", 8, 3, false},
    // Float samples, scaled to 8 bits as ImageMagick does (it truncates, we round).
    {"psd-tools/colormodes-4x4_32bit_rgb.psd", 32, 3, false, Ref::ImageMagick, 1},
    {"psd-tools/colormodes-4x4_32bit_grayscale.psd", 32, 1, false, Ref::ImageMagick, 1},
    {"psd-tools/32bit5x5.psd", 32, 3, false, Ref::ImageMagick, 1},  // ImageMagick refuses its layers
};

// Walks RGBA pixels 4 bytes at a time; alpha is always compared, colour only where the first
// image, ours, is fully opaque.
int MaxDifferenceOpaque(const test::RgbaImage& a, const test::RgbaImage& b) {
  if (a.width != b.width || a.height != b.height || a.empty()) return -1;
  int worst = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 4) {
    worst = std::max(worst, std::abs(a.pixels[i + 3] - b.pixels[i + 3]));
    if (a.pixels[i + 3] != 255) continue;
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.pixels[i + c] - b.pixels[i + c]));
  }
  return worst;
}

}  // namespace

// Every suite file must load, report its own depth and channel count in Params, convert to px1g
// for 1-bit and px24RGB otherwise, and match the reference within tolerance; an empty reference
// skips just the picture comparison.
TEST(PsdReader, SuiteMatchesIndependentDecoders) {
  if (!HaveSuite()) GTEST_SKIP() << "no PSD suite";
  for (const SuiteCase& c : kSuite) {
    SCOPED_TRACE(c.file);
    const Loaded r = LoadFile(Suite(c.file));
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(r.params.BitsPerSample, c.bits);
    EXPECT_EQ(r.params.SamplesPerPixel, c.samples);
    EXPECT_EQ(r.bitmap.HasAlpha(), c.alpha);
    EXPECT_EQ(r.bitmap.PixelFormat(), c.bits == 1 ? px1g : px24RGB);
    const test::RgbaImage ref = c.ref == Ref::Pillow ? test::PillowDecode(Suite(c.file)) : ImageMagickSrgb(Suite(c.file));
    if (ref.empty()) continue;
    const test::RgbaImage ours = test::ToRgba(r.bitmap);
    EXPECT_LE(c.opaqueOnly ? MaxDifferenceOpaque(ours, ref) : test::MaxDifference(ours, ref, true), c.tolerance);
  }
}

// Native loads keep the mode's own layout: duotone reads as px8g, and Lab gives pxCIELab at both 8
// and 16 bits; the converted load must then show exactly the same picture.
TEST(PsdReader, NativeFormatsFollowModeAndDepth) {
  if (!HaveSuite()) GTEST_SKIP() << "no PSD suite";
  const struct {
    const char* file;
    TPxPixelFormat format;
  } cases[] = {
      {"psd-tools/colormodes-4x4_1bit_bitmap.psd", px1g},     {"psd-tools/colormodes-4x4_8bit_grayscale.psd", px8g},
      {"psd-tools/colormodes-4x4_8bit_duotone.psd", px8g},    {"psd-tools/colormodes-4x4_8bit_index_color.psd", px8p},
      {"psd-tools/colormodes-4x4_8bit_rgb.psd", px24RGB},     {"psd-tools/colormodes-4x4_8bit_cmyk.psd", pxCMYK},
      {"psd-tools/colormodes-4x4_8bit_lab.psd", pxCIELab},    {"psd-tools/colormodes-4x4_16bit_grayscale.psd", px16g},
      {"psd-tools/colormodes-4x4_16bit_rgb.psd", pxRGB48},    {"psd-tools/colormodes-4x4_16bit_lab.psd", pxCIELab},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Loaded native = LoadFile(Suite(c.file), true);
    ASSERT_FALSE(native.aborted) << native.error;
    EXPECT_EQ(native.bitmap.PixelFormat(), c.format);
    // The native pixels show the same picture as the converted load.
    const Loaded plain = LoadFile(Suite(c.file));
    EXPECT_EQ(test::MaxDifference(test::ToRgba(native.bitmap), test::ToRgba(plain.bitmap)), 0);
  }
}

TEST(PsdReader, LargeDocumentsReadLikeTheirSmallTwins) {
  if (!HaveSuite()) GTEST_SKIP() << "no PSD suite";
  for (const char* name : {"psd-tools/16bit5x5", "psd-tools/1layer"}) {
    SCOPED_TRACE(name);
    const Loaded psd = LoadFile(Suite(std::string(name) + ".psd"));
    const Loaded psb = LoadFile(Suite(std::string(name) + ".psb"));
    ASSERT_FALSE(psb.aborted) << psb.error;
    EXPECT_EQ(test::MaxDifference(test::ToRgba(psd.bitmap), test::ToRgba(psb.bitmap), true), 0);
    // The large-document twin must also be recognised as ioPSD by detection, not only read.
    EXPECT_EQ(DetectFileFormat(Suite(std::string(name) + ".psb"), false), ioPSD);
  }
}

TEST(PsdReader, DocumentsWithoutAReadableCompositeAbort) {
  if (!HaveSuite()) GTEST_SKIP() << "no PSD suite";
  // Both files must abort with a message and leave the bitmap empty, read through a file stream
  // with PSD forced.
  for (const char* file : {"psd-tools/colormodes-4x4_16bit_multichannel.psd", "pillow/combined_larger_than_size.psd"}) {
    SCOPED_TRACE(file);
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    TPxFileStream f(Suite(file), TPxFileStream::Mode::Read);
    io.LoadStreamAs(f, ioPSD);
    EXPECT_TRUE(io.Aborting);
    EXPECT_FALSE(io.LastError.empty());
    EXPECT_TRUE(bitmap.IsEmpty());
  }
}

TEST(PsdReader, ResourcesFillTheParameterSet) {
  if (!HaveSuite()) GTEST_SKIP() << "no PSD suite";
  const Loaded r = LoadFile(Suite("commons-imaging/oregon-small.psd"));
  ASSERT_FALSE(r.aborted) << r.error;
  EXPECT_EQ(r.params.DpiX, 72);
  EXPECT_EQ(r.params.DpiY, 72);
  // The second IPTC record is record 2, dataset 120, holding one byte.
  ASSERT_EQ(r.params.IPTC_Info.records.size(), 2u);
  EXPECT_EQ(r.params.IPTC_Info.records[1].record, 2);
  EXPECT_EQ(r.params.IPTC_Info.records[1].dataset, 120);
  EXPECT_EQ(r.params.IPTC_Info.records[1].data, std::vector<uint8_t>{0x92});
  EXPECT_EQ(r.params.InputICC.data.size(), 3144u);
  EXPECT_TRUE(r.params.InputICC.IsValid());
  EXPECT_TRUE(r.params.XMP_Info.starts_with("<?xpacket begin=")) << r.params.XMP_Info.substr(0, 20);
  // No JPEG row is registered in this test: the thumbnail is skipped, the image loads.
  EXPECT_EQ(r.params.EXIF_Bitmap, nullptr);
  EXPECT_EQ(r.params.FileTypeStr(), "Photoshop PSD (PSD)");

  // Parameters only: the same fields, no pixels.
  TPxBitmap untouched;
  TImageIO io(&untouched);
  // ReadInfoFromFile fills the same resource fields without touching the bitmap.
  io.ReadInfoFromFile(Suite("pillow/hopper.psd"));
  ASSERT_FALSE(io.Aborting) << io.LastError;
  EXPECT_EQ(io.Params.Width, 128);
  EXPECT_EQ(io.Params.OriginalHeight, 128);
  EXPECT_EQ(io.Params.DpiX, 96);
  EXPECT_EQ(io.Params.IPTC_Info.records.size(), 4u);
  EXPECT_TRUE(untouched.IsEmpty());
}

TEST(PsdReader, ThumbnailThroughTheJpegRow) {
  if (!HaveSuite() || !ScopedToolJpegRow::Available()) GTEST_SKIP() << "no PSD suite or no djpeg/cjpeg";
  // The swap lasts only while jpeg lives, so both loads below go through djpeg.
  ScopedToolJpegRow jpeg;
  const Loaded plain = LoadFile(Suite("commons-imaging/oregon-small.psd"));
  ASSERT_FALSE(plain.aborted) << plain.error;
  ASSERT_NE(plain.params.EXIF_Bitmap, nullptr);
  EXPECT_EQ(plain.params.EXIF_Bitmap->Width(), 128);
  EXPECT_EQ(plain.params.EXIF_Bitmap->Height(), 96);
  EXPECT_EQ(plain.bitmap.Width(), 300);

  // With GetThumbnail the loaded bitmap is the embedded thumbnail itself, exactly the pixels
  // EXIF_Bitmap held in the plain load.
  const Loaded thumb = LoadFile(Suite("commons-imaging/oregon-small.psd"), false,
                                [](TIOParamsVals& p) { p.GetThumbnail = true; });
  ASSERT_FALSE(thumb.aborted) << thumb.error;
  EXPECT_EQ(thumb.bitmap.Width(), 128);
  EXPECT_EQ(thumb.bitmap.Height(), 96);
  EXPECT_EQ(thumb.params.Width, 300);  // the document's size is still reported
  EXPECT_EQ(test::MaxDifference(test::ToRgba(thumb.bitmap), test::ToRgba(*plain.params.EXIF_Bitmap)), 0);
}

namespace {

// Builds a row-major plane of w * h bytes from f.
std::vector<uint8_t> Plane(uint32_t w, uint32_t h, uint8_t (*f)(uint32_t x, uint32_t y)) {
  std::vector<uint8_t> p;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p.push_back(f(x, y));
  return p;
}

std::vector<uint8_t> Resolution(uint16_t dpi) {
  // Resource 1005 body: for horizontal and then vertical, a fixed-point resolution (16-bit integer
  // part, zero fraction) followed by two 16-bit unit fields set to 1.
  return {uint8_t(dpi >> 8), uint8_t(dpi), 0, 0, 0, 1, 0, 1, uint8_t(dpi >> 8), uint8_t(dpi), 0, 0, 0, 1, 0, 1};
}

}  // namespace

TEST(PsdReader, ExtraChannelsAndTransparentIndexBecomeAlpha) {
  {
    SCOPED_TRACE("grayscale with one extra channel");
    PsdBuilder b;
    b.mode = 1;
    b.channels = 2;
    b.width = 3;
    b.height = 2;
    // Worked numbers: pixel (2, 1) has gray 40 * 2 + 1 = 81 and extra-channel value 2 * 100 = 200,
    // which becomes its alpha.
    b.SetRawPlanes({Plane(3, 2, [](uint32_t x, uint32_t y) { return uint8_t(40 * x + y); }),
                    Plane(3, 2, [](uint32_t x, uint32_t) { return uint8_t(x * 100); })});
    const Loaded r = LoadBytes(b.Bytes());
    ASSERT_FALSE(r.aborted) << r.error;
    ASSERT_TRUE(r.bitmap.HasAlpha());
    EXPECT_EQ(r.bitmap.Alpha()->Scanline(1)[2], 200);
    // Gray is loaded into px24RGB, so byte 3 * 2 is the blue of pixel 2, equal to the gray value.
    EXPECT_EQ(r.bitmap.Scanline(1)[3 * 2], 81);
  }
  {
    SCOPED_TRACE("indexed with transparent index 5");
    PsdBuilder b;
    b.mode = 2;
    b.channels = 1;
    b.width = 4;
    b.height = 2;
    // The 768-byte table is three 256-entry planes; only the first plane is filled with entry i =
    // i, so red equals the index and green and blue are zero.
    b.colorData.resize(768);
    for (int i = 0; i < 256; ++i) b.colorData[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    // Resource 1047 holds the transparent index as a big-endian 16-bit value, here 5.
    b.AddResource(1047, {0, 5});
    const std::vector<uint8_t> indices = {5, 4, 6, 5, 0, 5, 255, 1};
    b.SetRawPlanes({indices});
    const Loaded r = LoadBytes(b.Bytes());
    ASSERT_FALSE(r.aborted) << r.error;
    ASSERT_TRUE(r.bitmap.HasAlpha());
    // Alpha is 0 exactly where the index is 5 and 255 everywhere else.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.bitmap.Alpha()->Scanline(i / 4)[i % 4], indices[static_cast<size_t>(i)] == 5 ? 0 : 255) << i;
    // Pixel (2, 1) has index 255, whose red is 255.
    EXPECT_EQ(r.bitmap.Scanline(1)[3 * 2 + 2], 255);  // red of entry 255
  }
}

TEST(PsdReader, ResourceWalk) {
  const std::vector<uint8_t> xmp = {'<', 'x', '/', '>', '!'};
  struct Case {
    const char* what;
    void (*build)(PsdBuilder&, const std::vector<uint8_t>&);
    bool xmpRead;
  };
  const Case cases[] = {
      {"a named block is skipped and the next one read",
       [](PsdBuilder& b, const std::vector<uint8_t>& x) {
         b.AddResource(1000, {1, 2, 3}, "Some name");
         b.AddResource(1060, x);
       },
       true},
      {"an empty block does not end the walk",
       [](PsdBuilder& b, const std::vector<uint8_t>& x) {
         b.AddResource(1069, {});
         b.AddResource(1060, x);
       },
       true},
      {"a damaged block ends the walk, the image still loads",
       [](PsdBuilder& b, const std::vector<uint8_t>& x) {
         b.AddResource(1000, {1, 2});
         // The 1005 block fills bytes 0 to 27, so byte 28 is the first signature byte of the 1000
         // block, which no longer reads '8BIM'.
         b.resources[28] = 'X';  // the block after the resolution
         b.AddResource(1060, x);
       },
       false},
      {"a block claiming more than the section ends the walk",
       [](PsdBuilder& b, const std::vector<uint8_t>& x) {
         b.AddResource(1060, x);
         // 28 + 8 skips the signature (4), id (2) and empty name (2), reaching the top byte of the
         // XMP block's size, so it claims about 2 GB.
         b.resources[28 + 8] = 0x7F;  // its size
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdBuilder b;
    // Resolution comes first in every case, so DpiX reads 150 even when the walk stops later.
    b.AddResource(1005, Resolution(150));
    c.build(b, xmp);
    b.SetRawPlanes({std::vector<uint8_t>(4, 10), std::vector<uint8_t>(4, 20), std::vector<uint8_t>(4, 30)});
    const Loaded r = LoadBytes(b.Bytes());
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(r.params.DpiX, 150);
    EXPECT_EQ(r.params.XMP_Info, c.xmpRead ? "<x/>!" : "");
    // Row 1, pixel 0, byte 0 is blue, taken from the third plane of 30s.
    EXPECT_EQ(r.bitmap.Scanline(1)[0], 30);
  }
}

TEST(PsdReader, BadDataAbortsKeepingWhatWasRead) {
  {
    SCOPED_TRACE("raw data cut in the second row");
    PsdBuilder b;
    b.mode = 1;
    b.channels = 1;
    b.width = 4;
    b.height = 3;
    // A 4x3 gray image needs 12 bytes; six give row 0 and half of row 1.
    b.SetRawPlanes({{1, 2, 3, 4, 5, 6}});
    const Loaded r = LoadBytes(b.Bytes());
    EXPECT_TRUE(r.aborted);
    ASSERT_EQ(r.bitmap.Height(), 3);
    // Byte 3 * 3 is pixel 3 of row 0, whose gray value 4 was read before the data ran out.
    EXPECT_EQ(r.bitmap.Scanline(0)[3 * 3], 4);
  }
  struct Case {
    const char* what;
    void (*build)(PsdBuilder&);
  };
  // The default document is a valid 2x2 RGB image, its 12 bytes being three planes of 4; each case
  // breaks one thing. The PackBits case claims 3000 rows but gives only two bytes of the per-row
  // byte counts.
  const Case cases[] = {
      {"30000 x 30000 claimed by a few bytes", [](PsdBuilder& b) { b.width = b.height = 30000; b.SetRawPlanes({{1, 2}}); }},
      {"PackBits byte counts cut short", [](PsdBuilder& b) { b.width = b.height = 3000; b.compression = 1; b.imageData = {0, 1}; }},
      {"deflate compression", [](PsdBuilder& b) { b.compression = 2; b.imageData.assign(64, 0); }},
      {"zero width", [](PsdBuilder& b) { b.width = 0; }},
      {"no channels", [](PsdBuilder& b) { b.channels = 0; }},
      {"25 channels", [](PsdBuilder& b) { b.channels = 25; }},
      {"version 3", [](PsdBuilder& b) { b.version = 3; }},
      {"depth 24", [](PsdBuilder& b) { b.depth = 24; }},
      {"colour mode 10", [](PsdBuilder& b) { b.mode = 10; }},
      {"indexed at 16 bits", [](PsdBuilder& b) { b.mode = 2; b.depth = 16; }},
      {"layer section longer than the file", [](PsdBuilder& b) { b.layers = {0, 0, 0, 0}; b.imageData.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdBuilder b;
    b.SetRawPlanes({std::vector<uint8_t>(12, 7)});
    c.build(b);
    auto bytes = b.Bytes();
    // For the layer case the two compression bytes are dropped, so the file ends right after the
    // 4-byte layer section.
    if (std::string(c.what).starts_with("layer")) bytes.resize(bytes.size() - 2);
    const Loaded r = LoadBytes(bytes);
    EXPECT_TRUE(r.aborted);
    EXPECT_TRUE(r.bitmap.IsEmpty());
  }
}

TEST(PsdReader, LayersLoadIntoTheModulesList) {
  if (!HaveSuite()) GTEST_SKIP() << "no PSD suite";
  auto withLayers = [](TIOParamsVals& p) { p.PSD_LoadLayers = true; };
  // The layer list is shared by every load, so it is cleared here and again at the end.
  PsdLoadedLayers().clear();
  const Loaded none = LoadFile(Suite("psd-tools/hidden-layer.psd"));
  EXPECT_TRUE(PsdLoadedLayers().empty());  // not asked for

  const Loaded r = LoadFile(Suite("psd-tools/hidden-layer.psd"), false, withLayers);
  ASSERT_FALSE(r.aborted) << r.error;
  // Loading layers must leave the composite unchanged.
  EXPECT_EQ(test::MaxDifference(test::ToRgba(r.bitmap), test::ToRgba(none.bitmap)), 0);  // composite as before
  TPxPsdLayerList& layers = PsdLoadedLayers();
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[1].name, "Shape 1");
  EXPECT_EQ(layers[1].left, 20);
  EXPECT_EQ(layers[1].top, 5);
  EXPECT_TRUE(layers[1].bitmap.HasAlpha());
  int hidden = 0;
  for (const auto& l : layers) hidden += l.visible ? 0 : 1;
  EXPECT_EQ(hidden, 1);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    int left = -1, top = -1;
    const test::RgbaImage ref = ImageMagickLayer(Suite("psd-tools/hidden-layer.psd"), i, &left, &top);
    if (ref.empty()) continue;
    EXPECT_EQ(layers[static_cast<size_t>(i)].left, left);
    EXPECT_EQ(layers[static_cast<size_t>(i)].top, top);
    EXPECT_EQ(test::MaxDifference(test::ToRgba(layers[static_cast<size_t>(i)].bitmap), ref, true), 0);
  }

  // PSD_ReplaceLayers false appends to what the list holds.
  LoadFile(Suite("pillow/hopper.psd"), false, [](TIOParamsVals& p) {
    p.PSD_LoadLayers = true;
    p.PSD_ReplaceLayers = false;
  });
  // hidden-layer left 3 entries, so hopper's layers bring the total to 5 and the last appended is
  // hopper's.
  ASSERT_EQ(PsdLoadedLayers().size(), 5u);
  EXPECT_EQ(PsdLoadedLayers()[4].name, "Background copy");

  // A user mask follows its layer as a mask layer.
  LoadFile(Suite("psd-tools/mask.psd"), false, withLayers);
  const auto masks = std::count_if(PsdLoadedLayers().begin(), PsdLoadedLayers().end(), [](const TPxPsdLayer& l) { return l.isMask; });
  EXPECT_GE(masks, 1);
  for (size_t i = 0; i < PsdLoadedLayers().size(); ++i)
    if (PsdLoadedLayers()[i].isMask) {
      // A mask layer is never first, since it follows the layer it belongs to.
      EXPECT_GT(i, 0u);
      EXPECT_EQ(PsdLoadedLayers()[i].bitmap.PixelFormat(), px8g);
    }
  PsdLoadedLayers().clear();
}

TEST(PsdReader, AbortingStopsTheRows) {
  if (!HaveSuite()) GTEST_SKIP() << "no PSD suite";
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  io.OnProgress = [](TImageIO& self, int percent) {
    // Aborting is set from inside the progress callback once 20 percent is reached; 100 is
    // excluded so the final report cannot trigger it.
    if (percent >= 20 && percent < 100) self.Aborting = true;
  };
  io.LoadFromFile(Suite("psd-tools/0layers.psd"));
  EXPECT_TRUE(io.Aborting);
  ASSERT_EQ(bitmap.Width(), 1600);
  // Red, the first plane, is partly there; blue, the last, not at all.
  const auto row = bitmap.Row(1100);
  bool anyBlue = false;
  // Byte 3 * x of a px24RGB row is blue.
  for (int x = 0; x < 1600; ++x) anyBlue |= row[3 * static_cast<size_t>(x)] != 0;
  EXPECT_FALSE(anyBlue);
}
