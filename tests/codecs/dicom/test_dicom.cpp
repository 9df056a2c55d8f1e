// The DICOM reader: the public suite against dcmtk's own decode, files made here and
// compressed with dcmtk, the data-set walk and the tag list, frames, gray processing
// and damaged input.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "codecs/dicom/dicom.h"
#include "codecs/io/detect.h"
#include "codecs/io/image_io.h"
#include "tests/codecs/dicom/dicom_builder.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::test;

namespace {

// This static object's constructor runs during static initialisation, so the DICOM codec is
// registered before any test loads a file.
struct Registered {
  Registered() { RegisterDicomCodec(); }
} registered;

// This collects what one load left behind: the bitmap, the parameters after the load, and the
// failure flag with its message.
struct Loaded {
  TPxBitmap bitmap;
  TIOParamsVals params;
  bool aborting = false;
  std::string error;
};

// The stream is a view over bytes, which outlive it within this function. ioDICOM forces the DICOM
// reader regardless of detection, and imageIndex selects the frame.
Loaded LoadBytes(const std::vector<uint8_t>& bytes, int imageIndex = 0) {
  Loaded l;
  TImageIO io(&l.bitmap);
  io.Params.ImageIndex = imageIndex;
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.LoadStreamAs(s, ioDICOM);
  l.params = io.Params;
  l.aborting = io.Aborting;
  l.error = io.LastError;
  return l;
}

Loaded LoadFile(const std::string& path, int imageIndex = 0) { return LoadBytes(ReadFile(path), imageIndex); }

std::string Suite(const std::string& name) { return TestData("dicom/" + name).string(); }

// All three dcmtk tools must be present: the renderer and both compressors used below.
bool HaveDcmtk() { return HaveTool("dcmj2pnm") && HaveTool("dcmcjpeg") && HaveTool("dcmcrle"); }

// dcmtk's rendering of a file (first frame unless `frame` is given), 8-bit PGM/PPM.
RgbaImage Dcmtk(const std::string& path, const std::string& options, int frame = 1) {
  TempDir dir;
  const std::string out = dir.file("ref.pnm");
  RunCommand("dcmj2pnm -q +F " + std::to_string(frame) + " " + options + " +op " + ShellQuote(path) + " " +
             ShellQuote(out) + " 2>&1");
  const std::vector<uint8_t> bytes = ReadFile(out);
  return ParseNetpbm(std::string(bytes.begin(), bytes.end()));
}

// A gray rendering stretched to its own full range, as the reader does after a window.
RgbaImage Stretch(RgbaImage img) {
  int lo = 255, hi = 0;
  for (size_t i = 0; i < img.pixels.size(); i += 4) lo = std::min<int>(lo, img.pixels[i]), hi = std::max<int>(hi, img.pixels[i]);
  if (hi > lo)
    for (size_t i = 0; i < img.pixels.size(); ++i)
      if (i % 4 != 3) img.pixels[i] = static_cast<uint8_t>((img.pixels[i] - lo) * 255 / (hi - lo));
  return img;
}

// This reads the x-th 16-bit sample of row y in the machine's own byte order.
uint16_t Sample16(const TPxBitmap& b, int x, int y) { return reinterpret_cast<const uint16_t*>(b.Scanline(y))[x]; }

std::string WriteTemp(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir.file(name);
  WriteFile(path, bytes);
  return path;
}

}  // namespace

// ---- the public suite ----

TEST(DicomSuite, EveryFileAgainstDcmtk) {
  // Exact compares with dcmtk's default rendering. MinMax compares with its min-max window.
  // WindowThenStretch applies the file's first window and then Stretch. NoRef checks only the
  // fields.
  enum Ref { Exact, MinMax, WindowThenStretch, NoRef };
  struct Case {
    const char* file;
    bool ok;
    TPxPixelFormat format;
    int width, height, frames, bits;
    Ref ref;
    int tolerance;
  } cases[] = {
      // native, all transfer syntaxes and byte orders
      {"pydicom/CT_small.dcm", true, px16g, 128, 128, 1, 16, MinMax, 1},
      {"pydicom/MR_small.dcm", true, px16g, 64, 64, 1, 16, WindowThenStretch, 3},
      {"pydicom/MR_small_implicit.dcm", true, px16g, 64, 64, 1, 16, WindowThenStretch, 3},
      {"pydicom/MR_small_bigendian.dcm", true, px16g, 64, 64, 1, 16, WindowThenStretch, 3},
      {"pydicom/MR_small_padded.dcm", true, px16g, 64, 64, 1, 16, WindowThenStretch, 3},
      {"pydicom/dicomdirtests-CT2-17106.dcm", true, px16g, 16, 16, 1, 16, WindowThenStretch, 3},
      {"pydicom/dicomdirtests-CR1-6154.dcm", true, px16g, 16, 16, 1, 12, MinMax, 1},
      {"pydicom-data/emri_small.dcm", true, px16g, 64, 64, 10, 12, MinMax, 1},
      {"pydicom-data/vlut_04.dcm", true, px8g, 512, 512, 1, 8, Exact, 0},
      {"pydicom/liver_1frame.dcm", true, px8g, 512, 512, 1, 1, Exact, 0},
      {"pydicom/image_dfl.dcm", true, px8g, 512, 512, 1, 8, Exact, 0},
      {"pydicom/ExplVR_BigEnd.dcm", true, px24RGB, 80, 60, 1, 8, Exact, 0},
      {"pydicom/SC_rgb_small_odd.dcm", true, px24RGB, 3, 3, 1, 8, Exact, 0},
      {"pydicom/SC_rgb_small_odd_big_endian.dcm", true, px24RGB, 3, 3, 1, 8, Exact, 0},
      {"pydicom-data/SC_rgb.dcm", true, px24RGB, 100, 100, 1, 8, Exact, 0},
      {"pydicom-data/SC_rgb_2frame.dcm", true, px24RGB, 100, 100, 2, 8, Exact, 0},
      {"pydicom-data/color-pl.dcm", true, px24RGB, 256, 120, 1, 8, Exact, 0},
      {"pydicom-data/color-px.dcm", true, px24RGB, 256, 120, 1, 8, Exact, 0},
      {"pydicom/SC_ybr_full_422_uncompressed.dcm", true, px24RGB, 100, 100, 1, 8, Exact, 1},
      // run-length
      {"pydicom/MR_small_RLE.dcm", true, px16g, 64, 64, 1, 16, WindowThenStretch, 3},
      {"pydicom-data/emri_small_RLE.dcm", true, px16g, 64, 64, 10, 12, MinMax, 1},
      {"pydicom/SC_rgb_rle.dcm", true, px24RGB, 100, 100, 1, 8, Exact, 0},
      {"pydicom/SC_rgb_rle_2frame.dcm", true, px24RGB, 100, 100, 2, 8, Exact, 0},
      {"pydicom-data/OBXXXX1A_rle.dcm", true, px24RGB, 800, 600, 1, 8, Exact, 0},  // palette colour
      // JPEG baseline and lossless
      {"pydicom/SC_rgb_jpeg_dcmtk.dcm", true, px24RGB, 100, 100, 1, 8, Exact, 0},
      {"pydicom/SC_rgb_dcmtk_+eb+cr.dcm", true, px24RGB, 100, 100, 1, 8, Exact, 0},
      {"pydicom/SC_rgb_jpeg_lossy_gdcm.dcm", true, px24RGB, 100, 100, 1, 8, Exact, 0},
      {"pydicom/SC_jpeg_no_color_transform.dcm", true, px24RGB, 256, 256, 1, 8, Exact, 0},
      {"pydicom/SC_rgb_small_odd_jpeg.dcm", true, px24RGB, 3, 3, 1, 8, Exact, 0},
      {"pydicom/examples_ybr_color.dcm", true, px24RGB, 320, 240, 30, 8, Exact, 0},
      {"pydicom/SC_rgb_jpeg_gdcm.dcm", true, px24RGB, 100, 100, 1, 8, Exact, 0},
      {"pydicom-data/JPEG-LL.dcm", true, px16g, 256, 1024, 1, 16, MinMax, 1},
      // 12-bit sequential DCT (the second with scan parameters other decoders ignore too);
      // our floating-point inverse DCT and dcmtk's integer one differ by a level or two
      {"pydicom/JPGExtended.dcm", true, px16g, 256, 1024, 1, 12, MinMax, 2},
      {"pydicom/JPEG-lossy.dcm", true, px16g, 256, 1024, 1, 12, MinMax, 2},
      // not decodable here: Aborting, never an empty image reported as loaded
      {"pydicom/JPEG2000.dcm", false, pxNone, 0, 0, 1, 16, NoRef, 0},
      {"pydicom/MR_small_jp2klossless.dcm", false, pxNone, 0, 0, 1, 16, NoRef, 0},
      {"pydicom/GDCMJ2K_TextGBR.dcm", false, pxNone, 0, 0, 1, 8, NoRef, 0},
      {"pydicom-data/MR2_J2KI.dcm", false, pxNone, 0, 0, 1, 12, NoRef, 0},
      {"pydicom-data/emri_small_jpeg_2k_lossless.dcm", false, pxNone, 0, 0, 10, 12, NoRef, 0},
      {"pydicom-data/emri_small_jpeg_2k_lossless_too_short.dcm", false, pxNone, 0, 0, 10, 12, NoRef, 0},
      {"pydicom/MR_small_jpeg_ls_lossless.dcm", false, pxNone, 0, 0, 1, 16, NoRef, 0},
      {"pydicom/SC_rgb_rle_16bit.dcm", false, pxNone, 0, 0, 1, 16, NoRef, 0},
      {"pydicom/SC_rgb_rle_32bit.dcm", false, pxNone, 0, 0, 1, 32, NoRef, 0},
      {"pydicom/rtdose.dcm", false, pxNone, 0, 0, 15, 32, NoRef, 0},
      {"pydicom/rtdose_rle.dcm", false, pxNone, 0, 0, 15, 32, NoRef, 0},
      {"pydicom/MR_truncated.dcm", false, px16g, 64, 64, 1, 16, NoRef, 0},  // rows it holds are kept
  };
  const bool dcmtk = HaveDcmtk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Suite(c.file);
    const Loaded l = LoadFile(path);
    // Any file not meant to load must report Aborting. The format and size checks that follow hold
    // in both cases.
    EXPECT_EQ(l.aborting, !c.ok) << l.error;
    EXPECT_EQ(l.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(l.bitmap.Width(), c.width);
    EXPECT_EQ(l.bitmap.Height(), c.height);
    EXPECT_EQ(l.params.ImageCount, c.frames);
    EXPECT_EQ(l.params.BitsPerSample, c.bits);
    EXPECT_EQ(CountImagesInFile(path), c.frames);
    EXPECT_EQ(DetectFileFormat(path, false), ioDICOM);
    // Without dcmtk, or for NoRef cases, only the fields, frame count and format detection are
    // checked.
    if (!dcmtk || c.ref == NoRef) continue;
    const RgbaImage ours = ToRgba(l.bitmap);
    const RgbaImage ref = c.ref == Exact ? Dcmtk(path, "")
                          : c.ref == MinMax ? Dcmtk(path, "+Wm")
                                            : Stretch(Dcmtk(path, "+Wi 1"));
    ASSERT_FALSE(ref.empty()) << "dcmtk could not decode the file";
    EXPECT_LE(MaxDifference(ours, ref), c.tolerance);
  }
}

TEST(DicomSuite, TruncatedFileKeepsTheRowsItHolds) {
  const Loaded whole = LoadFile(Suite("pydicom/MR_small.dcm"));
  std::vector<uint8_t> bytes = ReadFile(Suite("pydicom/MR_small.dcm"));
  // 64 × 2 × 20 = 2560 bytes, which is 20 rows of 64 16-bit samples. Rows 44 to 63 lose their
  // data.
  bytes.resize(bytes.size() - 64 * 2 * 20);  // the last 20 rows are gone
  const Loaded cut = LoadBytes(bytes);
  ASSERT_TRUE(cut.aborting);
  ASSERT_EQ(cut.bitmap.Height(), 64);
  // The stretch sees fewer samples, so compare the order of values rather than values.
  for (int y = 0; y < 44; y += 7)
    for (int x = 1; x < 64; x += 9)
      EXPECT_EQ(Sample16(cut.bitmap, x, y) < Sample16(cut.bitmap, x - 1, y),
                Sample16(whole.bitmap, x, y) < Sample16(whole.bitmap, x - 1, y));
  // Row 50 lies in the cut-off part, so it must be all zero.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(Sample16(cut.bitmap, x, 50), 0) << "missing rows stay empty";
}

TEST(DicomSuite, EncodingsOfOneImageGiveTheSamePixels) {
  const Loaded ref = LoadFile(Suite("pydicom/MR_small.dcm"));
  ASSERT_FALSE(ref.aborting);
  for (const char* f : {"pydicom/MR_small_implicit.dcm", "pydicom/MR_small_bigendian.dcm",
                        "pydicom/MR_small_RLE.dcm", "pydicom/MR_small_padded.dcm"}) {
    const Loaded l = LoadFile(Suite(f));
    // Beyond the RGBA comparison, the 16-bit samples must match byte for byte across all four
    // encodings.
    EXPECT_EQ(MaxDifference(ToRgba(l.bitmap), ToRgba(ref.bitmap)), 0) << f;
    EXPECT_EQ(std::memcmp(l.bitmap.Scanline(0), ref.bitmap.Scanline(0), ref.bitmap.SizeBytes()), 0) << f;
  }
  // The two colour files (color-pl and color-px) must decode to identical pixels.
  const Loaded pl = LoadFile(Suite("pydicom-data/color-pl.dcm")), px = LoadFile(Suite("pydicom-data/color-px.dcm"));
  EXPECT_EQ(MaxDifference(ToRgba(pl.bitmap), ToRgba(px.bitmap)), 0);
}

TEST(DicomSuite, FramesAreSelectedByImageIndex) {
  struct Case {
    const char* file;
    int frames;
  } cases[] = {{"pydicom-data/emri_small.dcm", 10}, {"pydicom-data/emri_small_RLE.dcm", 10},
               {"pydicom/SC_rgb_rle_2frame.dcm", 2}, {"pydicom-data/SC_rgb_2frame.dcm", 2},
               {"pydicom/examples_ybr_color.dcm", 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Suite(c.file);
    std::vector<RgbaImage> frames;
    // The step is frames / 4, at least 1. That samples frames 0, 2, 4, 6, 8 of 10; 0 and 1 of 2;
    // and 0, 7, 14, 21, 28 of 30.
    for (int i = 0; i < c.frames; i += std::max(1, c.frames / 4)) {
      const Loaded l = LoadFile(path, i);
      ASSERT_FALSE(l.aborting) << l.error;
      EXPECT_EQ(l.params.ImageIndex, i);
      frames.push_back(ToRgba(l.bitmap));
      if (HaveDcmtk()) {
        const bool gray = l.bitmap.PixelFormat() != px24RGB;
        // dcmtk counts frames from 1, hence i + 1. Grey frames use the min-max window and may
        // differ by one level, while colour frames must match exactly.
        EXPECT_LE(MaxDifference(frames.back(), Dcmtk(path, gray ? "+Wm" : "", i + 1)), gray ? 1 : 0) << "frame " << i;
      }
    }
    // This makes sure the index really selected different frames rather than returning the first
    // one each time.
    EXPECT_GT(MaxDifference(frames.front(), frames.back()), 0) << "frames differ";
    // An index past the end gives the last frame and is clamped in the parameter set.
    const Loaded past = LoadFile(path, c.frames + 4);
    EXPECT_FALSE(past.aborting);
    EXPECT_EQ(past.params.ImageIndex, c.frames - 1);
    EXPECT_EQ(MaxDifference(ToRgba(past.bitmap), ToRgba(LoadFile(path, c.frames - 1).bitmap)), 0);
  }
}

// An info-only read fills the size, depth, frame count and tag list but leaves the bitmap empty.
TEST(DicomSuite, ParametersOnlyReadFillsTheFields) {
  TPxBitmap b;
  TImageIO io(&b);
  io.ReadInfoFromFile(Suite("pydicom-data/emri_small.dcm"));
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(io.Params.FileType, ioDICOM);
  EXPECT_EQ(io.Params.Width, 64);
  EXPECT_EQ(io.Params.Height, 64);
  EXPECT_EQ(io.Params.OriginalWidth, 64);
  EXPECT_EQ(io.Params.BitsPerSample, 12);
  EXPECT_EQ(io.Params.SamplesPerPixel, 1);
  EXPECT_EQ(io.Params.ImageCount, 10);
  EXPECT_FALSE(io.Params.DICOM_Tags.empty());
}

// ---- the tag list ----

TEST(DicomTags, ElementsInFileOrderWithDictionaryVRs) {
  const Loaded ex = LoadFile(Suite("pydicom/MR_small.dcm"));
  const Loaded im = LoadFile(Suite("pydicom/MR_small_implicit.dcm"));
  auto find = [](const Loaded& l, uint16_t g, uint16_t e) -> const TPxDICOMTag* {
    for (const TPxDICOMTag& t : l.params.DICOM_Tags)
      if (t.group == g && t.element == e) return &t;
    return nullptr;
  };
  for (const Loaded* l : {&ex, &im}) {
    const TPxDICOMTag* rows = find(*l, 0x0028, 0x0010);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->vr, "US");
    EXPECT_EQ(rows->length, 2u);
    EXPECT_EQ(rows->data, (std::vector<uint8_t>{64, 0, 0}));
    const TPxDICOMTag* syntax = find(*l, 0x0002, 0x0010);
    ASSERT_NE(syntax, nullptr);
    EXPECT_EQ(syntax->vr, "UI");
    EXPECT_STREQ(reinterpret_cast<const char*>(syntax->data.data()),
                 l == &ex ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2");
    const TPxDICOMTag* modality = find(*l, 0x0008, 0x0060);
    ASSERT_NE(modality, nullptr);
    EXPECT_EQ(modality->vr, "CS");
    // The walk stops at the top-level pixel data element, so it is absent from the list.
    EXPECT_EQ(find(*l, 0x7FE0, 0x0010), nullptr) << "the pixel data ends the walk";
    for (size_t i = 1; i < l->params.DICOM_Tags.size(); ++i) {
      const TPxDICOMTag& a = l->params.DICOM_Tags[i - 1];
      const TPxDICOMTag& b = l->params.DICOM_Tags[i];
      // Pairs that involve an item or delimiter tag are left out of the order check.
      if (a.group != 0xFFFE && b.group != 0xFFFE)
        EXPECT_LE(uint32_t(a.group) << 16 | a.element, uint32_t(b.group) << 16 | b.element) << "file order";
    }
  }
  // The same elements apart from the meta group, which only differs in the syntax.
  auto dataSet = [](const Loaded& l) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> v;
    for (const TPxDICOMTag& t : l.params.DICOM_Tags)
      if (t.group != 2) v.emplace_back(uint32_t(t.group) << 16 | t.element, t.data);
    return v;
  };
  // Apart from the meta group, explicit and implicit files must give the same elements with the
  // same values.
  EXPECT_EQ(dataSet(ex), dataSet(im));
  EXPECT_STREQ(DicomDictionaryVR(0x0028, 0x0010), "US");
  // Item tags report "!!". Pixel data and unknown tags, private ones included, report "xs".
  EXPECT_STREQ(DicomDictionaryVR(0xFFFE, 0xE000), "!!");
  EXPECT_STREQ(DicomDictionaryVR(0x7FE0, 0x0010), "xs");
  EXPECT_STREQ(DicomDictionaryVR(0x0009, 0x0010), "xs") << "private tags are unknown";
}

TEST(DicomTags, ClearedBeforeEachLoad) {
  TPxBitmap b;
  TImageIO io(&b);
  io.LoadFromFile(Suite("pydicom/CT_small.dcm"));
  const size_t ct = io.Params.DICOM_Tags.size();
  io.LoadFromFile(Suite("pydicom/MR_small.dcm"));
  EXPECT_NE(io.Params.DICOM_Tags.size(), ct);
  // After the second load, the list holds only the second file's tags, the same number a fresh
  // load gives.
  EXPECT_EQ(io.Params.DICOM_Tags.size(), LoadFile(Suite("pydicom/MR_small.dcm")).params.DICOM_Tags.size());
}

// ---- the data-set walk on files made here ----

namespace {

// Each value is base + i × step, narrowed to 16 bits. For example, Ramp(12, 1000) gives 0, 1000,
// …, 11000.
std::vector<uint16_t> Ramp(int n, int step, int base = 0) {
  std::vector<uint16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint16_t>(base + i * step);
  return v;
}

}  // namespace

TEST(DicomWalk, PreambleLessExplicitImplicitAndBigEndian) {
  const std::vector<uint16_t> pixels = Ramp(12, 1000);
  for (const char* syntax : {kExplicitLE, kImplicitLE, kExplicitBE}) {
    for (const bool preamble : {true, false}) {
      SCOPED_TRACE(std::string(syntax) + (preamble ? " with preamble" : " without preamble"));
      DicomBuilder d(preamble || std::string(syntax) != kExplicitLE ? syntax : kExplicitLE, preamble);
      if (!preamble && std::string(syntax) != kExplicitLE) continue;  // without meta only little endian works
      d.Image(3, 4, 16, 16);
      d.NativePixels(d.Words(pixels), true);
      const Loaded l = LoadBytes(d.Bytes());
      ASSERT_FALSE(l.aborting) << l.error;
      ASSERT_EQ(l.bitmap.PixelFormat(), px16g);
      ASSERT_EQ(l.bitmap.Width(), 4);
      // 0..11000 stretched to 0..65535.
      for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Sample16(l.bitmap, i % 4, i / 4), static_cast<uint16_t>(std::trunc(i * 1000 / 11000.0 * 65535)));
    }
  }
}

TEST(DicomWalk, LongLengthVRsAndNestedImagesDoNotDerailIt) {
  DicomBuilder d;
  // A UT text longer than a 16-bit length could say, and an icon sequence of undefined
  // length whose own image description must not replace the main one.
  d.Element(0x0008, 0x0005, "CS", {'I', 'S', 'O', '_', 'I', 'R', ' ', '1', '0', '0'});
  // 70000 bytes is more than a 16-bit length can hold, so the UN element needs its 32-bit length
  // to be skipped correctly.
  d.Element(0x0018, 0x9911, "UN", std::vector<uint8_t>(70000, 'x'));
  d.Element(0x0040, 0xA160, "UT", std::vector<uint8_t>(300, 't'));
  // This opens a sequence and an item, both of undefined length. The nested 2 × 2 image and its
  // pixel data are closed by an item delimiter and then a sequence delimiter before the main image
  // description.
  d.Header(0x0088, 0x0200, "SQ", 0xFFFFFFFF);
  d.Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
  d.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8);
  d.Element(0x7FE0, 0x0010, "OB", {1, 2, 3, 4});
  d.Header(0xFFFE, 0xE00D, "", 0);
  d.Header(0xFFFE, 0xE0DD, "", 0);
  d.Image(2, 3, 8, 8);
  d.NativePixels({10, 20, 30, 40, 50, 60}, false);
  const Loaded l = LoadBytes(d.Bytes());
  ASSERT_FALSE(l.aborting) << l.error;
  ASSERT_EQ(l.bitmap.Width(), 3);
  ASSERT_EQ(l.bitmap.Height(), 2);
  // Row 1, column 2 is the sixth sample, 60, unchanged by any stretch.
  EXPECT_EQ(l.bitmap.Scanline(1)[2], 60) << "native 8-bit samples are shown as stored";
  bool sawIconPixels = false;
  for (const TPxDICOMTag& t : l.params.DICOM_Tags) {
    if (t.group == 0x7FE0) sawIconPixels = true;
    if (t.group == 0x0040 && t.element == 0xA160) {
      EXPECT_EQ(t.vr, "UT");
      EXPECT_EQ(t.length, 300u);
    }
  }
  EXPECT_TRUE(sawIconPixels) << "nested elements are kept in the tag list";
}

TEST(DicomWalk, FileWithoutPixelDataFails) {
  DicomBuilder d;
  d.Text(0x0008, 0x0060, "CS", "SR");
  // A full load needs pixel data, but the info-only read below does not.
  EXPECT_TRUE(LoadBytes(d.Bytes()).aborting);
  TPxBitmap b;
  TImageIO io(&b);
  const std::vector<uint8_t> bytes = d.Bytes();
  TPxMemoryStream s = TPxMemoryStream::View(bytes);
  io.ReadInfoFromStreamAs(s, ioDICOM);
  EXPECT_FALSE(io.Aborting) << "reading the fields alone is fine";
}

// ---- native layouts ----

TEST(DicomNative, SampleLayouts) {
  // 8-bit stored in 16-bit words, 1-bit packed, 12 of 16 bits with high bits set,
  // interleaved and planar RGB, YBR_FULL.
  {
    DicomBuilder d;
    d.Image(1, 4, 16, 8);
    // Only the low byte of each word is kept, so 0xAB10 gives 16 and the junk high byte is
    // dropped.
    d.NativePixels(d.Words({0xAB10, 0xFF20, 0x0030, 0x0040}), true);
    const Loaded l = LoadBytes(d.Bytes());
    ASSERT_EQ(l.bitmap.PixelFormat(), px8g);
    EXPECT_EQ(std::vector<uint8_t>(l.bitmap.Scanline(0), l.bitmap.Scanline(0) + 4), (std::vector<uint8_t>{16, 32, 48, 64}));
  }
  {
    DicomBuilder d;
    d.Image(2, 5, 1, 1);
    // Read from bit 0 upwards, the two bytes give 1,0,1,0,1,1,0,1 and then 0,1. Set bits come out
    // as 128.
    d.NativePixels({0b10110101, 0b00000010}, false);  // first pixel in the lowest bit
    const Loaded l = LoadBytes(d.Bytes());
    ASSERT_EQ(l.bitmap.PixelFormat(), px8g);
    const uint8_t expect[10] = {128, 0, 128, 0, 128, 128, 0, 128, 0, 128};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(l.bitmap.Scanline(i / 5)[i % 5], expect[i]) << i;
  }
  {
    DicomBuilder d;
    d.Image(1, 3, 16, 12, 1, "MONOCHROME2", 1);
    // -1, 0 and 2047 in 12 bits, with junk in the top four bits.
    d.NativePixels(d.Words({0xFFFF, 0xA000, 0x57FF}), true);
    const Loaded l = LoadBytes(d.Bytes());
    ASSERT_EQ(l.bitmap.PixelFormat(), px16g);
    EXPECT_EQ(Sample16(l.bitmap, 0, 0), 0);
    EXPECT_EQ(Sample16(l.bitmap, 1, 0), static_cast<uint16_t>(std::trunc(1.0 / 2048 * 65535)));
    EXPECT_EQ(Sample16(l.bitmap, 2, 0), 65535);
  }
  for (const int planar : {0, 1}) {
    DicomBuilder d;
    d.Image(1, 2, 8, 8, 3, "RGB");
    // Interleaved stores R, G, B per pixel, and planar stores all reds, then all greens, then all
    // blues. Both hold the pixels (200,100,50) and (10,20,30).
    std::vector<uint8_t> px = planar ? std::vector<uint8_t>{200, 10, 100, 20, 50, 30} : std::vector<uint8_t>{200, 100, 50, 10, 20, 30};
    std::vector<uint8_t> bytes = d.Bytes();
    // Planar configuration is written by Image() as 0; patch it.
    const std::vector<uint8_t> tag = {0x28, 0, 0x06, 0, 'U', 'S', 2, 0};
    auto it = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(it, bytes.end());
    it[8] = static_cast<uint8_t>(planar);
    // The pixel data is written by a second builder with no preamble and appended, because the
    // main buffer was copied out before the patch.
    DicomBuilder tail(kExplicitLE, false);
    tail.NativePixels(px, false);
    const std::vector<uint8_t> t = tail.Bytes();
    bytes.insert(bytes.end(), t.begin(), t.end());
    const Loaded l = LoadBytes(bytes);
    ASSERT_EQ(l.bitmap.PixelFormat(), px24RGB) << l.error;
    const uint8_t* p = l.bitmap.Scanline(0);
    // The output stores each pixel as B, G, R, so both layouts must give 50,100,200 and 30,20,10.
    EXPECT_EQ((std::vector<uint8_t>(p, p + 6)), (std::vector<uint8_t>{50, 100, 200, 30, 20, 10})) << "planar " << planar;
  }
  {
    DicomBuilder d;
    d.Image(1, 2, 8, 8, 3, "YBR_FULL");
    d.NativePixels({128, 128, 128, 76, 85, 255}, false);  // gray, then red
    const Loaded l = LoadBytes(d.Bytes());
    const uint8_t* p = l.bitmap.Scanline(0);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_NEAR(p[5], 254, 2);
    EXPECT_NEAR(p[3], 0, 2);
  }
}

// ---- gray processing ----

TEST(DicomGray, RescaleWindowOffsetStretchInvert) {
  // Slope 1, intercept -1024, window 40 / 400: -160 and below give 0, 239 and above the
  // maximum; the samples reach both ends, so the stretch changes nothing.
  const int rescaled[] = {-2000, -161, -160, -159, 0, 100, 238, 239, 240, 3000};
  TPxBitmap b;
  b.Allocate(10, 1, px16g);
  // The stored value is the rescaled value plus 1024 + 4096, and the intercept subtracts the same
  // amount, so rescaling recovers the values in rescaled[]. For example, −2000 is stored as 3120.
  for (int i = 0; i < 10; ++i) reinterpret_cast<uint16_t*>(b.Scanline(0))[i] = static_cast<uint16_t>(rescaled[i] + 1024 + 4096);
  TPxDicomGray g;
  g.intercept = -1024 - 4096;
  g.center = 40;
  g.width = 400;
  ApplyDicomGray(b, g, 1);
  // This is the linear part of the window. For example, v = −159 gives ((−198.5 / 399) + 0.5) ×
  // 65535 = 164.
  auto inside = [](double v) { return static_cast<uint16_t>(std::trunc(((v - 39.5) / 399 + 0.5) * 65535)); };
  const uint16_t expect[] = {0, 0, 0, inside(-159), inside(0), inside(100), inside(238), 65535, 65535, 65535};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Sample16(b, i, 0), expect[i]) << rescaled[i];

  // Signed samples without a window: one offset for the whole image, so equal values
  // stay equal wherever the most negative one is.
  TPxBitmap s;
  s.Allocate(4, 1, px16g);
  const int16_t values[] = {100, -50, 100, -300};
  std::memcpy(s.Scanline(0), values, sizeof values);
  TPxDicomGray sg;
  sg.isSigned = true;
  ApplyDicomGray(s, sg, 1);
  EXPECT_EQ(Sample16(s, 0, 0), 65535);
  EXPECT_EQ(Sample16(s, 2, 0), 65535);
  EXPECT_EQ(Sample16(s, 3, 0), 0);
  // The range is −300 to 100, so −50 lies 250 of 400 up: trunc(0.625 × 65535) = 40959.
  EXPECT_EQ(Sample16(s, 1, 0), static_cast<uint16_t>(std::trunc(250.0 / 400 * 65535)));

  // MONOCHROME1 inverts; a flat image stays as it is; 8-bit images use 255.
  TPxBitmap m;
  m.Allocate(3, 1, px8g);
  const uint8_t mv[] = {10, 20, 30};
  std::memcpy(m.Scanline(0), mv, 3);
  TPxDicomGray mg;
  mg.monochrome1 = true;
  ApplyDicomGray(m, mg, 1);
  // The values are stretched to 0..255 and then inverted, so 10 becomes 255 and 30 becomes 0.
  EXPECT_EQ((std::vector<uint8_t>(m.Scanline(0), m.Scanline(0) + 3)), (std::vector<uint8_t>{255, 128, 0}));
  TPxBitmap flat;
  flat.Allocate(2, 2, px16g);
  for (int y = 0; y < 2; ++y) reinterpret_cast<uint16_t*>(flat.Scanline(y))[0] = reinterpret_cast<uint16_t*>(flat.Scanline(y))[1] = 700;
  // Every sample is 700, so there is no range to stretch and the samples are left alone.
  ApplyDicomGray(flat, TPxDicomGray{}, 2);
  EXPECT_EQ(Sample16(flat, 1, 1), 700);
  // A centre of 0 is no window.
  TPxBitmap z;
  z.Allocate(2, 1, px16g);
  reinterpret_cast<uint16_t*>(z.Scanline(0))[1] = 10;
  TPxDicomGray zg;
  zg.center = 0;
  zg.width = 2;
  ApplyDicomGray(z, zg, 1);
  // With the window ignored, the samples 0 and 10 are stretched to their own range, and 10 becomes
  // 65535.
  EXPECT_EQ(Sample16(z, 1, 0), 65535);
}

// ---- files compressed by dcmtk ----

namespace {

// A native 16-bit (or 8-bit) gray test image with smooth areas, edges and noise.
std::vector<uint16_t> TestSamples(int w, int h, int bits, bool signedValues, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(static_cast<size_t>(w) * static_cast<size_t>(h));
  const int maxv = (1 << bits) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Each row is a left-to-right ramp, reversed in a checker of 7 × 5 blocks. Rows below the
      // middle are replaced by seeded noise.
      int s = (x * maxv) / std::max(1, w - 1);
      if ((x / 7 + y / 5) % 4 == 0) s = maxv - s;
      if (y > h / 2) s = static_cast<int>(rng() % static_cast<unsigned>(maxv + 1));
      // The first two samples are forced to 0 and the maximum, so every image covers its full
      // range.
      if (x == 0 && y == 0) s = 0;
      if (x == 1 && y == 0) s = maxv;
      // Signed images are shifted down by half the range and masked to `bits`, giving two's
      // complement. For example, with 12 bits a value of 0 is stored as 2048.
      if (signedValues) s -= (maxv + 1) / 2;
      v[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = static_cast<uint16_t>(s & maxv);
    }
  return v;
}

std::string NativeFile(const TempDir& dir, const std::string& name, int w, int h, int bits, bool signedValues,
                       const std::vector<uint16_t>& samples) {
  DicomBuilder d;
  // Eight bits or fewer are allocated one byte per sample, and more bits take 16-bit words.
  d.Image(h, w, bits <= 8 ? 8 : 16, bits, 1, "MONOCHROME2", signedValues ? 1 : 0);
  if (bits <= 8) {
    std::vector<uint8_t> bytes(samples.begin(), samples.end());
    d.NativePixels(bytes, false);
  } else {
    d.NativePixels(d.Words(samples), true);
  }
  return WriteTemp(dir, name, d.Bytes());
}

}  // namespace

TEST(DicomDcmtkMade, RunLengthAndJpegFilesMatchDcmtk) {
  if (!HaveDcmtk()) GTEST_SKIP() << "dcmtk is not installed";
  TempDir dir;
  struct Case {
    const char* tool;  // dcmtk command and options
    int bits;
    bool signedValues;
    int tolerance;
  } cases[] = {
      {"dcmcrle", 8, false, 1},          {"dcmcrle", 12, false, 1},          {"dcmcrle", 16, true, 1},
      {"dcmcjpeg +e1", 8, false, 1},     {"dcmcjpeg +e1", 12, false, 1},     {"dcmcjpeg +e1", 16, true, 1},
      {"dcmcjpeg +el +sv 4", 16, false, 1}, {"dcmcjpeg +el +sv 7 +pt 2", 12, false, 1},
      {"dcmcjpeg +eb +q 95", 8, false, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.bits) + " bits");
    const int w = 45, h = 31;
    const std::vector<uint16_t> samples = TestSamples(w, h, c.bits, c.signedValues, 3);
    const std::string in = NativeFile(dir, "in" + std::to_string(n) + ".dcm", w, h, c.bits, c.signedValues, samples);
    const std::string out = dir.file("out" + std::to_string(n++) + ".dcm");
    int status = 0;
    const std::string log = RunCommand(std::string(c.tool) + " " + ShellQuote(in) + " " + ShellQuote(out) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const Loaded l = LoadFile(out);
    ASSERT_FALSE(l.aborting) << l.error;
    EXPECT_EQ(l.bitmap.PixelFormat(), c.bits <= 8 ? px8g : px16g);
    EXPECT_LE(MaxDifference(ToRgba(l.bitmap), Dcmtk(out, "+Wm")), c.tolerance);
    // Lossless codings give exactly what the native file gives.
    if (std::string(c.tool).find("+eb") == std::string::npos && std::string(c.tool).find("+pt") == std::string::npos) {
      const Loaded native = LoadFile(in);
      EXPECT_EQ(std::memcmp(native.bitmap.Scanline(0), l.bitmap.Scanline(0), l.bitmap.SizeBytes()), 0);
    }
  }
}

TEST(DicomDcmtkMade, ColourAndMultiFrameFiles) {
  if (!HaveDcmtk() || !HaveTool("img2dcm")) GTEST_SKIP() << "dcmtk is not installed";
  TempDir dir;
  // img2dcm wraps a JPEG file as baseline JPEG pixel data.
  TPxBitmap pattern = MakePattern(64, 40);
  const std::string ppm = dir.file("p.ppm");
  {
    std::string data = "P6\n64 40\n255\n";
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 2; c >= 0; --c) data += static_cast<char>(pattern.Scanline(y)[3 * x + c]);
    WriteFile(ppm, std::vector<uint8_t>(data.begin(), data.end()));
  }
  const std::string jpg = dir.file("p.jpg");
  // cjpeg is used when present. Otherwise the `convert` command makes the JPEG.
  if (HaveTool("cjpeg")) RunCommand("cjpeg -quality 90 " + ShellQuote(ppm) + " > " + ShellQuote(jpg));
  else RunCommand("convert " + ShellQuote(ppm) + " -quality 90 " + ShellQuote(jpg));
  const std::string wrapped = dir.file("jpeg.dcm");
  int status = 0;
  const std::string log = RunCommand("img2dcm " + ShellQuote(jpg) + " " + ShellQuote(wrapped) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const Loaded l = LoadFile(wrapped);
  ASSERT_FALSE(l.aborting) << l.error;
  EXPECT_EQ(l.bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(MaxDifference(ToRgba(l.bitmap), Dcmtk(wrapped, "")), 0);

  // Multi-frame lossless and run-length files, with and without an offset table.
  const std::string multi = dir.file("multi.dcm");
  {
    DicomBuilder d;
    d.Image(20, 30, 16, 16, 1, "MONOCHROME2", 0, 3);
    std::vector<uint16_t> all;
    for (int f = 0; f < 3; ++f) {
      // There are three different 30 × 20 frames, with seeds 10 to 12, written one after another
      // as a single native pixel element.
      const std::vector<uint16_t> s = TestSamples(30, 20, 16, false, static_cast<unsigned>(f + 10));
      all.insert(all.end(), s.begin(), s.end());
    }
    d.NativePixels(d.Words(all), true);
    WriteFile(multi, d.Bytes());
  }
  for (const char* tool : {"dcmcjpeg +e1", "dcmcjpeg +e1 -ot", "dcmcrle", "dcmcrle -ot"}) {
    SCOPED_TRACE(tool);
    const std::string out = dir.file("m.dcm");
    // The output name is reused for every tool, so the previous file is removed first.
    std::filesystem::remove(out);
    RunCommand(std::string(tool) + " " + ShellQuote(multi) + " " + ShellQuote(out) + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(CountImagesInFile(out), 3);
    for (int f = 0; f < 3; ++f) {
      const Loaded frame = LoadFile(out, f);
      ASSERT_FALSE(frame.aborting) << frame.error;
      const Loaded native = LoadFile(multi, f);
      // Every frame of the compressed file must give exactly the samples of the same frame of the
      // native file.
      EXPECT_EQ(std::memcmp(native.bitmap.Scanline(0), frame.bitmap.Scanline(0), frame.bitmap.SizeBytes()), 0) << f;
      EXPECT_LE(MaxDifference(ToRgba(frame.bitmap), Dcmtk(out, "+Wm", f + 1)), 1) << f;
    }
  }
}

// ---- damaged input ----

TEST(DicomDamaged, EveryPrefixOfAFileIsSafe) {
  // Cut a native, a run-length and a lossless JPEG file at many points: no crash, and a
  // full load either succeeds or reports Aborting.
  for (const char* f : {"pydicom/MR_small.dcm", "pydicom/MR_small_RLE.dcm", "pydicom/SC_rgb_jpeg_gdcm.dcm",
                        "pydicom/SC_rgb_rle_2frame.dcm", "pydicom/MR_small_bigendian.dcm"}) {
    const std::vector<uint8_t> whole = ReadFile(Suite(f));
    // The step is size / 300, at least 1, so each file is cut at about 300 points, starting with
    // an empty input.
    for (size_t n = 0; n < whole.size(); n += std::max<size_t>(1, whole.size() / 300)) {
      const Loaded l = LoadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
      // A load that does not report Aborting must have produced pixels.
      if (!l.aborting) EXPECT_FALSE(l.bitmap.IsEmpty()) << f << " cut at " << n;
    }
  }
}

TEST(DicomDamaged, LyingHeadersAreRefusedQuickly) {
  auto loadFast = [](const std::vector<uint8_t>& bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    const Loaded l = LoadBytes(bytes);
    // Each load must finish within two seconds, so a header that claims a huge image cannot lead
    // to a long allocation or loop.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    return l;
  };
  {  // 65535 x 65535 16-bit samples claimed by a file of a few hundred bytes
    DicomBuilder d;
    d.Image(65535, 65535, 16, 16);
    d.NativePixels({1, 2, 3, 4}, true);
    const Loaded l = loadFast(d.Bytes());
    EXPECT_TRUE(l.aborting);
    EXPECT_TRUE(l.bitmap.IsEmpty());
  }
  {  // the same for run-length data
    DicomBuilder d(std::string("1.2.840.10008.1.2.5"));
    d.Image(65535, 65535, 8, 8);
    std::vector<uint8_t> rle(64, 0);
    // The RLE header gives one segment starting at offset 64. The byte 0x81 then repeats the next
    // byte 128 times, far fewer than the claimed size.
    rle[0] = 1;
    rle[4] = 64;
    rle.insert(rle.end(), {0x81, 0});
    d.EncapsulatedPixels({rle}, {});
    const Loaded l = loadFast(d.Bytes());
    EXPECT_TRUE(l.aborting);
    EXPECT_TRUE(l.bitmap.IsEmpty());
  }
  {  // element lengths beyond the file: values are not read, the walk goes on
    DicomBuilder d;
    // These lengths run far past the end of the buffer. There is no pixel data, so the load must
    // still end in Aborting.
    d.Header(0x0010, 0x0010, "PN", 0x7000);
    d.Header(0x0010, 0x4000, "LT", 0x7000);
    d.Header(0x0009, 0x1010, "OB", 0xFFFFFFF0);
    const Loaded l = loadFast(d.Bytes());
    EXPECT_TRUE(l.aborting);
  }
  {  // a lossless JPEG frame header claiming 65535 x 65535
    DicomBuilder d(std::string("1.2.840.10008.1.2.4.70"));
    d.Image(65535, 65535, 16, 16);
    d.EncapsulatedPixels({{0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 16, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0, 0xFF, 0xD9}}, {});
    const Loaded l = loadFast(d.Bytes());
    EXPECT_TRUE(l.aborting);
    EXPECT_TRUE(l.bitmap.IsEmpty());
  }
}

TEST(DicomDamaged, BrokenEncapsulation) {
  const std::vector<uint8_t> jpeg = ReadFile(Suite("pydicom/SC_rgb_small_odd_jpeg.dcm"));
  struct Case {
    const char* name;
    std::vector<uint32_t> offsets;
    bool itemMissing;
    int frames;
    bool ok;
  } cases[] = {
      {"offset pointing into a fragment", {3}, false, 1, false},
      {"offset table shorter than the frames", {0}, false, 2, false},
      {"no item after the offset table", {}, true, 1, false},
      {"sound", {0}, false, 1, true},
  };
  // The fragment: the JPEG of a sound file.
  const std::vector<uint8_t> marker = {0xFF, 0xD8, 0xFF};
  // The fragment runs from the first FF D8 FF to the last FF D9 inclusive, which is the JPEG
  // stream of a file that loads correctly.
  const auto start = std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end());
  const std::vector<uint8_t> eoi = {0xFF, 0xD9};
  const auto end = std::find_end(jpeg.begin(), jpeg.end(), eoi.begin(), eoi.end()) + 2;
  const std::vector<uint8_t> fragment(start, end);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DicomBuilder d(std::string("1.2.840.10008.1.2.4.50"));
    d.Image(3, 3, 8, 8, 3, "YBR_FULL", 0, c.frames);
    if (c.itemMissing) {
      d.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
      d.Item({});
      // After an empty offset table comes an ordinary element instead of an item, so no fragment
      // follows.
      d.Header(0x0008, 0x0001, "OB", 4).Raw({0, 0, 0, 0});
    } else {
      d.EncapsulatedPixels({fragment}, c.offsets);
    }
    // The last frame is requested, so the two-frame case needs an offset the table does not have.
    const Loaded l = LoadBytes(d.Bytes(), c.frames - 1);
    EXPECT_EQ(l.aborting, !c.ok) << l.error;
  }
}
