/*
 * Checks how conversion options move between the registry store, TConversionOptions and
 * TIOParamsVals. LoadConversionOptions reads one text value per field from a subkey per format
 * under the current user's conversion key, and falls back to the factory value when a value is
 * missing or unreadable. SaveConversionSection writes one format's subkey back as text, and
 * ResetConversionSection restores one format's fields to their defaults. ApplyConversionOptions
 * copies one format's fields into the writer's parameters, and the TIFF compression index is
 * translated only at that step. Each test opens its TRegistryStore on a file in a fresh temporary
 * folder, so a second store opened on that file shows what reached disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "conversion/conversion_options.h"
#include "platform/registry/reg_key.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::conversion;
namespace fs = std::filesystem;

namespace {

// The parent key: each target format keeps its values in a subkey named after the format, below
// this one.
constexpr std::string_view kKey = "Software\\Pictoralynx\\Conversion";

// Builds a format's key path, e.g. "PNG" gives kKey followed by "\PNG".
std::string SectionPath(std::string_view section) { return std::string(kKey) + "\\" + std::string(section); }

// Snapshots the text of every parameter field, keyed by field name, so a later snapshot can be
// compared field by field to find what a call changed.
std::map<std::string, std::string> FieldTexts(const TIOParamsVals& p) {
  std::map<std::string, std::string> out;
  for (const auto& key : TIOParamsVals::Keys()) out[key] = p.GetFieldText(key);
  return out;
}

}  // namespace

// An empty profile must give exactly the default-constructed options, and only reading must
// neither mark the store dirty nor create the file.
TEST(ConversionOptions, AFreshUserReadsTheFactoryValuesAndNothingIsWritten) {
  test::TempDir dir;
  reg::TRegistryStore store(dir.path() / "registry.reg");
  const TConversionOptions o = LoadConversionOptions(store);
  EXPECT_EQ(o, TConversionOptions{});
  EXPECT_EQ(o.JPEG_Quality, 80);
  EXPECT_EQ(o.JPEG_ColorSpace, 0);
  EXPECT_EQ(o.BMP_Version, 1);
  EXPECT_EQ(o.PNG_Compression, 0);
  EXPECT_FALSE(o.TGA_Compressed);
  EXPECT_EQ(o.TIFF_Compression, 0);
  EXPECT_EQ(o.TIFF_JPEGQuality, 80);
  EXPECT_FALSE(store.Dirty());
  EXPECT_FALSE(fs::exists(dir.path() / "registry.reg"));
}

// Each case names either an int member or a bool member, and the other pointer is null. Only text
// that is wholly decimal is used: "12x" and "" fall back to 80, and 250 is kept without clamping.
// For a bool, any nonzero number reads as true and non-numeric text gives the default false.
// Section and value names match without regard to case.
TEST(ConversionOptions, StoredTextsReadAsDecimalOrTheirDefault) {
  const struct {
    std::string_view section, name, text;
    int TConversionOptions::*intMember;
    bool TConversionOptions::*boolMember;
    int expected;
  } cases[] = {
      {"JPEG", "Quality", "abc", &TConversionOptions::JPEG_Quality, nullptr, 80},
      {"JPEG", "Quality", "", &TConversionOptions::JPEG_Quality, nullptr, 80},
      {"JPEG", "Quality", "12x", &TConversionOptions::JPEG_Quality, nullptr, 80},
      {"JPEG", "Quality", "95", &TConversionOptions::JPEG_Quality, nullptr, 95},
      {"JPEG", "Quality", "250", &TConversionOptions::JPEG_Quality, nullptr, 250},  // out of range passes as read
      {"TGA", "Compressed", "1", nullptr, &TConversionOptions::TGA_Compressed, 1},
      {"TGA", "Compressed", "2", nullptr, &TConversionOptions::TGA_Compressed, 1},
      {"TGA", "Compressed", "0", nullptr, &TConversionOptions::TGA_Compressed, 0},
      {"TGA", "Compressed", "yes", nullptr, &TConversionOptions::TGA_Compressed, 0},
      {"tiff", "compression", "6", &TConversionOptions::TIFF_Compression, nullptr, 6},  // names ignore case
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    reg::TRegistryStore store(dir.path() / "registry.reg");
    store.SetValue(reg::THive::CurrentUser, SectionPath(c.section), c.name, reg::TRegValue::String(std::string(c.text)));
    const TConversionOptions o = LoadConversionOptions(store);
    // Reads the field through whichever member pointer is set, turning a bool into 0 or 1 so both
    // kinds compare against `expected`.
    const int got = c.intMember ? o.*c.intMember : (o.*c.boolMember ? 1 : 0);
    EXPECT_EQ(got, c.expected) << c.section << "\\" << c.name << " = \"" << c.text << "\"";
  }
  // A value of another type counts as missing, and does not spoil the values after it.
  test::TempDir dir;
  reg::TRegistryStore store(dir.path() / "registry.reg");
  // A DWORD value is not text, so Quality keeps its default of 80, while the text value Smooth
  // after it is still read as 30.
  store.SetValue(reg::THive::CurrentUser, SectionPath("JPEG"), "Quality", reg::TRegValue::Dword(95));
  store.SetValue(reg::THive::CurrentUser, SectionPath("JPEG"), "Smooth", reg::TRegValue::String("30"));
  const TConversionOptions o = LoadConversionOptions(store);
  EXPECT_EQ(o.JPEG_Quality, 80);
  EXPECT_EQ(o.JPEG_Smooth, 30);
}

// The file already holds JPEG Quality 55. Saving the PNG page must write only PNG's three values,
// with a boolean stored as "1". It must leave 55 in place even though o.JPEG_Quality is 33, and it
// must add no BMP subkey for the changed BMP_Version.
TEST(ConversionOptions, SavingOnePageWritesOnlyItsSectionAsText) {
  test::TempDir dir;
  const fs::path file = dir.path() / "registry.reg";
  {
    reg::TRegistryStore store(file);
    store.SetValue(reg::THive::CurrentUser, SectionPath("JPEG"), "Quality", reg::TRegValue::String("55"));
    ASSERT_TRUE(store.Flush());
  }
  TConversionOptions o;
  o.PNG_Compression = 9;
  o.PNG_Filter = 2;
  o.PNG_Interlaced = true;
  o.JPEG_Quality = 33;  // not on the saved page
  o.BMP_Version = 3;
  {
    reg::TRegistryStore store(file);
    ASSERT_TRUE(SaveConversionSection(o, tfPNG, store));
  }
  // A new store on the same file shows only what was persisted, not the in-memory state of the
  // store that saved.
  reg::TRegistryStore store(file);  // what reached the file
  EXPECT_EQ(store.ValueNames(reg::THive::CurrentUser, SectionPath("PNG")),
            (std::vector<std::string>{"Compression", "Filter", "Interlaced"}));
  EXPECT_EQ(store.GetValue(reg::THive::CurrentUser, SectionPath("PNG"), "Compression")->text, "9");
  EXPECT_EQ(store.GetValue(reg::THive::CurrentUser, SectionPath("PNG"), "Filter")->text, "2");
  EXPECT_EQ(store.GetValue(reg::THive::CurrentUser, SectionPath("PNG"), "Interlaced")->text, "1");
  EXPECT_EQ(store.GetValue(reg::THive::CurrentUser, SectionPath("JPEG"), "Quality")->text, "55");
  // Only the two sections that were written exist under the parent key.
  EXPECT_EQ(store.SubKeyNames(reg::THive::CurrentUser, kKey), (std::vector<std::string>{"JPEG", "PNG"}));
}

// Saving every format's section and loading them all back must give the same options, so each
// stored field has both a name and a parser. The table of stored values is expected to hold
// exactly 34 entries.
TEST(ConversionOptions, EverySectionSurvivesAStoreRoundTrip) {
  TConversionOptions o;
  o.JPEG_Quality = 91;
  o.JPEG_Smooth = 7;
  o.JPEG_Progressive = true;
  o.JPEG_OptimalHuffman = true;
  o.JPEG_DCTMethod = 2;
  o.JPEG_ColorSpace = 3;
  o.BMP_Compression = 1;
  o.BMP_Version = 0;
  o.PNG_Compression = 6;
  o.PNG_Filter = 1;
  o.PNG_Interlaced = true;
  o.TGA_Compressed = true;
  o.TIFF_Compression = 7;
  o.TIFF_JPEGQuality = 42;
  o.TIFF_JPEGColorSpace = 1;
  o.WEBP_Lossless = true;
  o.AVIF_Speed = 9;
  o.JXL_LosslessJPEG = false;
  o.PCX_Compressed = false;
  o.J2000_Rate = 25;
  o.PDF_Compression = 4;
  test::TempDir dir;
  {
    reg::TRegistryStore store(dir.path() / "registry.reg");
    for (const auto& row : TargetFormats()) ASSERT_TRUE(SaveConversionSection(o, row.index, store));
  }
  reg::TRegistryStore store(dir.path() / "registry.reg");
  EXPECT_EQ(LoadConversionOptions(store), o);
  EXPECT_EQ(ConversionValues().size(), 34u);
}

// Resetting TIFF returns only its two fields to 0 and 80 and keeps the JPEG changes. Resetting
// JPEG afterwards leaves nothing that differs from the defaults.
TEST(ConversionOptions, ResetTouchesOnlyItsPage) {
  TConversionOptions o;
  o.JPEG_Quality = 10;
  o.JPEG_Progressive = true;
  o.TIFF_Compression = 5;
  o.TIFF_JPEGQuality = 20;
  TConversionOptions expected = o;
  ResetConversionSection(o, tfTIFF);
  expected.TIFF_Compression = 0;
  expected.TIFF_JPEGQuality = 80;
  EXPECT_EQ(o, expected);
  ResetConversionSection(o, tfJPEG);
  EXPECT_EQ(o, TConversionOptions{});
}

// For each format, only that format's listed keys may take new texts, and every other field must
// keep its earlier text. A booleanField that is false is still written as "0". TIFF_Compression 6
// arrives as "7" because the index is translated when applied.
TEST(ConversionOptions, ApplyingSetsOnlyTheTargetFormatsFields) {
  TConversionOptions o;
  o.JPEG_Quality = 91;
  o.JPEG_Smooth = 7;
  o.JPEG_Progressive = true;
  o.JPEG_OptimalHuffman = true;
  o.JPEG_DCTMethod = 2;
  o.JPEG_ColorSpace = 1;
  o.BMP_Compression = 1;
  o.BMP_Version = 3;
  o.PNG_Compression = 6;
  o.PNG_Filter = 2;
  o.PNG_Interlaced = true;
  o.TGA_Compressed = false;
  o.TIFF_Compression = 6;
  o.TIFF_JPEGQuality = 42;
  o.TIFF_JPEGColorSpace = 3;
  o.WEBP_Quality = 33;
  o.WEBP_Lossless = true;
  o.WEBP_Method = 6;
  o.AVIF_Quality = 44;
  o.AVIF_Speed = 2;
  o.JXL_Quality = 55;
  o.JXL_Lossless = true;
  o.JXL_Effort = 3;
  o.JXL_LosslessJPEG = false;
  const std::map<TTargetFormat, std::map<std::string, std::string>> expected = {
      {tfJPEG, {{"JPEG_ColorSpace", "1"}, {"JPEG_Quality", "91"}, {"JPEG_DCTMethod", "2"},
                {"JPEG_OptimalHuffman", "1"}, {"JPEG_Smooth", "7"}, {"JPEG_Progressive", "1"}}},
      {tfBMP, {{"BMP_Compression", "1"}, {"BMP_Version", "3"}}},
      {tfPNG, {{"PNG_Interlaced", "1"}, {"PNG_Filter", "2"}, {"PNG_Compression", "6"}}},
      {tfTGA, {{"TGA_Compressed", "0"}}},
      {tfTIFF, {{"TIFF_Compression", "7"}, {"TIFF_JPEGQuality", "42"}, {"TIFF_JPEGColorSpace", "3"}}},
      {tfWEBP, {{"WEBP_Quality", "33"}, {"WEBP_Lossless", "1"}, {"WEBP_Method", "6"}}},
      {tfAVIF, {{"AVIF_Quality", "44"}, {"AVIF_Speed", "2"}}},
      {tfJXL, {{"JXL_Quality", "55"}, {"JXL_Lossless", "1"}, {"JXL_Effort", "3"}, {"JXL_LosslessJPEG", "0"}}},
  };
  for (const auto& [format, fields] : expected) {
    TIOParamsVals params;
    // A value that is not a default, so it is visible whether applying clears or overwrites fields
    // outside the format's set.
    params.BitsPerSample = 4;  // something a load would have left
    const auto before = FieldTexts(params);
    ApplyConversionOptions(o, format, params);
    const auto after = FieldTexts(params);
    for (const auto& [key, text] : after) {
      const auto it = fields.find(key);
      if (it != fields.end()) EXPECT_EQ(text, it->second) << key;
      else EXPECT_EQ(text, before.at(key)) << key << " changed for format " << format;
    }
  }
}

TEST(ConversionOptions, TiffCompressionIndexIsTranslatedForTheWriter) {
  // Only indexes 6 and 7 move up by one, to 7 and 8. The other tested values, including 9 and -1,
  // pass through unchanged.
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 7}, {7, 8}, {9, 9}, {-1, -1}};
  for (const auto& [index, field] : cases) EXPECT_EQ(TiffCompressionFromIndex(index), field) << index;
  // The index is what is stored: choosing JPEG stores 6.
  test::TempDir dir;
  reg::TRegistryStore store(dir.path() / "registry.reg");
  TConversionOptions o;
  o.TIFF_Compression = 6;
  ASSERT_TRUE(SaveConversionSection(o, tfTIFF, store));
  EXPECT_EQ(store.GetValue(reg::THive::CurrentUser, SectionPath("TIFF"), "Compression")->text, "6");
}

// Thirteen formats, each with an index equal to its position, a display name and a preferred first
// extension. Lookup by name ignores case and also accepts "gif" for the CompuServe row. Lookup by
// index 13, one past the end, finds nothing.
TEST(ConversionOptions, TargetFormatTable) {
  const auto& t = TargetFormats();
  ASSERT_EQ(t.size(), 13u);
  const char* names[] = {"JPEG Bitmap", "Windows Bitmap", "Portable Network Graphics", "Targa Bitmap",
                         "TIFF Bitmap", "WebP Image", "AV1 Image File", "JPEG XL", "CompuServe Bitmap",
                         "PaintBrush", "JPEG2000", "PostScript", "Portable Document Format"};
  const char* firstExt[] = {".jpg", ".bmp", ".png", ".tga", ".tif", ".webp", ".avif",
                            ".jxl", ".gif", ".pcx", ".jp2", ".ps", ".pdf"};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(t[i].index, i);
    EXPECT_EQ(t[i].displayText, names[i]);
    EXPECT_EQ(t[i].extensions.front(), firstExt[i]);
  }
  EXPECT_EQ(FindTargetFormat("TIFF"), &t[4]);
  EXPECT_EQ(FindTargetFormat("jpeg"), &t[0]);
  EXPECT_EQ(FindTargetFormat("webp"), &t[5]);
  EXPECT_EQ(FindTargetFormat("gif"), &t[8]);
  EXPECT_EQ(FindTargetFormat("bogus"), nullptr);
  EXPECT_EQ(FindTargetFormat(13), nullptr);
}
