/*
 * Drives the parameter set from one field table. Each params_fields.inc row expands into a
 * FieldDesc that holds a member pointer in a variant, and a case-insensitive key index plus
 * aliases and integer ranges are built from those rows. Copying, resetting, clearing file
 * metadata, text get/set, validation and field descriptions all walk that table through
 * std::visit. The owned lists and objects outside the table are handled by hand in operator=,
 * ResetAllParameters and ClearFileInfo, so a new one has to be added to each.
 */
#include "codecs/io/params.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <variant>

#include "codecs/io/format_registry.h"
#include "codecs/io/text.h"

namespace px {

namespace {

using FieldPtr = std::variant<int TIOParamsVals::*, bool TIOParamsVals::*, double TIOParamsVals::*,
                              std::string TIOParamsVals::*, std::u16string TIOParamsVals::*,
                              TRGB TIOParamsVals::*, TPxDateTime TIOParamsVals::*>;

// One table row. `kind` is the PXF kind token as text, and the validation and description helpers
// branch on it.
struct FieldDesc {
  const char* name;
  FieldPtr ptr;
  bool metadata;  // cleared by ClearFileInfo
  std::string_view kind;  // INT, BOOL, DBL, STR, WSTR, COLOR, DATE
};

constexpr bool O = false;
constexpr bool M = true;

// Built once on first use, in table order, which Keys and FieldInfos follow. The vector is never
// changed afterwards, so the FieldDesc pointers held by KeyIndex stay valid.
const std::vector<FieldDesc>& Fields() {
  static const std::vector<FieldDesc> fields = {
#define PXF(kind, name, def, clear) {#name, &TIOParamsVals::name, clear, #kind},
#include "codecs/io/params_fields.inc"
#undef PXF
  };
  return fields;
}

// Alternative keys that name the same field.
const std::vector<std::pair<const char*, const char*>>& Aliases() {
  // Each target must be a field name, because KeyIndex resolves it with at(), which throws on the
  // first lookup otherwise. Aliases must already be upper case, since queries are upper-cased
  // before the lookup.
  static const std::vector<std::pair<const char*, const char*>> aliases = {
      {"JPEG_ORIGINALWIDTH", "OriginalWidth"},
      {"JPEG_ORIGINALHEIGHT", "OriginalHeight"},
  };
  return aliases;
}

// Field names are stored upper-cased and aliases are added after them; emplace keeps the first
// entry, so an alias can never replace a real field key.
const std::unordered_map<std::string, const FieldDesc*>& KeyIndex() {
  static const auto index = [] {
    std::unordered_map<std::string, const FieldDesc*> m;
    for (const auto& f : Fields()) m.emplace(UpperAscii(f.name), &f);
    for (const auto& [alias, target] : Aliases()) m.emplace(alias, m.at(UpperAscii(target)));
    return m;
  }();
  return index;
}

// Matching ignores ASCII case, so "jpeg_originalwidth" finds the OriginalWidth field.
const FieldDesc* FindField(std::string_view key) {
  const auto& idx = KeyIndex();
  auto it = idx.find(UpperAscii(key));
  return it == idx.end() ? nullptr : it->second;
}

struct FieldRange {
  int lowest, highest;
};

// PXF expands to nothing here, so only PXR rows produce entries; a field without a PXR row has no
// range.
const std::unordered_map<std::string, FieldRange>& Ranges() {
  static const std::unordered_map<std::string, FieldRange> ranges = {
#define PXF(kind, name, def, clear)
#define PXR(name, lowest, highest) {UpperAscii(#name), {lowest, highest}},
#include "codecs/io/params_fields.inc"
#undef PXR
#undef PXF
  };
  return ranges;
}

// One leading '+' is dropped because from_chars rejects it. The whole trimmed text must be
// consumed and must fit in an int: " +12 " gives 12, while "12px", "" and "1e3" fail.
bool ParseIntText(std::string_view text, int& out) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// No '+' is stripped here, so "+1.5" fails. from_chars also accepts "inf" and "nan", which is why
// callers check isfinite.
bool ParseDoubleText(std::string_view text, double& out) {
  text = Trim(text);
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && !text.empty();
}

// Per-format suffix of FileTypeStr, indexed by a field value.
std::string FileTypeSuffix(const TIOParamsVals& p) {
  auto pick = [](int v, std::initializer_list<const char*> names, int first = 0) -> std::string {
    const int i = v - first;
    return (i >= 0 && i < static_cast<int>(names.size())) ? *(names.begin() + i) : "";
  };
  switch (p.FileType) {
    case 1:
      return pick(p.TIFF_Compression, {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D", " Group 4 Fax",
                                       " LZW", " Jpeg v.5", " Jpeg", " PackBits RLE", " ZIP", " Deflate"});
    case 2: return p.GIF_Interlaced ? " Interlaced" : "";
    case 3: return pick(p.JPEG_ColorSpace, {" Gray level", " YCbCr", " CMYK", " YCbCrK"}, 1);
    case 4: return p.PCX_Compression == 0 ? " Uncompressed" : "";
    case 5: return pick(p.BMP_Version, {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"});
    case 8: return p.PNG_Interlaced ? " Interlaced" : "";
    case 11: return p.TGA_Compressed ? " Compressed" : " Uncompressed";
    case 13:
    case 14: return pick(p.J2000_ColorSpace, {" Gray level", " RGB", " YCbCr"});
    case 20: return " (" + p.RAW_Camera + ")";
    default: return "";
  }
}

}  // namespace


// Only the date is filled in; the time is always midnight. localtime_r is the POSIX thread-safe
// form.
TPxDateTime TPxDateTime::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return TPxDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0};
}

std::string TPxDateTime::ToText() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return buf;
}

// Accepts exactly a date (3 fields) or a date with a time (6 fields); "2024-05-01" gives midnight.
// The day is checked only against 1..31 and the year not at all. On failure `out` is left
// unchanged.
bool TPxDateTime::FromText(const std::string& text, TPxDateTime& out) {
  TPxDateTime d{};
  d.hour = d.minute = d.second = 0;
  const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second);
  if (n != 3 && n != 6) return false;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour < 0 || d.hour > 23 || d.minute < 0 ||
      d.minute > 59 || d.second < 0 || d.second > 59)
    return false;
  out = d;
  return true;
}

// Any other text, including "yes", reads as false.
bool ParseBoolText(std::string_view text) {
  const std::string u = UpperAscii(Trim(text));
  return u == "1" || u == "TRUE" || u == "T";
}

// Reads up to three comma-separated parts and ignores any further parts. A part that is missing or
// unparsable counts as 0, and values are clamped, so "300, x" gives 255,0,0.
TRGB ParseColorText(std::string_view text) {
  int comp[3] = {0, 0, 0};
  for (int i = 0; i < 3 && !text.empty(); ++i) {
    const size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    int v = 0;
    if (!ParseIntText(part, v)) v = 0;
    comp[i] = std::clamp(v, 0, 255);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return RGBColor(static_cast<uint8_t>(comp[0]), static_cast<uint8_t>(comp[1]), static_cast<uint8_t>(comp[2]));
}

std::string ColorText(TRGB c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// to_chars without a precision writes the shortest text that parses back to the same value; if it
// fails, the result is empty.
std::string FormatDouble(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, ec == std::errc() ? p : buf);
}

// Runs the full reset, so the ICO lists and LzwHooks get their defaults beyond the in-class
// initialisers.
TIOParamsVals::TIOParamsVals() { ResetAllParameters(); }

// The members are default-initialised first and then overwritten by the assignment.
TIOParamsVals::TIOParamsVals(const TIOParamsVals& other) { *this = other; }

// Table fields are copied through their member pointers. The thumbnail is deep-copied because a
// unique_ptr cannot be copied, so two parameter sets never share it.
TIOParamsVals& TIOParamsVals::operator=(const TIOParamsVals& other) {
  if (this == &other) return *this;
  for (const auto& f : Fields())
    std::visit([&](auto ptr) { this->*ptr = other.*ptr; }, f.ptr);
  ColorMap = other.ColorMap;
  GIF_Comments = other.GIF_Comments;
  PNM_Comments = other.PNM_Comments;
  PNG_Keywords = other.PNG_Keywords;
  PNG_Texts = other.PNG_Texts;
  ICO_SizeList = other.ICO_SizeList;
  ICO_DepthList = other.ICO_DepthList;
  JPEG_Markers = other.JPEG_Markers;
  IPTC_Info = other.IPTC_Info;
  EXIF_Bitmap = other.EXIF_Bitmap ? std::make_unique<TPxBitmap>(*other.EXIF_Bitmap) : nullptr;
  ImagingAnnot = other.ImagingAnnot;
  InputICC = other.InputICC;
  OutputICC = other.OutputICC;
  DefaultICC = other.DefaultICC;
  DICOM_Tags = other.DICOM_Tags;
  EXIF_Tags = other.EXIF_Tags;
  LzwHooks = other.LzwHooks;
  return *this;
}

// Each PXF row expands to `name = def;`.
void TIOParamsVals::ResetAllParameters(const TPxBitmap* bitmap) {
#define PXF(kind, name, def, clear) name = def;
#include "codecs/io/params_fields.inc"
#undef PXF
  Width = bitmap ? bitmap->Width() : 0;
  Height = bitmap ? bitmap->Height() : 0;
  ColorMap.clear();
  GIF_Comments.clear();
  PNM_Comments.clear();
  PNG_Keywords.clear();
  PNG_Texts.clear();
  // Only the first ICO slot is set (64×64 at depth 8); the other slots are zero.
  ICO_SizeList.fill({0, 0});
  ICO_SizeList[0] = {64, 64};
  ICO_DepthList.fill(0);
  ICO_DepthList[0] = 8;
  JPEG_Markers.Clear();
  IPTC_Info.Clear();
  EXIF_Bitmap.reset();
  ImagingAnnot.clear();
  InputICC.Clear();
  OutputICC.Clear();
  DefaultICC.Clear();
  DICOM_Tags.clear();
  EXIF_Tags.clear();
  // Reads the process defaults as they are now, so changes to DefaultLzwHooks reach only objects
  // created or reset afterwards.
  LzwHooks = DefaultLzwHooks();
}

// The defaults come from a freshly built object, and only fields flagged as metadata are reset.
// ColorMap, PNM and PNG texts, the ICO lists, OutputICC, DefaultICC and LzwHooks are kept.
void TIOParamsVals::ClearFileInfo() {
  const TIOParamsVals defaults;
  for (const auto& f : Fields())
    if (f.metadata) std::visit([&](auto ptr) { this->*ptr = defaults.*ptr; }, f.ptr);
  JPEG_Markers.Clear();
  IPTC_Info.Clear();
  EXIF_Bitmap.reset();
  ImagingAnnot.clear();
  GIF_Comments.clear();
  DICOM_Tags.clear();
  EXIF_Tags.clear();
  InputICC.Clear();
}

// Assigning ColorMap directly would leave ColorMapCount at its old value.
void TIOParamsVals::SetColorMap(std::vector<TRGB> entries) {
  ColorMap = std::move(entries);
  ColorMapCount = static_cast<int>(ColorMap.size());
}

bool TIOParamsVals::IsKnownKey(std::string_view key) { return FindField(key) != nullptr; }

// Holds table names only; aliases and the computed keys are not listed.
const std::vector<std::string>& TIOParamsVals::Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const auto& f : Fields()) k.emplace_back(f.name);
    return k;
  }();
  return keys;
}

// FileTypeStr is computed rather than stored. "ColorMapItem3" reads entry 3 as "r,g,b", and the
// index is bounded by ColorMap's size, not ColorMapCount. Bools read as "1" or "0".
std::string TIOParamsVals::GetFieldText(std::string_view key) const {
  const std::string upper = UpperAscii(key);
  if (upper == "FILETYPESTR") return FileTypeStr();
  constexpr std::string_view kColorMapItem = "COLORMAPITEM";
  if (upper.starts_with(kColorMapItem)) {
    int index = -1;
    if (ParseIntText(std::string_view(upper).substr(kColorMapItem.size()), index) && index >= 0 &&
        index < static_cast<int>(ColorMap.size()))
      return ColorText(ColorMap[static_cast<size_t>(index)]);
    return "INVALID PROPERTY";
  }
  const FieldDesc* f = FindField(upper);
  if (!f) return "INVALID PROPERTY";
  return std::visit(
      [&](auto ptr) -> std::string {
        const auto& v = this->*ptr;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, bool>) return v ? "1" : "0";
        else if constexpr (std::is_same_v<T, double>) return FormatDouble(v);
        else if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, std::u16string>) return Utf16ToUtf8(v);
        else if constexpr (std::is_same_v<T, TRGB>) return ColorText(v);
        else return v.ToText();
      },
      f->ptr);
}

// Lenient, as the header requires: a value that does not parse becomes 0, false or 0.0 rather than
// being rejected, and a bad date leaves the field unchanged. Any known key returns true.
bool TIOParamsVals::SetFieldText(std::string_view key, std::string_view text) {
  const FieldDesc* f = FindField(key);
  if (!f) return false;
  std::visit(
      [&](auto ptr) {
        auto& v = this->*ptr;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int>) {
          int n = 0;
          double d = 0;
          // Decimal text is truncated toward zero when it fits in an int, so "12.7" gives 12 and
          // "1e3" gives 1000.
          if (ParseIntText(text, n)) v = n;
          else if (ParseDoubleText(text, d) && std::isfinite(d) && std::fabs(d) < 2e9) v = static_cast<int>(d);
          else v = 0;
        } else if constexpr (std::is_same_v<T, bool>) {
          v = ParseBoolText(text);
        } else if constexpr (std::is_same_v<T, double>) {
          double d = 0;
          v = ParseDoubleText(text, d) ? d : 0.0;
        } else if constexpr (std::is_same_v<T, std::string>) {
          v = std::string(text);
        } else if constexpr (std::is_same_v<T, std::u16string>) {
          v = Utf8ToUtf16(text);
        } else if constexpr (std::is_same_v<T, TRGB>) {
          v = ParseColorText(text);
        } else {
          TPxDateTime::FromText(std::string(text), v);
        }
      },
      f->ptr);
  return true;
}

namespace {

std::string_view TypeName(std::string_view kind) {
  if (kind == "INT") return "integer";
  if (kind == "BOOL") return "boolean";
  if (kind == "DBL") return "number";
  if (kind == "COLOR") return "colour";
  if (kind == "DATE") return "date";
  return "text";
}

std::string AllowedText(const FieldDesc& f) {
  if (f.kind == "INT") {
    const auto& ranges = Ranges();
    const auto it = ranges.find(UpperAscii(f.name));
    if (it == ranges.end()) return "a whole number";
    return "a whole number from " + std::to_string(it->second.lowest) + " to " + std::to_string(it->second.highest);
  }
  if (f.kind == "BOOL") return "0 or 1 (or false, true)";
  if (f.kind == "DBL") return "a number";
  if (f.kind == "COLOR") return "R,G,B with each from 0 to 255";
  if (f.kind == "DATE") return "YYYY-MM-DD or YYYY-MM-DD hh:mm:ss";
  return "any text";
}

// Stricter than SetFieldText. An int must be a whole number within its range, if it has one. Bools
// also accept the false spellings, a double must be finite, and strings always fit.
bool ValueFits(const FieldDesc& f, std::string_view text) {
  if (f.kind == "INT") {
    int n = 0;
    if (!ParseIntText(text, n)) return false;
    const auto& ranges = Ranges();
    const auto it = ranges.find(UpperAscii(f.name));
    return it == ranges.end() || (n >= it->second.lowest && n <= it->second.highest);
  }
  if (f.kind == "BOOL") {
    const std::string u = UpperAscii(Trim(text));
    return u == "0" || u == "1" || u == "TRUE" || u == "FALSE" || u == "T" || u == "F";
  }
  if (f.kind == "DBL") {
    double d = 0;
    return ParseDoubleText(text, d) && std::isfinite(d);
  }
  if (f.kind == "COLOR") {
    int parts = 0;
    // `parts` counts commas already passed, so the text fits only when the third value has no
    // comma after it: "1,2,3" passes, while "1,2" and "1,2,3,4" fail.
    for (std::string_view rest = text;; ++parts) {
      const size_t comma = rest.find(',');
      int v = -1;
      if (!ParseIntText(rest.substr(0, comma), v) || v < 0 || v > 255) return false;
      if (comma == std::string_view::npos) return parts == 2;
      rest.remove_prefix(comma + 1);
    }
  }
  if (f.kind == "DATE") {
    TPxDateTime d{};
    return TPxDateTime::FromText(std::string(text), d);
  }
  return true;
}

}  // namespace

// Defaults are read through GetFieldText on a fresh object, so their text has the same form that
// GetFieldText returns.
std::vector<TIOParamsVals::TFieldInfo> TIOParamsVals::FieldInfos() {
  const TIOParamsVals defaults;
  std::vector<TFieldInfo> infos;
  for (const auto& f : Fields())
    infos.push_back({f.name, std::string(TypeName(f.kind)), defaults.GetFieldText(f.name), AllowedText(f)});
  return infos;
}

// Unknown keys return "a known key" in the same form as an allowed-values text.
std::string TIOParamsVals::CheckFieldText(std::string_view key, std::string_view text) {
  const FieldDesc* f = FindField(key);
  if (!f) return "a known key";
  return ValueFits(*f, text) ? "" : AllowedText(*f);
}

std::string TIOParamsVals::FileTypeStr() const {
  const TPxFileFormatInfo* row = FormatRegistry().Find(FileType);
  if (!row) return "";
  // Uses the first of the semicolon-separated extensions, upper-cased, so "tif;tiff" gives
  // "(TIF)"; a list without ';' is used whole.
  std::string first = row->Extensions.substr(0, row->Extensions.find(';'));
  return row->FullName + " (" + UpperAscii(first) + ")" + FileTypeSuffix(*this);
}

}  // namespace px
