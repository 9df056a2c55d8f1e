#pragma once
// TIOParamsVals: the parameter set of one I/O component. Plain fields are declared once
// in params_fields.inc; reset, text access and the key list derive from that table.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/lzw_hooks.h"
#include "codecs/io/metadata.h"

namespace px {

constexpr int DefaultDPI = 300;

#define PX_TYPE_INT int
#define PX_TYPE_BOOL bool
#define PX_TYPE_DBL double
#define PX_TYPE_STR std::string
#define PX_TYPE_WSTR std::u16string
#define PX_TYPE_COLOR TRGB
#define PX_TYPE_DATE TPxDateTime

class TIOParamsVals {
 public:
  TIOParamsVals();
  TIOParamsVals(const TIOParamsVals& other);
  TIOParamsVals& operator=(const TIOParamsVals& other);  // "assign": copies every field and object
  TIOParamsVals(TIOParamsVals&&) noexcept = default;
  TIOParamsVals& operator=(TIOParamsVals&&) noexcept = default;

#define PXF(kind, name, def, clear) PX_TYPE_##kind name = def;
#include "codecs/io/params_fields.inc"
#undef PXF

  // Owned lists and objects.
  std::vector<TRGB> ColorMap;                 // the palette, ColorMapCount entries
  std::vector<std::string> GIF_Comments;
  std::vector<std::string> PNM_Comments;
  std::vector<std::string> PNG_Keywords;
  std::vector<std::string> PNG_Texts;
  std::array<std::pair<int, int>, 16> ICO_SizeList{};
  std::array<int, 16> ICO_DepthList{};
  TPxMarkerList JPEG_Markers;
  TPxIPTCInfoList IPTC_Info;
  std::unique_ptr<TPxBitmap> EXIF_Bitmap;     // embedded thumbnail, when a reader found one
  std::vector<uint8_t> ImagingAnnot;          // imaging annotation data, kept as bytes
  TPxICC InputICC, OutputICC, DefaultICC;
  TPxDICOMTags DICOM_Tags;
  std::vector<uint8_t> EXIF_Tags;             // raw EXIF tag block (maker note and the like)
  TPxLzwHooks LzwHooks;                       // GIF and TIFF LZW coders

  // Every field back to its default; Width/Height take the size of `bitmap` when given.
  void ResetAllParameters(const TPxBitmap* bitmap = nullptr);
  // Clears the file's metadata, leaving options set before a load untouched.
  void ClearFileInfo();

  // Text access by case-insensitive property key; unknown keys read "INVALID PROPERTY"
  // and SetFieldText returns false for them.
  std::string GetFieldText(std::string_view key) const;
  bool SetFieldText(std::string_view key, std::string_view text);
  static bool IsKnownKey(std::string_view key);
  // Every plain key in table order, as declared (mixed case).
  static const std::vector<std::string>& Keys();

  // A key as people setting it by text see it: its type, default and the values taken.
  struct TFieldInfo {
    std::string key, type, defaultText, allowed;
  };
  static std::vector<TFieldInfo> FieldInfos();
  // Empty when `text` is a value the key's field takes (its type, and the range its
  // writer accepts), else what the field takes. SetFieldText itself stays lenient, as
  // stored settings rely on it.
  static std::string CheckFieldText(std::string_view key, std::string_view text);

  // "TIFF Bitmap (TIF) LZW" and the like; empty when FileType has no registry row.
  std::string FileTypeStr() const;

  // Replaces the palette (and ColorMapCount).
  void SetColorMap(std::vector<TRGB> entries);
};

// Parsing helpers shared with the settings and the command line.
bool ParseBoolText(std::string_view text);        // "1", "TRUE", "T" in any case
TRGB ParseColorText(std::string_view text);       // "r,g,b"
std::string ColorText(TRGB c);
std::string FormatDouble(double v);               // shortest text that reads back the same

}  // namespace px
