/*
 * Keeps the table of file formats. The constructor copies the built-in rows from a constant table
 * with no routines; codec modules fill those rows later through InstallCodec, and plug-ins are
 * appended with Add. Lookups walk the rows in order, by identifier or by extension, so the first
 * matching row wins. Whether a row can be read or written depends on its installed routine and,
 * for the built-in GIF row, on the process-wide LZW hooks. FormatRegistry and DefaultLzwHooks are
 * function-local statics, built on first call.
 */
#include "codecs/io/format_registry.h"

#include <algorithm>

#include "codecs/io/text.h"

namespace px {

namespace {

// One built-in format: identifier, display name, ';'-separated upper-case extensions and the
// option-page bits, where 0 means the format has no save-options page.
struct BuiltinRow {
  int id;
  const char* name;
  const char* extensions;
  uint16_t pages;
};

// Registry order matters: extension lookup walks it front to back.
constexpr BuiltinRow kBuiltinRows[] = {
    {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", ppTIFF},
    {ioGIF, "CompuServe Bitmap", "GIF", ppGIF},
    {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", ppJPEG},
    {ioPCX, "PaintBrush", "PCX", ppPCX},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", ppBMP},
    {ioICO, "Windows Icon", "ICO", 0},
    {ioCUR, "Windows Cursor", "CUR", 0},
    {ioPNG, "Portable Network Graphics", "PNG", ppPNG},
    {ioDICOM, "DICOM Bitmap", "DCM;DIC;DICOM", 0},
    {ioWMF, "Windows Metafile", "WMF", 0},
    {ioEMF, "Enhanced Windows Metafile", "EMF", 0},
    {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", ppTGA},
    {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", 0},
    {ioWBMP, "Wireless Bitmap", "WBMP", 0},
    {ioJP2, "JPEG2000", "JP2", ppJ2000},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", ppJ2000},
    {ioPS, "PostScript Level 2", "PS;EPS", 0},
    {ioPDF, "Adobe PDF", "PDF", 0},
    {ioDCX, "Multipage PCX", "DCX", 0},
    {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", 0},
    {ioPSD, "Photoshop PSD", "PSD", 0},
    // Video frames are read like the pages of any multi-image file.
    {ioAVI, "AVI Video", "AVI", 0},
    {ioWEBP, "WebP Image", "WEBP", ppWEBP},
    {ioAVIF, "AV1 Image File", "AVIF;AVIFS", ppAVIF},
    {ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HIF", 0},
    {ioJXL, "JPEG XL", "JXL", ppJXL},
    {ioSVG, "Scalable Vector Graphics", "SVG;SVGZ", 0},
};

// Splits a ';'-separated list into lower-cased entries and keeps empty ones. "TIF;TIFF" gives
// {"tif","tiff"}, an empty list gives one empty entry, and "A;" gives {"a",""}. The condition
// start <= size is what takes the text after a trailing ';' as that empty entry.
std::vector<std::string> SplitExtensions(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t semi = list.find(';', start);
    const size_t end = semi == std::string::npos ? list.size() : semi;
    out.push_back(LowerAscii(std::string_view(list).substr(start, end - start)));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

}  // namespace

// Each row starts Internal with every routine empty, so CanRead and CanWrite are false for it
// until InstallCodec runs.
TPxFormatRegistry::TPxFormatRegistry() {
  for (const auto& r : kBuiltinRows) {
    TPxFileFormatInfo row;
    row.FileType = r.id;
    row.FullName = r.name;
    row.Extensions = r.extensions;
    row.Internal = true;
    row.OptionPages = r.pages;
    rows_.push_back(std::move(row));
  }
}

// Appends without checking for an existing row of the same FileType or extension; later lookups
// return the earlier row for anything they share.
void TPxFormatRegistry::Add(TPxFileFormatInfo row) { rows_.push_back(std::move(row)); }

// Removes only the first row with that identifier. Erasing invalidates pointers that Find returned
// for this row and for the rows after it.
void TPxFormatRegistry::Remove(int fileType) {
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto& r) { return r.FileType == fileType; });
  if (it != rows_.end()) rows_.erase(it);
}

// Returns the first row with the identifier, or null. The pointer is into rows_, and any Add or
// Remove can move it.
const TPxFileFormatInfo* TPxFormatRegistry::Find(int fileType) const {
  for (const auto& r : rows_)
    if (r.FileType == fileType) return &r;
  return nullptr;
}

// Takes the extension with or without a leading dot and in any case, so ".TIF" becomes "tif" and
// matches the TIFF row. Each row's list is split anew on every call.
const TPxFileFormatInfo* TPxFormatRegistry::FindByExtension(std::string_view extension) const {
  std::string ext = LowerAscii(extension);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (const auto& r : rows_)
    for (const auto& e : SplitExtensions(r.Extensions))
      if (e == ext) return &r;
  return nullptr;
}

// Extension(ioJPEG, 1) splits "JPG;JPEG;JPE;JIF" and returns "jpeg". A negative n, an n past the
// end or an unknown type gives an empty string.
std::string TPxFormatRegistry::Extension(int fileType, int n) const {
  const TPxFileFormatInfo* row = Find(fileType);
  if (!row || n < 0) return "";
  const auto exts = SplitExtensions(row->Extensions);
  return n < static_cast<int>(exts.size()) ? exts[static_cast<size_t>(n)] : "";
}

// Fills every built-in row carrying the codec's identifier and overwrites any routines installed
// before. Plug-in rows with the same identifier are left alone, and TestRoutine is never touched.
void TPxFormatRegistry::InstallCodec(const TPxCodec& codec) {
  for (auto& r : rows_) {
    if (r.FileType != codec.fileType || !r.Internal) continue;
    r.ReadRoutine = codec.read;
    r.WriteRoutine = codec.write;
    r.CountRoutine = codec.count;
    r.TranscodeRoutine = codec.transcode;
    r.DecoderFactory = codec.decoder;
  }
}

// A plug-in GIF row needs only its routine; the built-in GIF row also needs the decoder hook.
bool TPxFormatRegistry::CanRead(const TPxFileFormatInfo& row) const {
  if (!row.ReadRoutine) return false;
  return row.FileType != ioGIF || !row.Internal || DefaultLzwHooks().gifDecoder != nullptr;
}

bool TPxFormatRegistry::CanWrite(const TPxFileFormatInfo& row) const {
  if (!row.WriteRoutine) return false;
  return row.FileType != ioGIF || !row.Internal || DefaultLzwHooks().gifEncoder != nullptr;
}

// Counts the rows not marked Internal, whether or not they have routines.
int TPxFormatRegistry::PluginCount() const {
  return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const auto& r) { return !r.Internal; }));
}

TPxFormatRegistry& FormatRegistry() {
  static TPxFormatRegistry registry;
  return registry;
}

TPxLzwHooks& DefaultLzwHooks() {
  static TPxLzwHooks hooks;
  return hooks;
}

// Without a row, ioRAW still gets its name; any other missing type is named by number, e.g.
// "format 42".
std::string FormatName(int fileType) {
  if (const TPxFileFormatInfo* row = FormatRegistry().Find(fileType)) return row->FullName;
  return fileType == ioRAW ? "Camera RAW" : "format " + std::to_string(fileType);
}

// Only a dot after the last '/' counts, and '/' is the only separator looked at. "dir.v2/file"
// gives "", "a/b.TIF" gives ".tif", and a name ending in '.' gives ".".
std::string ExtractFileExt(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return LowerAscii(name.substr(dot));
}

}  // namespace px
