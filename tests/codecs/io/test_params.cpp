/*
 * Checks TIOParamsVals, the set of per-format options and file facts, mainly through its text
 * interface: GetFieldText and SetFieldText take a field name as the key. The cases fix the default
 * of each field, case-insensitive keys, the "INVALID PROPERTY" answer and false return for unknown
 * keys, and how booleans, colours, numbers and UTF-8 text are parsed and printed. They also cover
 * ClearFileInfo, deep-copying assignment, ResetAllParameters and the descriptive FileTypeStr.
 */
#include <gtest/gtest.h>

#include "codecs/io/format_registry.h"
#include "codecs/io/params.h"

using namespace px;

TEST(Params, DefaultsComeFromTheTable) {
  TIOParamsVals p;
  struct Case {
    const char* key;
    const char* text;
  } cases[] = {
      {"BitsPerSample", "8"},        {"DpiX", "300"},         {"TIFF_SubIndex", "-1"},  {"TIFF_PhotometIntepret", "2"},
      {"GIF_Version", "GIF89a"},     {"GIF_Action", "2"},     {"JPEG_Quality", "80"},   {"JPEG_CromaSubsampling", "1"},
      {"PNG_Compression", "5"},      {"PSD_ReplaceLayers", "1"}, {"TGA_Gamma", "2.2"},   {"J2000_Rate", "1"},
      {"PS_Title", "No Title"},      {"PDF_Compression", "2"}, {"RAW_Gamma", "0.6"},    {"RAW_QuickInterpolate", "1"},
      {"ICO_Background", "255,255,255"}, {"EXIF_XPRating", "-1"}, {"EXIF_DigitalZoomRatio", "-1"},
      {"EXIF_Contrast", "-1"},       {"BMPRAW_RowAlign", "8"},
  };
  // Defaults read back as text: numbers plainly, floats like 2.2 without padding, and colours as
  // r,g,b.
  for (const auto& c : cases) EXPECT_EQ(p.GetFieldText(c.key), c.text) << c.key;
}

TEST(Params, KeysAreCaseInsensitiveAndUnknownKeysAreReported) {
  TIOParamsVals p;
  EXPECT_TRUE(p.SetFieldText("jpeg_quality", "95"));
  EXPECT_EQ(p.JPEG_Quality, 95);
  EXPECT_EQ(p.GetFieldText("JPEG_QUALITY"), "95");
  EXPECT_EQ(p.GetFieldText("Jpeg_Original_Nonsense"), "INVALID PROPERTY");
  EXPECT_FALSE(p.SetFieldText("NO_SUCH_KEY", "1"));
  // The JPEG original-size keys name the common fields.
  p.OriginalWidth = 640;
  EXPECT_EQ(p.GetFieldText("JPEG_OriginalWidth"), "640");
}

// Only "1" and the forms of true shown, including a lone t or T, parse as true. "yes", "2" and the
// empty string all give false.
TEST(Params, TextParsingRules) {
  TIOParamsVals p;
  struct BoolCase {
    const char* text;
    bool value;
  } bools[] = {{"1", true}, {"TRUE", true}, {"true", true}, {"t", true}, {"T", true},
               {"0", false}, {"yes", false}, {"", false}, {"2", false}};
  for (const auto& c : bools) {
    p.SetFieldText("GIF_Interlaced", c.text);
    EXPECT_EQ(p.GIF_Interlaced, c.value) << c.text;
  }
  // Spaces around the parts are ignored.
  p.SetFieldText("PNG_Background", " 10 , 20,30 ");
  EXPECT_EQ(p.PNG_Background, RGBColor(10, 20, 30));
  // A part that does not parse, and a part that is missing, become 0, so "7,x" gives 7,0,0 rather
  // than being rejected.
  p.SetFieldText("PNG_Background", "7,x");
  EXPECT_EQ(p.PNG_Background, RGBColor(7, 0, 0));
  EXPECT_EQ(p.GetFieldText("PNG_Background"), "7,0,0");
  p.SetFieldText("TGA_AspectRatio", "0.75");
  EXPECT_DOUBLE_EQ(p.TGA_AspectRatio, 0.75);
  // UTF-8 text goes into a UTF-16 field and comes back as the same UTF-8.
  p.SetFieldText("EXIF_XPTitle", "Grüße");
  EXPECT_EQ(p.EXIF_XPTitle, u"Grüße");
  EXPECT_EQ(p.GetFieldText("EXIF_XPTitle"), "Grüße");
}

TEST(Params, ColorMapItemsAreReachableByIndex) {
  TIOParamsVals p;
  p.SetColorMap({RGBColor(1, 2, 3), RGBColor(4, 5, 6)});
  EXPECT_EQ(p.GetFieldText("ColorMapCount"), "2");
  // ColorMapItem indices start at 0, so item 1 is the second colour, and item 2 is past a count of
  // 2.
  EXPECT_EQ(p.GetFieldText("COLORMAPITEM1"), "4,5,6");
  EXPECT_EQ(p.GetFieldText("ColorMapItem2"), "INVALID PROPERTY");
}

// ClearFileInfo empties or resets what was read from a file: EXIF data, page name, author,
// comments and markers, with EXIF_Contrast going back to its table default of -1. Save options
// such as JPEG_Quality and TIFF_Compression are kept.
TEST(Params, ClearFileInfoKeepsOptions) {
  TIOParamsVals p;
  p.JPEG_Quality = 42;
  p.TIFF_Compression = 5;
  p.EXIF_Make = "Cam";
  p.EXIF_HasExif = true;
  p.EXIF_Contrast = 2;
  p.TIFF_PageName = "page";
  p.TGA_Author = "me";
  p.GIF_Comments = {"hello"};
  p.JPEG_Markers.Add(0xFE, {1, 2});
  p.ClearFileInfo();
  EXPECT_EQ(p.JPEG_Quality, 42);
  EXPECT_EQ(p.TIFF_Compression, 5);
  EXPECT_EQ(p.EXIF_Make, "");
  EXPECT_FALSE(p.EXIF_HasExif);
  EXPECT_EQ(p.EXIF_Contrast, -1);
  EXPECT_EQ(p.TIFF_PageName, "");
  EXPECT_EQ(p.TGA_Author, "");
  EXPECT_TRUE(p.GIF_Comments.empty());
  EXPECT_TRUE(p.JPEG_Markers.Empty());
}

// Assignment gives b its own EXIF bitmap with the same size instead of sharing a's pointer, and
// copies the icon size list too.
TEST(Params, AssignCopiesFieldsAndOwnedObjects) {
  TIOParamsVals a;
  a.PDF_Title = "T";
  a.EXIF_Bitmap = std::make_unique<TPxBitmap>();
  a.EXIF_Bitmap->Allocate(4, 4, px8g);
  a.ICO_SizeList[1] = {32, 32};
  TIOParamsVals b;
  b = a;
  EXPECT_EQ(b.PDF_Title, "T");
  ASSERT_TRUE(b.EXIF_Bitmap);
  EXPECT_NE(b.EXIF_Bitmap.get(), a.EXIF_Bitmap.get());
  EXPECT_EQ(b.EXIF_Bitmap->Width(), 4);
  EXPECT_EQ(b.ICO_SizeList[1], std::make_pair(32, 32));
}

// With a bitmap, the reset takes its 33 by 17 size. The first icon size becomes 64 by 64 with
// depth 8, and later entries are 0 by 0.
TEST(Params, ResetTakesTheBitmapSizeAndIconDefaults) {
  TPxBitmap bmp;
  bmp.Allocate(33, 17, px24RGB);
  TIOParamsVals p;
  p.ResetAllParameters(&bmp);
  EXPECT_EQ(p.Width, 33);
  EXPECT_EQ(p.Height, 17);
  EXPECT_EQ(p.ICO_SizeList[0], std::make_pair(64, 64));
  EXPECT_EQ(p.ICO_SizeList[1], std::make_pair(0, 0));
  EXPECT_EQ(p.ICO_DepthList[0], 8);
}

// FileTypeStr is the full name, the extension in parentheses, and a suffix chosen from one option.
// For example TIFF_Compression 5 adds LZW, JPEG_ColorSpace 0 adds nothing, and an unknown type
// gives an empty string. p is reused across rows, so fields set by earlier rows stay set.
TEST(Params, FileTypeStrJoinsNameExtensionAndSuffix) {
  TIOParamsVals p;
  struct Case {
    int type;
    const char* field;
    const char* value;
    const char* expected;
  } cases[] = {
      {ioTIFF, "TIFF_Compression", "5", "TIFF Bitmap (TIF) LZW"},
      {ioTIFF, "TIFF_Compression", "10", "TIFF Bitmap (TIF) Deflate"},
      {ioBMP, "BMP_Version", "1", "Windows Bitmap (BMP) ver.3"},
      {ioBMP, "BMP_Version", "2", "Windows Bitmap (BMP) OS/2 v.1"},
      {ioJPEG, "JPEG_ColorSpace", "2", "JPEG Bitmap (JPG) YCbCr"},
      {ioJPEG, "JPEG_ColorSpace", "0", "JPEG Bitmap (JPG)"},
      {ioGIF, "GIF_Interlaced", "1", "CompuServe Bitmap (GIF) Interlaced"},
      {ioPCX, "PCX_Compression", "0", "PaintBrush (PCX) Uncompressed"},
      {ioTGA, "TGA_Compressed", "0", "Targa Bitmap (TGA) Uncompressed"},
      {ioJ2K, "J2000_ColorSpace", "0", "JPEG2000 Code Stream (J2K) Gray level"},
      {ioRAW, "RAW_Camera", "X100", "Camera RAW (CRW) (X100)"},
      {ioPNG, "PNG_Interlaced", "0", "Portable Network Graphics (PNG)"},
      {12345, "BMP_Version", "1", ""},
  };
  for (const auto& c : cases) {
    p.FileType = c.type;
    p.SetFieldText(c.field, c.value);
    EXPECT_EQ(p.FileTypeStr(), c.expected);
    EXPECT_EQ(p.GetFieldText("FileTypeStr"), c.expected);
  }
}
