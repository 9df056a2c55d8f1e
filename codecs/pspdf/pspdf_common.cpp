/*
 * Helpers shared by the PostScript and PDF writers. They fit the image to the paper, produce the
 * byte coding read by RunLengthDecode, prepare the bitmap's pixel format, run the fax and JPEG
 * coders over the page, format local time, and escape numbers, strings, names and titles.
 * PrepareBitmap has to run first. The coders after it read px1g or px24RGB rows, and the writers
 * rely on the BitsPerSample and SamplesPerPixel values it sets.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "codecs/ccitt/ccitt.h"
#include "codecs/io/pixel_convert.h"
#include "codecs/io/text.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/pspdf/pspdf.h"
#include "codecs/pspdf/pspdf_internal.h"

namespace px::pspdf {

TFit FitToPaper(int imageWidth, int imageHeight, int paperWidth, int paperHeight) {
  TFit fit;
  if (imageWidth <= 0 || imageHeight <= 0) return fit;
  // The smaller ratio makes both sides fit. For example, 200 x 100 on 612 x 792 paper gives
  // min(3.06, 7.92) = 3.06, so the result is 612 x 306.
  const double scale = std::min(static_cast<double>(paperWidth) / imageWidth,
                                static_cast<double>(paperHeight) / imageHeight);
  auto side = [&](int pixels) {
    const double v = std::nearbyint(pixels * scale);  // default rounding: halves to even
    // Clamping keeps a tiny scale from giving a zero side and a huge one from overflowing int.
    return v < 1 ? 1 : v > 1e9 ? 1000000000 : static_cast<int>(v);
  };
  fit.width = side(imageWidth);
  fit.height = side(imageHeight);
  return fit;
}

// Trace of A A A B C. At i = 0 the run is 3, giving 254, A. At i = 3 the run is 1 and the literal
// takes B C, giving 1, B, C. The end byte 128 follows, so 6 bytes are returned.
size_t RunLengthEncode(std::span<const uint8_t> data, uint8_t* out) {
  const uint8_t* in = data.data();
  const size_t n = data.size();
  uint8_t* p = out;
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      p[0] = static_cast<uint8_t>(257 - run);
      p[1] = in[i];
      p += 2;
      i += run;
      continue;
    }
    size_t len = 1;
    while (i + len < n && len < 128 && in[i + len] != in[i + len - 1]) ++len;
    *p++ = static_cast<uint8_t>(len - 1);
    std::memcpy(p, in + i, len);
    p += len;
    i += len;
  }
  *p++ = 128;
  return static_cast<size_t>(p - out);
}

void RunLengthEncode(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  const size_t base = out.size(), most = RunLengthWorstCase(data.size());
  // Doubling the capacity keeps repeated appends to the same vector amortized linear. The vector
  // is then sized for the worst case and cut back to the bytes actually written.
  if (out.capacity() < base + most) out.reserve(std::max(base + most, out.capacity() * 2));  // geometric growth
  out.resize(base + most);
  out.resize(base + RunLengthEncode(data, out.data() + base));
}

bool PrepareBitmap(TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail("there is no image to save");
    return false;
  }
  // Only formats other than px1g and px24RGB are converted. A failed conversion leaves params
  // untouched.
  if (bitmap.PixelFormat() != px1g && bitmap.PixelFormat() != px24RGB &&
      !ConvertPixelFormatInPlace(bitmap, px24RGB)) {
    progress.Fail("not enough memory to convert the image");
    return false;
  }
  const bool bilevel = bitmap.PixelFormat() == px1g;
  params.BitsPerSample = bilevel ? 1 : 8;
  params.SamplesPerPixel = bilevel ? 1 : 3;
  return true;
}

std::span<const uint8_t> BilevelRows(const TPxBitmap& bitmap) { return {bitmap.Scanline(0), bitmap.SizeBytes()}; }

std::vector<uint8_t> CcittCode(const TPxBitmap& bitmap, bool group4, TPxProgress& progress) {
  // The width is checked before the encoder is built, so an over-wide image yields an empty result
  // and a Fail report.
  if (bitmap.Width() > (1 << 20)) {
    progress.Fail("the image is too wide for fax coding");
    return {};
  }
  TPxCcittOptions o;
  o.width = bitmap.Width();
  if (group4) {
    o.scheme = TPxCcittScheme::Group4;
  } else {
    // K 1 admits no two-dimensional row after a one-dimensional one, so every row is
    // coded 1-D in the tagged form that K 1 announces.
    o.scheme = TPxCcittScheme::Group3;
    o.twoD = true;
    o.k = 1;
    o.eol = true;
  }
  // This matches the /EndOfBlock false in the PostScript filter dictionary, so the decoder expects
  // no end-of-block code.
  o.endOfBlock = false;
  TPxCcittEncoder encoder(o);
  for (int y = 0; y < bitmap.Height(); ++y) encoder.EncodeRow(bitmap.Scanline(y));
  return encoder.Finish();
}

std::vector<uint8_t> JpegCode(TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress, int& components) {
  // The guard restores JPEG_ColorSpace on every return, including the abort path, so the caller's
  // params are unchanged afterwards.
  struct Restore {
    int& field;
    int saved;
    ~Restore() { field = saved; }
  } restore{params.JPEG_ColorSpace, params.JPEG_ColorSpace};
  if (params.JPEG_ColorSpace == 3 || params.JPEG_ColorSpace == 4) params.JPEG_ColorSpace = 2;
  // The component count follows the adjusted value and goes into the writer's colorimage line.
  components = params.JPEG_ColorSpace == 1 ? 1 : 3;
  TPxMemoryStream memory;
  WriteJpegStream(memory, bitmap, params, progress);
  if (progress.Aborting()) return {};
  return std::move(memory.Buffer());
}

// Scanlines hold B, G, R, so bytes 0 and 2 of each pixel are swapped.
void RowToRgb(const TPxBitmap& bitmap, int y, uint8_t* rgb) {
  const uint8_t* bgr = bitmap.Scanline(y);
  for (int x = 0, w = bitmap.Width(); x < w; ++x, bgr += 3, rgb += 3) {
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
  }
}

namespace {
std::tm Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}
}  // namespace

std::string LocalTimeDigits() {
  const std::tm tm = Now();
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

std::string LocalTimeText() {
  const std::tm tm = Now();
  char buf[128];
  // strftime returns 0 when the text does not fit, and the caller then gets an empty string.
  if (std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm) == 0) return "";
  return buf;
}

// ---- text forms ----

std::string PdfNumber(double value) {
  // NaN and infinities are written as 0.
  if (!std::isfinite(value)) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string s(buf, r.ptr);
  // The general format switches to an exponent for very large or small values, so those are redone
  // in fixed form with trailing zeros trimmed. For example, 1e-7 becomes "0.000000", which trims
  // to "0".
  if (s.find('e') != std::string::npos) {
    r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
    s.assign(buf, r.ptr);
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
  }
  // A small negative value such as -1e-7 trims to "-0", which is written as "0".
  if (s == "-0") s = "0";
  return s;
}

std::string PdfLiteralString(std::string_view text) {
  std::string s = "(";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b': s += "\\b"; break;
      case '\t': s += "\\t"; break;
      case '\n': s += "\\n"; break;
      case '\f': s += "\\f"; break;
      case '\r': s += "\\r"; break;
      case '(': s += "\\("; break;
      case ')': s += "\\)"; break;
      case '\\': s += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {  // other control bytes as octal, so no tool trips over them
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          s += buf;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += ")";
  return s;
}

std::string PdfTextString(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Bytes that are not valid UTF-8 fall back to the literal form, with bytes of 0x80 and above
  // kept as they are.
  if (ascii || !IsValidUtf8(text)) return PdfLiteralString(text);
  const std::u16string units = Utf8ToUtf16(text);
  // Text in this program is UTF-8; PDF text strings carry it as UTF-16BE with a byte order mark.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "<FEFF";
  for (const char16_t u : units)
    for (int shift = 12; shift >= 0; shift -= 4) s += kHex[(u >> shift) & 15];
  s += ">";
  return s;
}

std::string PdfName(std::string_view name) {
  static constexpr std::string_view kDelimiters = "()<>[]{}/%#";
  std::string s = "/";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes outside printable ASCII and the delimiters become #xx. For example, a space is written
    // as "#20" and "#" as "#23".
    if (c < 0x21 || c > 0x7E || kDelimiters.find(ch) != std::string_view::npos) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "#%02X", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

std::string PsTitleText(std::string_view title) {
  // A title starting with "(" is always written as a string, so it cannot be mistaken for one. For
  // example, "a(b" stays plain, while "(x" becomes "(\(x)".
  const bool plain = !title.starts_with('(') &&
                     std::all_of(title.begin(), title.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (plain) return std::string(title);
  std::string s = "(";
  for (const char ch : title) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  s += ")";
  return s;
}

}  // namespace px::pspdf
