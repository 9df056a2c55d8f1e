/*
 * Holds two tables: one row per target format, and one entry per stored option that links a
 * registry value name to a member of TConversionOptions. Loading, saving and resetting all walk
 * the value table, filtered by format where needed. ApplyConversionOptions copies one format's
 * fields into a parameter set and translates the TIFF compression index on the way. Each section
 * lives under the current user's Conversion key.
 */
#include "conversion/conversion_options.h"

#include "codecs/io/format_registry.h"
#include "codecs/io/text.h"
#include "platform/registry/reg_key.h"

namespace px::conversion {

namespace {

// Extension lists for the format rows; the first entry of each list is the one offered by default.
constexpr std::string_view kJpegExts[] = {".jpg", ".jpeg", ".jpe", ".jif"};
constexpr std::string_view kBmpExts[] = {".bmp", ".dib", ".rle"};
constexpr std::string_view kPngExts[] = {".png"};
constexpr std::string_view kTgaExts[] = {".tga", ".targa", ".vda", ".icb", ".vst", ".pix"};
constexpr std::string_view kTiffExts[] = {".tif", ".tiff", ".fax", ".g3n", ".g3f", ".xif"};
constexpr std::string_view kWebpExts[] = {".webp"};
constexpr std::string_view kAvifExts[] = {".avif"};
constexpr std::string_view kJxlExts[] = {".jxl"};
constexpr std::string_view kGifExts[] = {".gif"};
constexpr std::string_view kPcxExts[] = {".pcx"};
constexpr std::string_view kJp2Exts[] = {".jp2"};
constexpr std::string_view kPsExts[] = {".ps", ".eps"};
constexpr std::string_view kPdfExts[] = {".pdf"};

// Row order must equal the TTargetFormat values, because SectionKey and FindTargetFormat(int)
// index this array by the enum value.
const std::array<TTargetFormatRow, kTargetFormatCount> kTargetFormats = {{
    {tfJPEG, "JPEG Bitmap", "JPEG", "jpeg", ioJPEG, kJpegExts},
    {tfBMP, "Windows Bitmap", "BMP", "bmp", ioBMP, kBmpExts},
    {tfPNG, "Portable Network Graphics", "PNG", "png", ioPNG, kPngExts},
    {tfTGA, "Targa Bitmap", "TGA", "tga", ioTGA, kTgaExts},
    {tfTIFF, "TIFF Bitmap", "TIFF", "tiff", ioTIFF, kTiffExts},
    {tfWEBP, "WebP Image", "WebP", "webp", ioWEBP, kWebpExts},
    {tfAVIF, "AV1 Image File", "AVIF", "avif", ioAVIF, kAvifExts},
    {tfJXL, "JPEG XL", "JXL", "jxl", ioJXL, kJxlExts},
    {tfGIF, "CompuServe Bitmap", "GIF", "gif", ioGIF, kGifExts},
    {tfPCX, "PaintBrush", "PCX", "pcx", ioPCX, kPcxExts},
    {tfJP2, "JPEG2000", "JPEG2000", "jp2", ioJP2, kJp2Exts},
    {tfPS, "PostScript", "PS", "ps", ioPS, kPsExts},
    {tfPDF, "Portable Document Format", "PDF", "pdf", ioPDF, kPdfExts},
}};

using O = TConversionOptions;
// Each entry sets exactly one of the two member pointers, and the others test intMember to choose.
// A new option needs an entry here to be loaded, saved and reset, and its own line in
// ApplyConversionOptions.
const TConversionValue kValues[] = {
    {tfJPEG, "Quality", &O::JPEG_Quality, nullptr},
    {tfJPEG, "Smooth", &O::JPEG_Smooth, nullptr},
    {tfJPEG, "Progressive", nullptr, &O::JPEG_Progressive},
    {tfJPEG, "OptimalHuffman", nullptr, &O::JPEG_OptimalHuffman},
    {tfJPEG, "DCTMethod", &O::JPEG_DCTMethod, nullptr},
    {tfJPEG, "ColorSpace", &O::JPEG_ColorSpace, nullptr},
    {tfBMP, "Compression", &O::BMP_Compression, nullptr},
    {tfBMP, "Version", &O::BMP_Version, nullptr},
    {tfPNG, "Compression", &O::PNG_Compression, nullptr},
    {tfPNG, "Filter", &O::PNG_Filter, nullptr},
    {tfPNG, "Interlaced", nullptr, &O::PNG_Interlaced},
    {tfTGA, "Compressed", nullptr, &O::TGA_Compressed},
    {tfTIFF, "Compression", &O::TIFF_Compression, nullptr},
    {tfTIFF, "JPEGQuality", &O::TIFF_JPEGQuality, nullptr},
    {tfTIFF, "JPEGColorSpace", &O::TIFF_JPEGColorSpace, nullptr},
    {tfWEBP, "Quality", &O::WEBP_Quality, nullptr},
    {tfWEBP, "Lossless", nullptr, &O::WEBP_Lossless},
    {tfWEBP, "Method", &O::WEBP_Method, nullptr},
    {tfAVIF, "Quality", &O::AVIF_Quality, nullptr},
    {tfAVIF, "Speed", &O::AVIF_Speed, nullptr},
    {tfJXL, "Quality", &O::JXL_Quality, nullptr},
    {tfJXL, "Lossless", nullptr, &O::JXL_Lossless},
    {tfJXL, "Effort", &O::JXL_Effort, nullptr},
    {tfJXL, "LosslessJPEG", nullptr, &O::JXL_LosslessJPEG},
    {tfGIF, "Interlaced", nullptr, &O::GIF_Interlaced},
    {tfPCX, "Compressed", nullptr, &O::PCX_Compressed},
    {tfJP2, "Rate", &O::J2000_Rate, nullptr},
    {tfJP2, "ScalableBy", &O::J2000_ScalableBy, nullptr},
    {tfPS, "PaperWidth", &O::PS_PaperWidth, nullptr},
    {tfPS, "PaperHeight", &O::PS_PaperHeight, nullptr},
    {tfPS, "Compression", &O::PS_Compression, nullptr},
    {tfPDF, "PaperWidth", &O::PDF_PaperWidth, nullptr},
    {tfPDF, "PaperHeight", &O::PDF_PaperHeight, nullptr},
    {tfPDF, "Compression", &O::PDF_Compression, nullptr},
};

std::string SectionKey(TTargetFormat format) {
  // For example, tfTIFF gives the Conversion key followed by a backslash and TIFF.
  return std::string(kConversionKey) + "\\" + std::string(kTargetFormats[format].section);
}

}  // namespace

const std::array<TTargetFormatRow, kTargetFormatCount>& TargetFormats() { return kTargetFormats; }

const TTargetFormatRow* FindTargetFormat(int index) {
  // Any index outside 0..12 gives nullptr instead of reading past the table.
  return index >= 0 && index < kTargetFormatCount ? &kTargetFormats[static_cast<size_t>(index)] : nullptr;
}

const TTargetFormatRow* FindTargetFormat(std::string_view name) {
  for (const auto& row : kTargetFormats)
    if (EqualsNoCase(name, row.cliName) || EqualsNoCase(name, row.section)) return &row;
  return nullptr;
}

std::span<const TConversionValue> ConversionValues() { return kValues; }

TConversionOptions LoadConversionOptions(reg::TRegistryStore& store) {
  // Starts from the defaults, so a value that is absent or unreadable keeps its default.
  TConversionOptions options;
  const TConversionOptions defaults;
  for (const TConversionValue& v : kValues) {
    // Reading never creates the key: a store that was only read is never rewritten.
    reg::TRegKey key(store, reg::THive::CurrentUser, SectionKey(v.format));
    // The try sits around each value, so one bad value falls back alone and the rest still load.
    try {
      if (v.intMember) options.*v.intMember = key.ReadInteger(v.name, defaults.*v.intMember);
      else options.*v.boolMember = key.ReadBool(v.name, defaults.*v.boolMember);
    } catch (const reg::TRegistryError&) {
      // A value stored with another type than text counts as missing.
    }
  }
  return options;
}

bool SaveConversionSection(const TConversionOptions& options, TTargetFormat format, reg::TRegistryStore& store) {
  try {
    // Only saving creates the section key.
    reg::TRegKey key(store, reg::THive::CurrentUser, SectionKey(format), /*create=*/true);
    for (const TConversionValue& v : kValues) {
      // Only the values of this format are written; other sections in the store stay as they were.
      if (v.format != format) continue;
      if (v.intMember) key.WriteInteger(v.name, options.*v.intMember);
      else key.WriteBool(v.name, options.*v.boolMember);
    }
  } catch (const reg::TRegistryError&) {
    // Any registry error while opening or writing makes the whole save report false, even when
    // some values were already written.
    return false;
  }
  // The result reflects whether the store could be flushed, not only whether the writes succeeded.
  return store.Flush();
}

void ResetConversionSection(TConversionOptions& options, TTargetFormat format) {
  // A default-constructed record supplies the factory values; other formats' fields in options are
  // not touched.
  const TConversionOptions factory;
  for (const TConversionValue& v : kValues) {
    if (v.format != format) continue;
    if (v.intMember) options.*v.intMember = factory.*v.intMember;
    else options.*v.boolMember = factory.*v.boolMember;
  }
}

int TiffCompressionFromIndex(int index) {
  // For example, index 6 gives 7, 7 gives 8, and 3 or 9 come back unchanged.
  switch (index) {
    case 6: return 7;
    case 7: return 8;
    default: return index;
  }
}

void ApplyConversionOptions(const TConversionOptions& o, TTargetFormat format, TIOParamsVals& p) {
  // Only the chosen format's fields change; every other field of p keeps what the source or caller
  // put there.
  switch (format) {
    case tfJPEG:
      p.JPEG_ColorSpace = o.JPEG_ColorSpace;
      p.JPEG_Quality = o.JPEG_Quality;
      p.JPEG_DCTMethod = o.JPEG_DCTMethod;
      p.JPEG_OptimalHuffman = o.JPEG_OptimalHuffman;
      p.JPEG_Smooth = o.JPEG_Smooth;
      p.JPEG_Progressive = o.JPEG_Progressive;
      break;
    case tfBMP:
      p.BMP_Compression = o.BMP_Compression;
      p.BMP_Version = o.BMP_Version;
      break;
    case tfPNG:
      p.PNG_Interlaced = o.PNG_Interlaced;
      p.PNG_Filter = o.PNG_Filter;
      p.PNG_Compression = o.PNG_Compression;
      break;
    case tfTGA:
      p.TGA_Compressed = o.TGA_Compressed;
      break;
    case tfTIFF:
      // The stored value is the radio index, which is translated only at this point.
      p.TIFF_Compression = TiffCompressionFromIndex(o.TIFF_Compression);
      p.TIFF_JPEGQuality = o.TIFF_JPEGQuality;
      p.TIFF_JPEGColorSpace = o.TIFF_JPEGColorSpace;
      break;
    case tfWEBP:
      p.WEBP_Quality = o.WEBP_Quality;
      p.WEBP_Lossless = o.WEBP_Lossless;
      p.WEBP_Method = o.WEBP_Method;
      break;
    case tfAVIF:
      p.AVIF_Quality = o.AVIF_Quality;
      p.AVIF_Speed = o.AVIF_Speed;
      break;
    case tfJXL:
      p.JXL_Quality = o.JXL_Quality;
      p.JXL_Lossless = o.JXL_Lossless;
      p.JXL_Effort = o.JXL_Effort;
      p.JXL_LosslessJPEG = o.JXL_LosslessJPEG;
      break;
    case tfGIF:
      p.GIF_Interlaced = o.GIF_Interlaced;
      break;
    case tfPCX:
      // The stored flag becomes the parameter set's 0/1 compression number.
      p.PCX_Compression = o.PCX_Compressed ? 1 : 0;
      break;
    case tfJP2:
      // The percentage becomes a fraction, so 50 gives 0.5.
      p.J2000_Rate = o.J2000_Rate / 100.0;  // 100 and beyond: lossless
      p.J2000_ScalableBy = o.J2000_ScalableBy;
      break;
    case tfPS:
      p.PS_PaperWidth = o.PS_PaperWidth;
      p.PS_PaperHeight = o.PS_PaperHeight;
      p.PS_Compression = o.PS_Compression;
      break;
    case tfPDF:
      p.PDF_PaperWidth = o.PDF_PaperWidth;
      p.PDF_PaperHeight = o.PDF_PaperHeight;
      p.PDF_Compression = o.PDF_Compression;
      break;
  }
}

}  // namespace px::conversion
