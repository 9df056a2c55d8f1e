/*
 * Turns a comma-separated text of steps such as "gaussblur:2, rotate:30:FFFFFF" into a list of
 * steps, then runs them on a bitmap. ParseOperations splits the steps, takes the name before the
 * first colon, and passes the remaining colon-separated arguments to ParseStep. ParseStep checks
 * each argument against its range at parse time and returns a closure over the parsed values.
 * Errors throw std::invalid_argument naming the step, so a bad step rejects the whole list before
 * any step runs. ApplyOperations runs the closures in order and turns the first non-Done status
 * into a message.
 */
#include "editing/operation_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "codecs/io/text.h"
#include "editing/effects.h"
#include "editing/fourier.h"
#include "editing/geometry.h"
#include "editing/resample.h"

namespace px::editing {

namespace {

// Each entry gives a name, its argument pattern and a description for listing. ParseStep matches
// names on its own, so a new operation must be added in both places.
constexpr TOperationInfo kCatalogue[] = {
    {"negative", "", "invert every channel"},
    {"grey", "", "grey scale (also: gray)"},
    {"flip", "h|v", "mirror horizontally or vertically"},
    {"equalize", "", "automatic histogram equalisation"},
    {"blur", "", "3x3 blur"},
    {"edges", "", "3x3 edge detection"},
    {"emboss", "", "3x3 emboss"},
    {"highpass1", "", "3x3 high pass, level 1 (also highpass2, highpass3)"},
    {"lowpass1", "", "3x3 low pass, level 1 (also lowpass2)"},
    {"sepia", "", "sepia toning"},
    {"colorize", "HUE:SATURATION[:LUMINOSITY]", "tone in one hue (degrees, percent, factor 1)"},
    {"redeye", "", "remove red eyes"},
    {"contrast", "CONTRAST[:BRIGHTNESS]", "-100..100 each"},
    {"brightness", "BRIGHTNESS", "-100..100"},
    {"hsv", "HUE:SATURATION:VALUE", "hue shift in degrees, the others -100..100"},
    {"hsl", "HUE:SATURATION:LIGHTNESS", "hue shift in degrees, the others -100..100"},
    {"rgb", "RED:GREEN:BLUE", "added to each channel, -255..255"},
    {"kernel", "W1/W2/.../Wn[:DIVISOR[:BIAS]]", "user convolution kernel, n = 9, 25 or 49"},
    {"levels", "INBLACK:INWHITE[:GAMMA[:OUTBLACK:OUTWHITE]]", "levels, 0..255"},
    {"gamma", "GAMMA", "gamma correction, above 1 brighter"},
    {"sharpen", "AMOUNT[:RADIUS[:THRESHOLD]]", "unsharp mask: percent, pixels (1), levels (0)"},
    {"gaussblur", "RADIUS", "gaussian blur"},
    {"erode", "RADIUS", "morphological erosion (also dilate, open, close)"},
    {"bumpmap", "[:AZIMUTH[:ELEVATION[:DEPTH]]]", "relief lighting (135, 45, 3)"},
    {"lens", "RADIUS%[:REFRACTION]", "spherical lens in the middle (refraction 1.5)"},
    {"wave", "AMPLITUDE:WAVELENGTH[:PHASE[:h|v|hv]]", "wave distortion in pixels and degrees"},
    {"fft-lowpass", "CUTOFF[:ORDER]", "frequency low pass, cutoff 0..1 of the highest (order 2)"},
    {"fft-highpass", "CUTOFF[:ORDER]", "frequency high pass"},
    {"fft-bandpass", "LOW:HIGH[:ORDER]", "frequency band pass (also fft-bandstop)"},
    {"spectrum", "", "replace the image by its Fourier spectrum"},
    {"resize", "WxH[:FILTER]", "resample; W or H may be left out to keep proportions"},
    {"fit", "N|WxH[:FILTER]", "shrink to fit N x N (or W x H), proportions kept, never enlarged"},
    {"scale", "PERCENT[:FILTER]", "resample by a percentage"},
    {"rotate", "DEGREES[:RRGGBB]", "turn counter-clockwise; the corners take the colour (000000)"},
    {"crop", "X:Y:W:H", "keep a rectangle"},
};

// Every parse error goes through here, with the step's full text as a prefix.
[[noreturn]] void Fail(std::string_view step, const std::string& why) {
  throw std::invalid_argument("operation \"" + std::string(step) + "\": " + why);
}

// Empty parts are kept: "a::b" gives "a", "", "b", and an empty string gives one empty part. The
// parts are views into s, so s must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return parts;
    start = p + 1;
  }
}

// step is the whole trimmed step text, used in messages, and v holds the arguments after the name.
struct TArgs {
  std::string_view step;
  std::vector<std::string_view> v;
  size_t Count() const { return v.size(); }
  void Expect(size_t least, size_t most) const {
    if (v.size() < least || v.size() > most)
      Fail(step, least == most ? "takes " + std::to_string(least) + " argument(s)"
                               : "takes " + std::to_string(least) + " to " + std::to_string(most) + " arguments");
  }
  // A missing or empty argument gives the fallback without a range check, so "levels:10::2" keeps
  // the default input white. Otherwise the whole text must parse as a finite number within lo..hi
  // inclusive.
  double Number(size_t i, double fallback, double lo, double hi) const {
    if (i >= v.size() || v[i].empty()) return fallback;
    double d = 0;
    const auto* end = v[i].data() + v[i].size();
    const auto r = std::from_chars(v[i].data(), end, d);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) Fail(step, "\"" + std::string(v[i]) + "\" is not a number");
    if (d < lo || d > hi) Fail(step, std::string(v[i]) + " is outside " + Text(lo) + ".." + Text(hi));
    return d;
  }
  // Shares Number's parsing and bounds, then rejects fractions such as "2.5".
  int Int(size_t i, int fallback, int lo, int hi) const {
    const double d = Number(i, fallback, lo, hi);
    if (d != std::floor(d)) Fail(step, "\"" + std::string(v[i]) + "\" is not a whole number");
    return static_cast<int>(d);
  }
  // to_chars writes the shortest text that reads back as the same double, so bounds appear as
  // written, such as 0.01.
  static std::string Text(double d) {
    std::array<char, 32> b{};
    auto r = std::to_chars(b.data(), b.data() + b.size(), d);
    return std::string(b.data(), r.ptr);
  }
};

TResampleFilter FilterNamed(const TArgs& a, size_t i) {
  // An absent filter argument means Lanczos3. Names match case-insensitively, and several are
  // aliases for the same filter.
  if (i >= a.Count()) return TResampleFilter::Lanczos3;
  static constexpr std::pair<std::string_view, TResampleFilter> kNames[] = {
      {"none", TResampleFilter::None},         {"nearest", TResampleFilter::Nearest},
      {"linear", TResampleFilter::Linear},     {"bilinear", TResampleFilter::Bilinear},
      {"bicubic", TResampleFilter::Bicubic},   {"lanczos3", TResampleFilter::Lanczos3},
      {"lanczos", TResampleFilter::Lanczos3},  {"sharper", TResampleFilter::Lanczos3},
      {"mitchell", TResampleFilter::Mitchell}, {"smoother", TResampleFilter::Mitchell}};
  for (const auto& [name, f] : kNames)
    if (EqualsNoCase(a.v[i], name)) return f;
  Fail(a.step, "unknown filter \"" + std::string(a.v[i]) +
                   "\" (none, nearest, linear, bilinear, bicubic, lanczos3, mitchell)");
}

// "WxH", "Wx", "xH" or "N" (both sides N when `square`).
void SizeArg(const TArgs& a, size_t i, int& w, int& h, bool square) {
  // Splits at the first x or X. An empty side becomes 0, meaning it is worked out later; a given
  // side must be a whole number from 1 to 2^20. "640x" gives 640 by 0, and "x" alone fails.
  const std::string_view s = a.v[i];
  const size_t x = s.find_first_of("xX");
  auto side = [&](std::string_view t) -> int {
    if (t.empty()) return 0;
    TArgs one{a.step, {t}};
    return one.Int(0, 0, 1, 1 << 20);
  };
  if (x == std::string_view::npos) {
    if (!square) Fail(a.step, "size must be WIDTHxHEIGHT");
    w = h = side(s);
  } else {
    w = side(s.substr(0, x));
    h = side(s.substr(x + 1));
  }
  if (w == 0 && h == 0) Fail(a.step, "needs a width or a height");
}

TRGB ColourArg(const TArgs& a, size_t i) {
  // An absent colour is the default TRGB.
  if (i >= a.Count()) return TRGB{};
  std::string_view s = a.v[i];
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  unsigned v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // An optional leading # is dropped, then exactly six hex digits must be left. "FF8000" gives red
  // 255, green 128 and blue 0.
  if (s.size() != 6 || r.ec != std::errc() || r.ptr != s.data() + s.size()) Fail(a.step, "colour must be RRGGBB");
  return RGBColor(static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
}

using TRun = std::function<TEditStatus(TPxBitmap&, const TEditContext&)>;

TRun Fixed(TFixedFilter f) {
  return [f](TPxBitmap& b, const TEditContext& c) { return ApplyFilter(b, f, c); };
}

// The radius must be given and lie from 1 to 100.
TRun Morph(TMorphology op, const TArgs& a) {
  a.Expect(1, 1);
  const int r = a.Int(0, 1, 1, 100);
  return [op, r](TPxBitmap& b, const TEditContext& c) { return Morphology(b, op, r, c); };
}

TRun FrequencyStep(TFrequencyFilterKind kind, const TArgs& a) {
  // Band kinds take LOW:HIGH and an optional order; the others take CUTOFF and an optional order.
  // Cut-offs go up to 2 because the diagonal frequencies reach about 1.414.
  const bool band = kind == TFrequencyFilterKind::BandPass || kind == TFrequencyFilterKind::BandStop;
  a.Expect(band ? 2 : 1, band ? 3 : 2);
  TFrequencyFilter f;
  f.kind = kind;
  f.cutoff = a.Number(0, 0.25, 0, 2);
  // The lower bound of cutoff2 is cutoff, so the band is always ordered. Single-cut kinds set
  // cutoff2 equal to cutoff, which meets FrequencyFilter's own check.
  f.cutoff2 = band ? a.Number(1, 0.5, f.cutoff, 2) : f.cutoff;
  f.order = a.Int(band ? 2 : 1, 2, 0, 20);
  return [f](TPxBitmap& b, const TEditContext& c) { return FrequencyFilter(b, f, c); };
}

TRun ParseStep(std::string_view name, const TArgs& a) {
  // Wraps operations that take no arguments and rejects any that are given.
  auto none = [&](TRun run) {
    a.Expect(0, 0);
    return run;
  };
  // Names arrive lowercased; arguments keep their case. Each closure copies its parsed values and
  // keeps no view into the text.
  if (name == "negative") return none(Negative);
  if (name == "grey" || name == "gray") return none(ConvertToGray);
  if (name == "equalize") return none(AutoEqualize);
  if (name == "sepia") return none(Sepia);
  if (name == "redeye") return none(RemoveRedEyes);
  if (name == "blur") return none(Fixed(TFixedFilter::Blur));
  if (name == "edges") return none(Fixed(TFixedFilter::Edges));
  if (name == "emboss") return none(Fixed(TFixedFilter::Emboss));
  if (name == "highpass1") return none(Fixed(TFixedFilter::HighPass1));
  if (name == "highpass2") return none(Fixed(TFixedFilter::HighPass2));
  if (name == "highpass3") return none(Fixed(TFixedFilter::HighPass3));
  if (name == "lowpass1") return none(Fixed(TFixedFilter::LowPass1));
  if (name == "lowpass2") return none(Fixed(TFixedFilter::LowPass2));
  if (name == "flip") {
    a.Expect(1, 1);
    // The direction is matched case-sensitively: only lowercase h or v.
    if (a.v[0] != "h" && a.v[0] != "v") Fail(a.step, "takes h or v");
    const TFlip f = a.v[0] == "h" ? TFlip::Horizontal : TFlip::Vertical;
    return [f](TPxBitmap& b, const TEditContext& c) { return Flip(b, f, c); };
  }
  if (name == "colorize") {
    a.Expect(2, 3);
    const double h = a.Number(0, 0, -360, 360), s = a.Number(1, 0, 0, 100), l = a.Number(2, 1, 0, 10);
    return [=](TPxBitmap& b, const TEditContext& c) { return Colorize(b, h, s, l, c); };
  }
  if (name == "contrast" || name == "brightness") {
    const bool both = name == "contrast";
    a.Expect(1, both ? 2 : 1);
    // brightness alone passes contrast 0 and reads its value from the first argument.
    const int k = both ? a.Int(0, 0, -100, 100) : 0;
    const int br = a.Int(both ? 1 : 0, 0, -100, 100);
    return [=](TPxBitmap& b, const TEditContext& c) { return ContrastBrightness(b, k, br, c); };
  }
  if (name == "hsv" || name == "hsl" || name == "rgb") {
    a.Expect(3, 3);
    const bool rgb = name == "rgb";
    // For rgb all three values are offsets from -255 to 255. For hsv and hsl the hue is a shift in
    // degrees up to ±360 and the other two are percentages up to ±100.
    const int x = a.Int(0, 0, rgb ? -255 : -360, rgb ? 255 : 360), y = a.Int(1, 0, rgb ? -255 : -100, rgb ? 255 : 100),
              z = a.Int(2, 0, rgb ? -255 : -100, rgb ? 255 : 100);
    if (name == "hsv") return [=](TPxBitmap& b, const TEditContext& c) { return AdjustHsv(b, x, y, z, c); };
    if (name == "hsl") return [=](TPxBitmap& b, const TEditContext& c) { return AdjustHsl(b, x, y, z, c); };
    return [=](TPxBitmap& b, const TEditContext& c) { return AdjustRgb(b, x, y, z, c); };
  }
  if (name == "kernel") {
    a.Expect(1, 3);
    TConvolutionKernel k;
    // Each weight is parsed as its own argument so that errors name the step. Its count fixes the
    // size: 9 weights give 3x3, 25 give 5x5 and 49 give 7x7.
    for (std::string_view w : Split(a.v[0], '/')) k.weights.push_back(TArgs{a.step, {w}}.Int(0, 0, -10000, 10000));
    const size_t n = k.weights.size();
    k.size = n == 9 ? 3 : n == 25 ? 5 : n == 49 ? 7 : 0;
    if (k.size == 0) Fail(a.step, "needs 9, 25 or 49 weights separated by /");
    k.divisor = a.Int(1, 1, 0, 100000);
    k.bias = a.Int(2, 0, -255, 255);
    return [k](TPxBitmap& b, const TEditContext& c) { return ApplyKernel(b, k, c); };
  }
  if (name == "levels") {
    a.Expect(2, 5);
    // Output black and white must come together, so exactly four arguments are rejected.
    if (a.Count() == 4) Fail(a.step, "output levels come as a pair");
    TLevels lv;
    lv.inBlack = a.Int(0, 0, 0, 255);
    // The lower bound of input white is input black, so the input range is never reversed.
    lv.inWhite = a.Int(1, 255, lv.inBlack, 255);
    lv.gamma = a.Number(2, 1, 0.01, 100);
    lv.outBlack = a.Int(3, 0, 0, 255);
    lv.outWhite = a.Int(4, 255, 0, 255);
    return [lv](TPxBitmap& b, const TEditContext& c) { return Levels(b, lv, c); };
  }
  if (name == "gamma") {
    a.Expect(1, 1);
    const double g = a.Number(0, 1, 0.01, 100);
    return [g](TPxBitmap& b, const TEditContext& c) { return Gamma(b, g, c); };
  }
  if (name == "sharpen") {
    a.Expect(1, 3);
    const double amount = a.Number(0, 100, 0, 1000), radius = a.Number(1, 1, 0.1, 100);
    const int threshold = a.Int(2, 0, 0, 255);
    return [=](TPxBitmap& b, const TEditContext& c) { return UnsharpMask(b, amount, radius, threshold, c); };
  }
  if (name == "gaussblur") {
    a.Expect(1, 1);
    const double r = a.Number(0, 1, 0.1, 100);
    return [r](TPxBitmap& b, const TEditContext& c) { return GaussianBlur(b, r, c); };
  }
  if (name == "erode") return Morph(TMorphology::Erode, a);
  if (name == "dilate") return Morph(TMorphology::Dilate, a);
  if (name == "open") return Morph(TMorphology::Open, a);
  if (name == "close") return Morph(TMorphology::Close, a);
  if (name == "bumpmap") {
    a.Expect(0, 3);
    const double az = a.Number(0, 135, -360, 360), el = a.Number(1, 45, 1, 90), depth = a.Number(2, 3, 0, 100);
    return [=](TPxBitmap& b, const TEditContext& c) { return BumpMap(b, az, el, depth, c); };
  }
  if (name == "lens") {
    a.Expect(1, 2);
    std::string_view r = a.v[0];
    if (!r.empty() && r.back() == '%') r.remove_suffix(1);
    // The radius is a share of half the smaller side, worked out when the step runs. 50% on a
    // 400x300 image gives 75 pixels, centred in the image.
    const double share = TArgs{a.step, {r}}.Number(0, 50, 1, 100) / 100, refraction = a.Number(1, 1.5, 1, 10);
    return [=](TPxBitmap& b, const TEditContext& c) {
      return Lens(b, b.Width() / 2.0, b.Height() / 2.0, share * std::min(b.Width(), b.Height()) / 2.0, refraction, c);
    };
  }
  if (name == "wave") {
    a.Expect(2, 4);
    const double amp = a.Number(0, 0, -10000, 10000), len = a.Number(1, 1, 1, 1e6), phase = a.Number(2, 0, -360, 360);
    // The direction defaults to h; hv distorts both ways.
    const std::string_view dir = a.Count() > 3 ? a.v[3] : "h";
    if (dir != "h" && dir != "v" && dir != "hv") Fail(a.step, "direction is h, v or hv");
    const bool hz = dir != "v", vt = dir != "h";
    return [=](TPxBitmap& b, const TEditContext& c) { return Wave(b, amp, len, phase, hz, vt, c); };
  }
  if (name == "fft-lowpass") return FrequencyStep(TFrequencyFilterKind::LowPass, a);
  if (name == "fft-highpass") return FrequencyStep(TFrequencyFilterKind::HighPass, a);
  if (name == "fft-bandpass") return FrequencyStep(TFrequencyFilterKind::BandPass, a);
  if (name == "fft-bandstop") return FrequencyStep(TFrequencyFilterKind::BandStop, a);
  if (name == "spectrum") {
    a.Expect(0, 0);
    return [](TPxBitmap& b, const TEditContext& c) {
      TPxBitmap s;
      const TEditStatus st = FourierSpectrum(b, s, c);
      // The image is replaced by the spectrum only when it was produced; it is pw x ph, so its
      // size may grow.
      if (st == TEditStatus::Done) b = std::move(s);
      return st;
    };
  }
  if (name == "resize") {
    a.Expect(1, 2);
    int w = 0, h = 0;
    SizeArg(a, 0, w, h, false);
    const TResampleFilter f = FilterNamed(a, 1);
    return [=](TPxBitmap& b, const TEditContext& c) {
      // A missing side is worked out from the image's current size when the step runs, so it
      // follows earlier steps. "301x" on 400x300 gives 301x226.
      const int tw = w ? w : std::max(1, ProportionalSide(h, b.Height(), b.Width()));
      const int th = h ? h : std::max(1, ProportionalSide(w, b.Width(), b.Height()));
      return Resample(b, tw, th, f, c);
    };
  }
  if (name == "fit") {
    a.Expect(1, 2);
    int w = 0, h = 0;
    SizeArg(a, 0, w, h, true);
    const TResampleFilter f = FilterNamed(a, 1);
    return [=](TPxBitmap& b, const TEditContext& c) {
      int tw, th;
      // A missing bound becomes 2^30 and so does not limit. When the fitted size equals the
      // current one, no resampling is done.
      FitSize(b.Width(), b.Height(), w ? w : 1 << 30, h ? h : 1 << 30, tw, th);
      if (tw == b.Width() && th == b.Height()) return TEditStatus::Done;
      return Resample(b, tw, th, f, c);
    };
  }
  if (name == "scale") {
    a.Expect(1, 2);
    std::string_view p = a.v[0];
    if (!p.empty() && p.back() == '%') p.remove_suffix(1);
    // An optional % is dropped. The size is rounded and at least 1: 50% of 301 is 150.5, which
    // rounds to 151.
    const double pct = TArgs{a.step, {p}}.Number(0, 100, 0.01, 10000);
    const TResampleFilter f = FilterNamed(a, 1);
    return [=](TPxBitmap& b, const TEditContext& c) {
      return Resample(b, std::max(1, static_cast<int>(std::lround(b.Width() * pct / 100))),
                      std::max(1, static_cast<int>(std::lround(b.Height() * pct / 100))), f, c);
    };
  }
  if (name == "rotate") {
    a.Expect(1, 2);
    const double deg = a.Number(0, 0, -36000, 36000);
    const TRGB bg = ColourArg(a, 1);
    // Non-exact angles are always antialiased here. The background defaults to the default TRGB.
    return [=](TPxBitmap& b, const TEditContext& c) { return Rotate(b, deg, bg, true, c); };
  }
  if (name == "crop") {
    a.Expect(4, 4);
    const TEditRect r{a.Int(0, 0, 0, 1 << 30), a.Int(1, 0, 0, 1 << 30), a.Int(2, 0, 1, 1 << 30), a.Int(3, 0, 1, 1 << 30)};
    return [r](TPxBitmap& b, const TEditContext&) {
      // Unlike Crop, which quietly ignores a rectangle outside the image, a crop whose origin is
      // off this image is reported as not fitting it.
      if (r.x >= b.Width() || r.y >= b.Height()) return TEditStatus::BadArgument;
      return Crop(b, r);
    };
  }
  Fail(a.step, "unknown operation (pictoralynx-cli ops lists them)");
}

}  // namespace

std::span<const TOperationInfo> OperationCatalogue() { return kCatalogue; }

// Only spaces are trimmed around each step. An empty step, such as one left by a trailing comma,
// throws for the whole list. The trimmed text is copied into the step so messages outlive text.
std::vector<TOperationStep> ParseOperations(std::string_view text) {
  std::vector<TOperationStep> steps;
  for (std::string_view step : Split(text, ',')) {
    while (!step.empty() && step.front() == ' ') step.remove_prefix(1);
    while (!step.empty() && step.back() == ' ') step.remove_suffix(1);
    if (step.empty()) throw std::invalid_argument("empty operation in \"" + std::string(text) + "\"");
    std::vector<std::string_view> parts = Split(step, ':');
    const std::string name = LowerAscii(std::string(parts.front()));
    parts.erase(parts.begin());
    steps.push_back({std::string(step), ParseStep(name, TArgs{step, std::move(parts)})});
  }
  return steps;
}

// Steps change image in place, so after a failure the earlier steps stay applied. An empty result
// means every step returned Done.
std::string ApplyOperations(const std::vector<TOperationStep>& steps, TPxBitmap& image, const TEditContext& ctx) {
  for (const auto& s : steps) {
    switch (s.run(image, ctx)) {
      case TEditStatus::Done: break;
      case TEditStatus::Cancelled: return "cancelled";
      case TEditStatus::NoMemory: return s.text + ": not enough memory";
      case TEditStatus::BadArgument: return s.text + ": does not fit this image";
    }
  }
  return "";
}

}  // namespace px::editing
