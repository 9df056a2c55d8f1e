/*
 * Works out which colour space a pixel format's samples are in, checks an embedded ICC profile
 * against it, and moves a bitmap between profiles using transforms from FindTransform.
 * ConvertBitmap picks the engine layout for the format, switches grey and CMYK to Bgr8 when the
 * target is RGB, and then either converts in place or converts into a new px24RGB bitmap that
 * takes over the alpha plane. Palette images have only their palette entries converted.
 * ConvertToSrgb builds on these for output: it drops profiles that do not describe the pixels and
 * leaves profiles that act as sRGB alone. After a conversion it rewrites the parameter set's
 * profile and, for CMYK, its sample and format fields.
 */
#include "codecs/colour/bitmap_colour.h"

#include <memory>
#include <new>

#include "codecs/colour/colour_transform.h"

namespace px::colour {

// px8p counts as RGB because its palette entries are colours, and px1g counts as grey.
TColourSpace SpaceOfPixels(TPxPixelFormat format) {
  switch (format) {
    case px8p: case px24RGB: case pxRGB48: return TColourSpace::Rgb;
    case px1g: case px8g: case px16g: return TColourSpace::Gray;
    case pxCMYK: return TColourSpace::Cmyk;
    case pxNone: return TColourSpace::None;
    default: return TColourSpace::Other;
  }
}

// Empty when the ICC data is invalid, cannot be parsed, or is in a different space from the
// pixels, for example a CMYK profile left on RGB pixels.
TColourProfile EmbeddedProfile(const TPxICC& icc, TPxPixelFormat format) {
  if (!icc.IsValid()) return {};
  TColourProfile p = TColourProfile::FromIcc(icc.data);
  if (p.Space() != SpaceOfPixels(format)) return {};
  return p;
}

namespace {

// The layout of a format's pixels, or false when profiles do not apply to it.
bool LayoutOf(TPxPixelFormat format, TPixelLayout& layout) {
  switch (format) {
    case px24RGB: layout = TPixelLayout::Bgr8; return true;
    case pxRGB48: layout = TPixelLayout::Rgb16; return true;
    case px8g: layout = TPixelLayout::Gray8; return true;
    case px16g: layout = TPixelLayout::Gray16; return true;
    case pxCMYK: layout = TPixelLayout::Cmyk8Inverted; return true;
    default: return false;
  }
}

// The palette is converted in place as one row of Bgr8 pixels. An identity transform leaves it as
// it is and still counts as success.
bool ConvertPalette(TPxBitmap& bitmap, const TColourProfile& source, const TColourProfile& target) {
  auto t = FindTransform(source, TPixelLayout::Bgr8, target, TPixelLayout::Bgr8);
  if (!t) return false;
  if (t->IsIdentity()) return true;
  // TRGB is blue, green, red: the palette is one row of Bgr8 pixels.
  static_assert(sizeof(TRGB) == 3);
  auto* entries = reinterpret_cast<uint8_t*>(bitmap.Palette().data());
  t->ApplyRow(entries, entries, static_cast<int>(bitmap.Palette().size()));
  return true;
}

}  // namespace

bool ConvertBitmap(TPxBitmap& bitmap, const TColourProfile& source, const TColourProfile& target) {
  if (bitmap.IsEmpty()) return false;
  // A palette image needs an RGB target. Only its entries change; the index pixels stay as they
  // are.
  if (bitmap.PixelFormat() == px8p) return target.Space() == TColourSpace::Rgb && ConvertPalette(bitmap, source, target);
  TPixelLayout in{};
  if (!LayoutOf(bitmap.PixelFormat(), in)) return false;
  TPixelLayout out = in;
  // A grey or CMYK source with an RGB target needs a Bgr8 output, so out differs from in and a new
  // bitmap is needed. Any other pair keeps its layout.
  if (target.Space() == TColourSpace::Rgb && SpaceOf(in) != TColourSpace::Rgb) out = TPixelLayout::Bgr8;
  auto t = FindTransform(source, in, target, out);
  if (!t) return false;
  if (t->IsIdentity()) return true;
  const int w = bitmap.Width(), h = bitmap.Height();
  // In place only when the layouts match, so each row keeps its byte length and the bitmap's own
  // row length serves as both strides.
  if (in == out) {
    t->ApplyInPlace(bitmap.Scanline(0), static_cast<ptrdiff_t>(bitmap.RowLen()), w, h);
    return true;
  }
  TPxBitmap converted;
  // Running out of memory throws instead of returning false, because false means the pair cannot
  // be joined and the bitmap is untouched.
  if (!converted.Allocate(w, h, px24RGB)) throw std::bad_alloc();
  t->Apply(bitmap.Scanline(0), static_cast<ptrdiff_t>(bitmap.RowLen()), converted.Scanline(0),
           static_cast<ptrdiff_t>(converted.RowLen()), w, h);
  // The alpha plane is moved into the new bitmap before it replaces the old one.
  if (bitmap.HasAlpha()) converted.SetAlpha(std::make_unique<TPxBitmap>(std::move(*bitmap.Alpha())));
  bitmap = std::move(converted);
  return true;
}

TSrgbOutcome ConvertToSrgb(TPxBitmap& bitmap, TIOParamsVals& params, std::string* why) {
  // px1g has no layout and is skipped. A bitmap with no profile counts as sRGB already.
  if (!params.InputICC.IsValid() || bitmap.IsEmpty() || bitmap.PixelFormat() == px1g) return TSrgbOutcome::Unchanged;
  const TColourProfile source = EmbeddedProfile(params.InputICC, bitmap.PixelFormat());
  if (!source.IsValid()) {
    // Damaged, or not about these pixels (a reader converted the file's colours): the
    // image shows as untagged everywhere, so it leaves as untagged sRGB.
    params.InputICC.Clear();
    return TSrgbOutcome::Unchanged;
  }
  const bool gray = source.Space() == TColourSpace::Gray;
  const TColourProfile& target = gray ? TColourProfile::SrgbGray() : TColourProfile::Srgb();
  const TPxPixelFormat before = bitmap.PixelFormat();
  // A profile that is sRGB in all but name changes nothing and stays as it is.
  TPixelLayout layout = TPixelLayout::Bgr8;
  // Palettes use the default Bgr8 layout for this check. Formats without a layout skip it, and
  // ConvertBitmap then reports failure.
  if (before == px8p || LayoutOf(before, layout)) {
    // Matches ConvertBitmap's choice of output: grey and RGB keep their layout, while CMYK goes to
    // Bgr8.
    const TPixelLayout out = gray || SpaceOf(layout) == TColourSpace::Rgb ? layout : TPixelLayout::Bgr8;
    if (auto t = FindTransform(source, layout, target, out); t && t->IsIdentity()) return TSrgbOutcome::Unchanged;
  }
  if (!ConvertBitmap(bitmap, source, target)) {
    if (why) *why = "its colour profile cannot be converted to sRGB";
    return TSrgbOutcome::Failed;
  }
  // The parameter set now carries the sRGB or sRGB grey profile bytes that the pixels were
  // converted into.
  params.InputICC.data = target.Bytes();
  params.InputICC.applied = false;
  // The pixels are now px24RGB, so the sample count, the bit depth and the JPEG and TIFF colour
  // fields that named CMYK are set to their RGB values.
  if (before == pxCMYK) {
    params.SamplesPerPixel = 3;
    params.BitsPerSample = 8;
    if (params.JPEG_ColorSpace == 3 || params.JPEG_ColorSpace == 4) params.JPEG_ColorSpace = 2;
    if (params.TIFF_PhotometIntepret == 5) params.TIFF_PhotometIntepret = 2;
  }
  return TSrgbOutcome::Converted;
}

}  // namespace px::colour
