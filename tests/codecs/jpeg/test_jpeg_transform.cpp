// Lossless JPEG transforms: the output decodes to the turned decoded source, the EXIF
// block turns with it, edges are refused, trimmed or kept as asked, files are replaced
// atomically.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "codecs/io/image_io.h"
#include "codecs/io/lossless_jpeg.h"
#include "codecs/register_codecs.h"
#include "editing/geometry.h"
#include "tests/support/test_support.h"

namespace px {
namespace {

std::vector<uint8_t> MakeJpeg(int w, int h, int subsampling, bool grey = false, int orientation = 0) {
  RegisterBuiltinCodecs();
  TPxBitmap b = test::MakePattern(w, h);
  TImageIO io(&b);
  io.Params.JPEG_Quality = 90;
  io.Params.JPEG_CromaSubsampling = subsampling;
  if (grey) io.Params.JPEG_ColorSpace = 1;
  if (orientation) {
    io.Params.EXIF_HasExif = true;
    io.Params.EXIF_Orientation = orientation;
    io.Params.EXIF_Bitmap = std::make_unique<TPxBitmap>(test::MakePattern(32, 16));
  }
  TPxMemoryStream s;
  io.SaveToStream(s, ioJPEG);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  return std::vector<uint8_t>(s.Bytes().begin(), s.Bytes().end());
}

TPxBitmap Decode(const std::vector<uint8_t>& jpeg, TIOParamsVals* params = nullptr, bool wantThumb = false) {
  TPxBitmap b;
  TImageIO io(&b);
  io.Params.JPEG_GetExifThumbnail = wantThumb;
  TPxMemoryStream s = TPxMemoryStream::View(jpeg);
  io.LoadFromStream(s);
  EXPECT_FALSE(io.Aborting) << io.LastError;
  if (params) {
    params->EXIF_Orientation = io.Params.EXIF_Orientation;
    params->EXIF_HasExif = io.Params.EXIF_HasExif;
    if (io.Params.EXIF_Bitmap) params->EXIF_Bitmap = std::make_unique<TPxBitmap>(*io.Params.EXIF_Bitmap);
  }
  return b;
}

// The same transform on decoded pixels.
void Turn(TPxBitmap& b, TJpegTransform t) {
  using editing::Flip;
  using editing::RotateQuarter;
  using editing::TFlip;
  switch (t) {
    case TJpegTransform::None: break;
    case TJpegTransform::FlipHorizontal: Flip(b, TFlip::Horizontal); break;
    case TJpegTransform::FlipVertical: Flip(b, TFlip::Vertical); break;
    case TJpegTransform::Transpose: RotateQuarter(b, -1); Flip(b, TFlip::Horizontal); break;
    case TJpegTransform::Transverse: RotateQuarter(b, 1); Flip(b, TFlip::Horizontal); break;
    case TJpegTransform::Rotate90: RotateQuarter(b, -1); break;
    case TJpegTransform::Rotate180: RotateQuarter(b, 2); break;
    case TJpegTransform::Rotate270: RotateQuarter(b, 1); break;
  }
}

constexpr TJpegTransform kAll[] = {TJpegTransform::None,       TJpegTransform::FlipHorizontal, TJpegTransform::FlipVertical,
                                   TJpegTransform::Transpose,  TJpegTransform::Transverse,     TJpegTransform::Rotate90,
                                   TJpegTransform::Rotate180,  TJpegTransform::Rotate270};

bool SwapsAxes(TJpegTransform t) {
  return t == TJpegTransform::Transpose || t == TJpegTransform::Transverse || t == TJpegTransform::Rotate90 ||
         t == TJpegTransform::Rotate270;
}

TJpegTransform Inverse(TJpegTransform t) {
  return t == TJpegTransform::Rotate90 ? TJpegTransform::Rotate270 : t == TJpegTransform::Rotate270 ? TJpegTransform::Rotate90 : t;
}

TEST(JpegTransform, OutputDecodesToTheTurnedImage) {
  // Whole coding units (16x16 at 4:2:0): every transform is exact. Mirrors commute with the
  // decoder's inverse DCT, so they decode to the mirrored pixels exactly; transposing
  // ones round differently inside the inverse DCT, so they are checked exactly by turning
  // back (the same coefficients decode the same) and closely against the turned pixels.
  struct {
    int subsampling;
    bool grey;
  } kinds[] = {{2, false}, {1, false}, {0, false}, {2, true}};
  for (const auto& k : kinds) {
    const auto jpeg = MakeJpeg(64, 48, k.subsampling, k.grey);
    const TPxBitmap decoded = Decode(jpeg);
    for (TJpegTransform t : kAll) {
      std::vector<uint8_t> out, back;
      std::string error;
      ASSERT_TRUE(TransformJpeg(jpeg, t, {}, out, error)) << error;
      TPxBitmap expected = decoded;
      Turn(expected, t);
      const int diff = test::MaxDifference(test::ToRgba(Decode(out)), test::ToRgba(expected));
      const bool exact = !SwapsAxes(t) && k.subsampling == 2;
      EXPECT_LE(diff, exact ? 0 : 3) << "transform " << static_cast<int>(t) << " subsampling " << k.subsampling;
      ASSERT_TRUE(TransformJpeg(out, Inverse(t), {}, back, error)) << error;
      EXPECT_EQ(test::MaxDifference(test::ToRgba(Decode(back)), test::ToRgba(decoded)), 0)
          << "transform " << static_cast<int>(t) << " and back, subsampling " << k.subsampling;
    }
  }
}

TEST(JpegTransform, SameCodedDataAsJpegtran) {
  if (!test::HaveTool("jpegtran")) GTEST_SKIP() << "jpegtran is not installed";
  test::TempDir dir;
  const auto jpeg = MakeJpeg(64, 48, 1);
  test::WriteFile(dir.file("in.jpg"), jpeg);
  const std::pair<TJpegTransform, const char*> cases[] = {{TJpegTransform::Rotate90, "-rotate 90"},
                                                          {TJpegTransform::Rotate270, "-rotate 270"},
                                                          {TJpegTransform::Transverse, "-transverse"},
                                                          {TJpegTransform::FlipHorizontal, "-flip horizontal"}};
  for (const auto& [t, args] : cases) {
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(TransformJpeg(jpeg, t, {}, out, error)) << error;
    test::RunCommand(std::string("jpegtran -copy all ") + args + " -outfile " + dir.file("ref.jpg") + " " + dir.file("in.jpg"));
    EXPECT_EQ(out, test::ReadFile(dir.file("ref.jpg"))) << args;
  }
}

TEST(JpegTransform, ComposedTransformsMatchDoingBothInTurn) {
  for (TJpegTransform a : kAll)
    for (TJpegTransform b : kAll) {
      TPxBitmap one = test::MakePattern(5, 3), two = one;
      Turn(one, a);
      Turn(one, b);
      Turn(two, ComposeTransforms(a, b));
      EXPECT_EQ(test::MaxDifference(test::ToRgba(one), test::ToRgba(two)), 0) << static_cast<int>(a) << "," << static_cast<int>(b);
    }
  // Applying an orientation's transform shows the image upright: orientation 6 is stored
  // turned counter-clockwise, so it is turned clockwise.
  EXPECT_EQ(OrientationTransform(6), TJpegTransform::Rotate90);
  EXPECT_EQ(OrientationTransform(0), TJpegTransform::None);
  EXPECT_EQ(OrientationTransform(9), TJpegTransform::None);
}

TEST(JpegTransform, PartialCodingUnitsAreRefusedTrimmedOrKept) {
  const auto jpeg = MakeJpeg(70, 50, 1);  // 4:2:0, 16x16 units: 6 and 2 pixels left over
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(TransformJpeg(jpeg, TJpegTransform::Rotate90, {}, out, error));
  EXPECT_NE(error.find("trim"), std::string::npos) << error;
  ASSERT_TRUE(TransformJpeg(jpeg, TJpegTransform::Rotate90, {TJpegEdgeBlocks::Trim, true}, out, error)) << error;
  TPxBitmap t = Decode(out);  // the partial bottom row of units goes; it would become the left edge
  EXPECT_EQ(t.Width(), 48);
  EXPECT_EQ(t.Height(), 70);
  ASSERT_TRUE(TransformJpeg(jpeg, TJpegTransform::Rotate90, {TJpegEdgeBlocks::Keep, true}, out, error)) << error;
  TPxBitmap k = Decode(out);
  EXPECT_EQ(k.Width(), 50);
  EXPECT_EQ(k.Height(), 70);
  // Transposing needs no edge moves: exact at any size.
  EXPECT_TRUE(TransformJpeg(jpeg, TJpegTransform::Transpose, {}, out, error)) << error;
}

TEST(JpegTransform, ExifOrientationResetAndThumbnailTurned) {
  const auto jpeg = MakeJpeg(64, 32, 2, false, 6);
  EXPECT_EQ(JpegExifOrientation(jpeg), 6);
  TIOParamsVals before;
  const TPxBitmap decoded = Decode(jpeg, &before, true);
  ASSERT_TRUE(before.EXIF_Bitmap);
  // Upright only (the batch --auto): turned clockwise, orientation 1.
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(TransformJpeg(jpeg, TJpegTransform::None, {}, out, error)) << error;
  TIOParamsVals after;
  TPxBitmap upright = Decode(out, &after, true);
  EXPECT_EQ(after.EXIF_Orientation, 1);
  EXPECT_EQ(JpegExifOrientation(out), 1);
  TPxBitmap expected = decoded;
  Turn(expected, TJpegTransform::Rotate90);
  EXPECT_LE(test::MaxDifference(test::ToRgba(upright), test::ToRgba(expected)), 3);
  ASSERT_TRUE(after.EXIF_Bitmap);
  TPxBitmap thumb = *before.EXIF_Bitmap;
  Turn(thumb, TJpegTransform::Rotate90);
  EXPECT_LE(test::MaxDifference(test::ToRgba(*after.EXIF_Bitmap), test::ToRgba(thumb)), 3);
  // The user's quarter turn acts on the picture as shown.
  ASSERT_TRUE(TransformJpeg(jpeg, TJpegTransform::Rotate270, {}, out, error)) << error;
  EXPECT_EQ(Decode(out).Width(), 64);
  // Without `upright` the stored pixels turn and the orientation stays.
  ASSERT_TRUE(TransformJpeg(jpeg, TJpegTransform::Rotate180, {TJpegEdgeBlocks::Refuse, false}, out, error)) << error;
  EXPECT_EQ(JpegExifOrientation(out), 6);
}

TEST(JpegTransform, BadInputFailsAndFilesAreReplacedWhole) {
  std::vector<uint8_t> out;
  std::string error;
  const std::vector<uint8_t> notJpeg = {'B', 'M', 0, 0};
  EXPECT_FALSE(TransformJpeg(notJpeg, TJpegTransform::Rotate90, {}, out, error));
  auto truncated = MakeJpeg(64, 48, 1);
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(TransformJpeg(truncated, TJpegTransform::Rotate90, {}, out, error));

  test::TempDir dir;
  const std::string name = dir.file("a.jpg");
  test::WriteFile(name, truncated);
  EXPECT_FALSE(TransformJpegFile(name, name, TJpegTransform::Rotate90, {}, error));
  EXPECT_EQ(test::ReadFile(name), truncated);  // a damaged file is left as it was
  const auto good = MakeJpeg(64, 48, 1);
  test::WriteFile(name, good);
  ASSERT_TRUE(TransformJpegFile(name, name, TJpegTransform::Rotate90, {}, error)) << error;
  EXPECT_EQ(Decode(test::ReadFile(name)).Width(), 48);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

}  // namespace
}  // namespace px
