// The PSD writer: every pixel format through our reader and ImageMagick, the document's
// structure, metadata resources and the cases the writer refuses.

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>

#include "codecs/io/byte_reader.h"
#include "codecs/io/detect.h"
#include "codecs/io/format_registry.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/psd/psd.h"
#include "tests/codecs/psd/psd_test_util.h"

using namespace px;
using namespace px::psdtest;

namespace {

// Constructed during static initialisation, so the PSD codec is registered before any test saves
// or loads a .psd path.
struct Registered {
  Registered() { RegisterPsdCodec(); }
} registered;

// Saves a copy, so the caller's bitmap stays as it was whatever the writer does to the one it is
// given. When setup is given, it edits the parameters before the save. Returns false when the save
// set Aborting, and passes LastError back through error in either case.
bool Save(const TPxBitmap& bitmap, const std::string& path, void (*setup)(TIOParamsVals&) = nullptr,
          std::string* error = nullptr) {
  TPxBitmap copy = bitmap;
  TImageIO io(&copy);
  if (setup) setup(io.Params);
  io.SaveToFile(path);
  if (error) *error = io.LastError;
  return !io.Aborting;
}

// Defaults to 37 x 23, a size that is not a power of two in either direction.
TPxBitmap Pattern(TPxPixelFormat f, int w = 37, int h = 23) {
  TPxBitmap b = test::MakePattern(w, h, f);
  if (f == pxCIELab) {  // the converter approximates Lab; give it real a and b values
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Channel 1 is x * 5 - 90 wrapped to a byte: x = 0 gives 166, x = 18 gives 0 and x = 36
        // gives 90, so read as signed the a values run from -90 to 90. Channel 2 does the same
        // down the rows: y = 0 gives 60 and y = 22 gives 206 (-50).
        b.Scanline(y)[3 * x + 1] = static_cast<uint8_t>(x * 5 - 90);
        b.Scanline(y)[3 * x + 2] = static_cast<uint8_t>(60 - y * 5);
      }
  }
  return b;
}

// Gives the bitmap an alpha plane that changes along both axes and wraps past 255 (x = 36, y = 22
// gives 418, stored as 162), so any lost or shifted transparency shows in the comparison.
void AddAlpha(TPxBitmap& b) {
  TPxBitmap& a = b.EnsureAlpha();
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) a.Scanline(y)[x] = static_cast<uint8_t>(x * 11 + y);
}

// Offset of the composite's compression field, walking the section lengths.
size_t CompositeOffset(const std::vector<uint8_t>& f) {
  // 26 is the size of the PSD file header. Bytes 12-13 hold the channel count and bytes 24-25 the
  // colour mode, as the structure test reads them.
  size_t p = 26;
  // Skips the colour mode data, the image resources and the layer and mask section. Each one
  // starts with a big-endian 32-bit length that does not count its own four bytes.
  for (int section = 0; section < 3; ++section) p += 4 + LoadU32BE(&f[p]);
  return p;
}

}  // namespace

// Each case is saved, read back natively with layers and compared byte for byte. Then, where
// ImageMagick gives a reading, the file is compared with that reading within the case's tolerance.
TEST(PsdWriter, EveryPixelFormatRoundTrips) {
  test::TempDir dir;
  const struct {
    TPxPixelFormat format;
    bool alpha;
    int imageMagickTolerance;  // 16-bit rounding; CMYK and Lab go through other conversions
  } cases[] = {
      {px1g, false, 0},    {px8p, false, 0},    {px8g, false, 0},     {px16g, false, 1},
      {px24RGB, false, 0}, {px24RGB, true, 0},  {px8g, true, 0},      {pxRGB48, true, 1},
      {pxCMYK, false, 1},  {pxCIELab, false, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.format)) + (c.alpha ? " with alpha" : ""));
    TPxBitmap source = Pattern(c.format);
    if (c.alpha) AddAlpha(source);
    // Every case reuses one path, and each save replaces the previous file.
    const std::string path = dir.file("rt.psd");
    ASSERT_TRUE(Save(source, path));
    const Loaded native = LoadFile(path, true, [](TIOParamsVals& p) { p.PSD_LoadLayers = true; });
    ASSERT_FALSE(native.aborted) << native.error;
    ASSERT_EQ(native.bitmap.PixelFormat(), c.format);
    // The native reading must give the source's own format and bytes, not a conversion of them.
    for (int y = 0; y < source.Height(); ++y)
      ASSERT_TRUE(std::equal(source.Row(y).begin(), source.Row(y).end(), native.bitmap.Row(y).begin())) << "row " << y;
    // The composite carries the colours; the layer made from it carries the transparency too.
    EXPECT_FALSE(native.bitmap.HasAlpha());
    // The reader fills this shared list. Clearing it below keeps one case's layer from counting in
    // the next case's size check.
    ASSERT_EQ(PsdLoadedLayers().size(), 1u);
    const TPxBitmap& layer = PsdLoadedLayers()[0].bitmap;
    EXPECT_EQ(layer.PixelFormat(), c.format);
    EXPECT_EQ(test::MaxDifference(test::ToRgba(layer), test::ToRgba(source), true), 0);
    PsdLoadedLayers().clear();

    // ImageMagick's reading of the composite is compared with the source without its alpha, since
    // the composite carries none.
    TPxBitmap opaque = source;
    opaque.RemoveAlpha();
    const test::RgbaImage independent = ImageMagickSrgb(path);
    // An empty image means ImageMagick gave no reading, and the check is then skipped rather than
    // failed.
    if (!independent.empty()) {
      EXPECT_LE(test::MaxDifference(independent, test::ToRgba(opaque), true), c.imageMagickTolerance);
    }
    // Only the cases with alpha check ImageMagick's layer, where the transparency must match as
    // well.
    if (c.alpha) {
      const test::RgbaImage imLayer = ImageMagickLayer(path, 0);
      if (!imLayer.empty()) {
        EXPECT_LE(test::MaxDifference(imLayer, test::ToRgba(source), true), c.imageMagickTolerance);
      }
    }
  }
}

// Different horizontal and vertical resolutions make a swapped pair of values fail.
TEST(PsdWriter, AnRgbDocumentHasOneLayerAResolutionAndAPackBitsComposite) {
  test::TempDir dir;
  TPxBitmap source = Pattern(px24RGB, 64, 40);
  const std::string path = dir.file("doc.psd");
  ASSERT_TRUE(Save(source, path, [](TIOParamsVals& p) {
    p.DpiX = 150;
    p.DpiY = 75;
  }));
  // The header fields and the composite's compression are read straight from the file bytes,
  // big-endian as PSD stores them.
  const auto bytes = test::ReadFile(path);
  EXPECT_EQ(LoadU16BE(&bytes[12]), 3);   // channels
  EXPECT_EQ(LoadU16BE(&bytes[24]), 3);   // RGB
  EXPECT_EQ(LoadU16BE(&bytes[CompositeOffset(bytes)]), 1);  // PackBits

  const Loaded back = LoadFile(path, false, [](TIOParamsVals& p) { p.PSD_LoadLayers = true; });
  ASSERT_FALSE(back.aborted) << back.error;
  EXPECT_EQ(back.params.DpiX, 150);
  EXPECT_EQ(back.params.DpiY, 75);
  ASSERT_EQ(PsdLoadedLayers().size(), 1u);
  const TPxPsdLayer& layer = PsdLoadedLayers()[0];
  // A layer made from the composite sits at the origin, fully opaque and visible.
  EXPECT_EQ(layer.left, 0);
  EXPECT_EQ(layer.top, 0);
  EXPECT_EQ(layer.opacity, 255);
  EXPECT_TRUE(layer.visible);
  EXPECT_EQ(test::MaxDifference(test::ToRgba(layer.bitmap), test::ToRgba(source)), 0);
  PsdLoadedLayers().clear();
  // ImageMagick sees the same layer.
  int left = -1, top = -1;
  // left and top start at -1, so a call that does not fill them cannot pass the check below. Only
  // left is compared.
  const test::RgbaImage imLayer = ImageMagickLayer(path, 0, &left, &top);
  if (!imLayer.empty()) {
    EXPECT_EQ(test::MaxDifference(imLayer, test::ToRgba(source)), 0);
    EXPECT_EQ(left, 0);
  }
}

// Calls WritePsdStream and ReadPsdStream directly on memory streams, with three layers: a gray
// layer with alpha that is offset, named, half opaque and hidden; a mask; and a small RGB layer.
TEST(PsdWriter, GivenLayersAreWrittenWithMasksAndFlags) {
  test::TempDir dir;
  const TPxBitmap composite = Pattern(px24RGB, 50, 30);
  TPxPsdLayerList layers(3);
  layers[0].bitmap = Pattern(px8g, 20, 10);  // converted to the composite's format
  AddAlpha(layers[0].bitmap);
  layers[0].left = 5;
  layers[0].top = 7;
  layers[0].name = "first";
  layers[0].opacity = 128;
  layers[0].visible = false;
  layers[1].isMask = true;
  layers[1].bitmap = Pattern(px8g, 8, 4);
  layers[1].left = 6;
  layers[1].top = 9;
  layers[2].bitmap = Pattern(px24RGB, 3, 3);
  layers[2].name = "second";
  TPxMemoryStream mem;
  TIOParamsVals params;
  // The progress object shares this flag. The writer and the reader report failure by setting it,
  // and it is checked after each call.
  std::atomic<bool> aborting{false};
  TPxProgress progress(nullptr, &aborting);
  WritePsdStream(mem, composite, params, layers, progress);
  ASSERT_FALSE(aborting);

  const std::vector<uint8_t> bytes(mem.Bytes().begin(), mem.Bytes().end());
  TPxPsdLayerList back;
  TPxBitmap image;
  TIOParamsVals readParams;
  readParams.PSD_LoadLayers = true;
  readParams.IsNativePixelFormat = true;
  TPxMemoryStream in = TPxMemoryStream::View(bytes);
  ReadPsdStream(in, image, readParams, false, progress, &back);
  ASSERT_FALSE(aborting);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].name, "first");
  EXPECT_EQ(back[0].left, 5);
  EXPECT_EQ(back[0].top, 7);
  EXPECT_EQ(back[0].opacity, 128);
  EXPECT_FALSE(back[0].visible);
  ASSERT_EQ(back[0].bitmap.PixelFormat(), px24RGB);
  // The gray layer comes back as px24RGB, yet its RGBA view, alpha included, must still match the
  // gray source's.
  EXPECT_EQ(test::MaxDifference(test::ToRgba(back[0].bitmap), test::ToRgba(layers[0].bitmap), true), 0);
  ASSERT_TRUE(back[1].isMask);
  EXPECT_EQ(back[1].left, 6);
  EXPECT_EQ(back[1].top, 9);
  EXPECT_EQ(test::MaxDifference(test::ToRgba(back[1].bitmap), test::ToRgba(layers[1].bitmap)), 0);
  EXPECT_EQ(back[2].name, "second");
  // The composite comes back unchanged next to the given layers.
  EXPECT_EQ(test::MaxDifference(test::ToRgba(image), test::ToRgba(composite)), 0);
}

TEST(PsdWriter, MetadataResourcesSurviveARoundTrip) {
  test::TempDir dir;
  TPxBitmap source = Pattern(px24RGB, 16, 16);
  TImageIO io(&source);
  // The second record is 40000 bytes, more than the 32767 that a plain IPTC dataset length allows.
  io.Params.IPTC_Info.records = {{2, 5, {'T', 'i', 't', 'l', 'e'}}, {2, 120, std::vector<uint8_t>(40000, 'x')}};
  // An odd-length XMP block, and the 501-byte profile below, check that any padding added to the
  // resources is not read back as data.
  io.Params.XMP_Info = "<x:xmpmeta>odd length</x:xmpmeta>";
  io.Params.InputICC.data.assign(501, 7);
  std::memcpy(io.Params.InputICC.data.data() + 16, "RGB ", 4);  // a profile of RGB data
  io.SaveToFile(dir.file("meta.psd"));
  ASSERT_FALSE(io.Aborting) << io.LastError;
  const Loaded back = LoadFile(dir.file("meta.psd"));
  ASSERT_FALSE(back.aborted) << back.error;
  EXPECT_EQ(back.params.IPTC_Info.records, io.Params.IPTC_Info.records);
  EXPECT_EQ(back.params.XMP_Info, io.Params.XMP_Info);
  EXPECT_EQ(back.params.InputICC.data, io.Params.InputICC.data);
  // A profile of other data would misdescribe these pixels: it stays out.
  std::memcpy(io.Params.InputICC.data.data() + 16, "CMYK", 4);
  io.SaveToFile(dir.file("cmyk.psd"));
  // The loaded cmyk.psd carries no profile at all.
  EXPECT_TRUE(LoadFile(dir.file("cmyk.psd")).params.InputICC.data.empty());
}

// Saves once without a ScopedToolJpegRow and once with one in scope. Only the second file may
// carry a thumbnail.
TEST(PsdWriter, ThumbnailIsWrittenThroughTheJpegRow) {
  if (!ScopedToolJpegRow::Available()) GTEST_SKIP() << "no djpeg/cjpeg";
  test::TempDir dir;
  TPxBitmap source = Pattern(px24RGB, 64, 64);
  TImageIO io(&source);
  // Smooth, so that JPEG keeps it close.
  io.Params.EXIF_Bitmap = std::make_unique<TPxBitmap>();
  io.Params.EXIF_Bitmap->Allocate(32, 24, px24RGB);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = io.Params.EXIF_Bitmap->Scanline(y) + 3 * x;
      // Red steps by 8 across the 32 columns and green by 10 down the 24 rows.
      p[0] = static_cast<uint8_t>(x * 8);
      p[1] = static_cast<uint8_t>(y * 10);
      p[2] = 128;
    }
  {
    // Without a JPEG writer there is no thumbnail block, and no failure.
    io.SaveToFile(dir.file("none.psd"));
    ASSERT_FALSE(io.Aborting);
  }
  // The second save happens while this object exists.
  ScopedToolJpegRow jpeg;
  io.SaveToFile(dir.file("thumb.psd"));
  ASSERT_FALSE(io.Aborting) << io.LastError;
  // none.psd carries no thumbnail to load.
  EXPECT_EQ(LoadFile(dir.file("none.psd")).params.EXIF_Bitmap, nullptr);
  // The thumbnail's JPEG data sits past where detection looks for a JPEG start.
  EXPECT_EQ(DetectFileFormat(dir.file("thumb.psd"), true), ioPSD);
  const Loaded back = LoadFile(dir.file("thumb.psd"));
  ASSERT_NE(back.params.EXIF_Bitmap, nullptr);
  EXPECT_EQ(back.params.EXIF_Bitmap->Width(), 32);
  EXPECT_EQ(back.params.EXIF_Bitmap->Height(), 24);
  // 12 allows for JPEG's loss on the smooth gradient.
  EXPECT_LE(test::MaxDifference(test::ToRgba(*back.params.EXIF_Bitmap), test::ToRgba(*io.Params.EXIF_Bitmap)), 12);
}

// Runs twice: once with index 255 unused and once with all 256 entries in use.
TEST(PsdWriter, IndexedImagesKeepEveryPaletteEntry) {
  test::TempDir dir;
  // Index 255 in use: declaring it transparent would erase those pixels on reading.
  for (const bool uses255 : {false, true}) {
    SCOPED_TRACE(uses255);
    TPxBitmap b;
    b.Allocate(16, 16, px8p);
    std::vector<TRGB> pal;
    // Entry i is (i, 255 - i, i / 2), so no two entries are the same.
    for (int i = 0; i < 256; ++i) pal.push_back(RGBColor(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
    b.SetPalette(pal);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) b.Scanline(y)[x] = static_cast<uint8_t>(uses255 ? y * 16 + x : (y * 16 + x) % 255);
    ASSERT_TRUE(Save(b, dir.file("idx.psd")));
    const Loaded back = LoadFile(dir.file("idx.psd"), true);
    ASSERT_FALSE(back.aborted) << back.error;
    // In both runs nothing comes back with alpha, so no entry was read as transparent.
    EXPECT_FALSE(back.bitmap.HasAlpha());
    EXPECT_EQ(test::MaxDifference(test::ToRgba(back.bitmap), test::ToRgba(b), true), 0);
  }
}

// Two bitmaps the writer must refuse: 32-bit float samples, and a width of 40000, above the
// 30000-pixel limit of a PSD file.
TEST(PsdWriter, RefusesWhatPsdCannotHold) {
  test::TempDir dir;
  TPxBitmap floats;
  floats.Allocate(4, 4, px32f);
  TPxBitmap wide;
  wide.Allocate(40000, 1, pxRGB48);
  for (const auto* b : {&floats, &wide}) {
    SCOPED_TRACE(PixelFormatName(b->PixelFormat()));
    std::string error;
    EXPECT_FALSE(Save(*b, dir.file("no.psd"), nullptr, &error));
    EXPECT_FALSE(error.empty());
    // A refused save leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.psd")));
  }
}

// A two-byte file already sits at the path, and an abort partway through writing must leave it
// untouched.
TEST(PsdWriter, AbortingLeavesTheOldFile) {
  test::TempDir dir;
  const std::string path = dir.file("keep.psd");
  test::WriteFile(path, {9, 9});
  TPxBitmap b = Pattern(px24RGB, 200, 200);
  TImageIO io(&b);
  // Aborts at the first report from 40% up to, but not including, 100, so the stop comes during
  // the write rather than at its end.
  io.OnProgress = [](TImageIO& self, int percent) {
    if (percent >= 40 && percent < 100) self.Aborting = true;
  };
  io.SaveToFile(path);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(test::ReadFile(path), (std::vector<uint8_t>{9, 9}));
}

// A single 8-pixel gray row fixes the exact PackBits bytes.
TEST(PsdWriter, RowsArePackBitsWithRunsOfFourAndMore) {
  test::TempDir dir;
  TPxBitmap b;
  b.Allocate(8, 1, px8g);
  const uint8_t row[8] = {1, 2, 5, 5, 5, 5, 5, 3};
  std::copy(row, row + 8, b.Scanline(0));
  ASSERT_TRUE(Save(b, dir.file("row.psd")));
  const auto f = test::ReadFile(dir.file("row.psd"));
  const size_t at = CompositeOffset(f);
  const std::vector<uint8_t> expected = {0, 1, 0, 7, 1, 1, 2, 0xFC, 5, 0, 3};  // compression, count, row
  // Traced: compression 1 as two bytes; a byte count of 7 for the single row; header 1 then the
  // literal 1, 2; header 0xFC (-4), which repeats 5 five times; header 0 then the literal 3. That
  // is 3 + 2 + 2 = 7 bytes, and the file must end right after them.
  ASSERT_EQ(f.size(), at + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + static_cast<ptrdiff_t>(at)));
}
