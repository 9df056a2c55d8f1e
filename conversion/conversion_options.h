#pragma once
// The batch converter's target formats and their per-format save options: the record,
// its storage under the user's "Conversion" key, and how it lands in a parameter set.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/io/params.h"
#include "platform/registry/registry_store.h"

namespace px::conversion {

// Index into TargetFormats(); also the options page and the dialog's format combo index.
enum TTargetFormat : int {
  tfJPEG = 0, tfBMP = 1, tfPNG = 2, tfTGA = 3, tfTIFF = 4, tfWEBP = 5, tfAVIF = 6, tfJXL = 7,
  tfGIF = 8, tfPCX = 9, tfJP2 = 10, tfPS = 11, tfPDF = 12
};
inline constexpr int kTargetFormatCount = 13;

struct TTargetFormatRow {
  TTargetFormat index;
  std::string_view displayText;                // "JPEG Bitmap"
  std::string_view section;                    // subkey of the "Conversion" key
  std::string_view cliName;                    // "jpeg" for `convert --format`
  int fileType;                                // the format saved (ioJPEG, ...)
  std::span<const std::string_view> extensions;  // offered extensions, the first is the default
};
const std::array<TTargetFormatRow, kTargetFormatCount>& TargetFormats();
const TTargetFormatRow* FindTargetFormat(int index);
// By command-line name or section name, letter case ignored ("jpeg", "TIFF").
const TTargetFormatRow* FindTargetFormat(std::string_view name);

// The registry key below the current user's hive.
inline constexpr std::string_view kConversionKey = "Software\\Pictoralynx\\Conversion";

// The save options. Enumerations hold the index of the dialog's radio item;
// TIFF_Compression is that index, translated only when it is applied.
struct TConversionOptions {
  int JPEG_Quality = 80;              // 1..100
  int JPEG_Smooth = 0;                // 0..100
  bool JPEG_Progressive = false;
  bool JPEG_OptimalHuffman = false;
  int JPEG_DCTMethod = 0;             // 0 ISLOW, 1 IFAST, 2 FLOAT
  int JPEG_ColorSpace = 0;            // 0 RGB, 1 GRAYLEV, 2 YCbCr, 3 CMYK, 4 YCbCrK
  int BMP_Compression = 0;            // 0 uncompressed, 1 RLE
  int BMP_Version = 1;                // 0 BM, 1 BM3, 2 BMOS2V1, 3 BMOS2V2
  int PNG_Compression = 0;            // 0..9
  int PNG_Filter = 0;                 // 0 NONE, 1 SUB, 2 PAETH
  bool PNG_Interlaced = false;
  bool TGA_Compressed = false;
  int TIFF_Compression = 0;           // radio index 0..7
  int TIFF_JPEGQuality = 80;          // 1..100
  int TIFF_JPEGColorSpace = 0;        // as JPEG_ColorSpace
  int WEBP_Quality = 80;              // 0..100
  bool WEBP_Lossless = false;
  int WEBP_Method = 4;                // 0 fast .. 6 small
  int AVIF_Quality = 60;              // 0..100
  int AVIF_Speed = 6;                 // 0 slow .. 10 fast
  int JXL_Quality = 90;               // 0..100
  bool JXL_Lossless = false;
  int JXL_Effort = 7;                 // 1 fast .. 9 small
  bool JXL_LosslessJPEG = true;       // JPEG sources keep their data, recompressed losslessly
  bool GIF_Interlaced = false;
  bool PCX_Compressed = true;         // run-length
  int J2000_Rate = 100;               // 1..100 per cent of the raw size; 100 is lossless
  int J2000_ScalableBy = 0;           // 0 quality layers first, 1 resolution first
  int PS_PaperWidth = 595;            // points, 1..14400 (A4)
  int PS_PaperHeight = 842;
  int PS_Compression = 1;             // 0 run-length, 1 G4 fax, 2 G3 fax, 3 JPEG
  int PDF_PaperWidth = 595;
  int PDF_PaperHeight = 842;
  int PDF_Compression = 2;            // 0 none, 1 run-length, 2 G4 fax, 3 G3 fax, 4 JPEG, 5 LZW

  friend bool operator==(const TConversionOptions&, const TConversionOptions&) = default;
};

// One stored value: where it lives and which member holds it.
struct TConversionValue {
  TTargetFormat format;
  std::string_view name;  // value name inside the format's section
  int TConversionOptions::*intMember;
  bool TConversionOptions::*boolMember;  // exactly one of the two is set
};
// Every stored value in storage order.
std::span<const TConversionValue> ConversionValues();

// Reads every value; missing, non-numeric or non-text values give their default.
TConversionOptions LoadConversionOptions(reg::TRegistryStore& store);
// Writes the section of one target format (the options dialog's "save as defaults") and
// flushes the store. False when the store could not be written.
bool SaveConversionSection(const TConversionOptions& options, TTargetFormat format, reg::TRegistryStore& store);
// Factory values of one section (the options dialog's Reset).
void ResetConversionSection(TConversionOptions& options, TTargetFormat format);

// The TIFF compression radio index as the parameter set's TIFF_Compression: 0..5 keep
// their number, 6 (JPEG) gives 7, 7 (PackBits) gives 8; anything else passes as it is.
int TiffCompressionFromIndex(int index);

// Overwrites the save fields of `format` in `params` (and only those).
void ApplyConversionOptions(const TConversionOptions& options, TTargetFormat format, TIOParamsVals& params);

}  // namespace px::conversion
