#pragma once
// Colour and filter operations on a whole image or its selection. Every one works on
// px24RGB pixels: an image in another format is converted to px24RGB first (alpha kept,
// never changed). Rows run in parallel on all cores.

#include <array>
#include <vector>

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"

namespace px::editing {

// ---- Immediate effects ----

TEditStatus Negative(TPxBitmap& image, const TEditContext& ctx = {});
// Grey by luma (0.299, 0.587, 0.114); stays a 24-bit image with equal channels.
TEditStatus ConvertToGray(TPxBitmap& image, const TEditContext& ctx = {});
// One lookup table for all three channels, from the histogram of the selected samples.
TEditStatus AutoEqualize(TPxBitmap& image, const TEditContext& ctx = {});

enum class TFixedFilter { Blur, Edges, Emboss, HighPass1, HighPass2, HighPass3, LowPass1, LowPass2 };

// A square convolution kernel of odd size applied per channel: the weighted sum of the
// neighbourhood (outside the image the nearest edge pixel), its absolute value divided
// by the divisor (integer division; 0, or less, counts as 1), plus the bias, limited to 0..255.
struct TConvolutionKernel {
  int size = 3;                 // 3, 5 or 7
  std::vector<int> weights;     // size * size, rows top to bottom
  int divisor = 1;
  int bias = 0;
};
TConvolutionKernel FixedKernel(TFixedFilter filter);
TEditStatus ApplyFilter(TPxBitmap& image, TFixedFilter filter, const TEditContext& ctx = {});
TEditStatus ApplyKernel(TPxBitmap& image, const TConvolutionKernel& kernel, const TEditContext& ctx = {});

// Each pixel becomes the colour of `hue` (degrees) and `saturation` (percent) at its own
// lightness: luminance (21 R + 71 G + 8 B) / 100, divided by 256, times `luminosity`.
TEditStatus Colorize(TPxBitmap& image, double hue, double saturation, double luminosity, const TEditContext& ctx = {});
TEditStatus Sepia(TPxBitmap& image, const TEditContext& ctx = {});  // hue 40, saturation 50, luminosity 1.1

// Pixels whose red clearly dominates lose it to the mean of green and blue.
TEditStatus RemoveRedEyes(TPxBitmap& image, const TEditContext& ctx = {});

// ---- The adjustment pages ----

// Both in -100..100 (0 no change). Contrast scales around mid-grey, brightness shifts by
// up to a full level range.
TEditStatus ContrastBrightness(TPxBitmap& image, int contrast, int brightness, const TEditContext& ctx = {});
// Hue shift in degrees (-180..180), saturation and value changes in percent (-100..100).
TEditStatus AdjustHsv(TPxBitmap& image, int hue, int saturation, int value, const TEditContext& ctx = {});
// Hue shift in degrees, saturation and lightness in percent (-100..100): lightness moves
// towards white or black by that share of the distance.
TEditStatus AdjustHsl(TPxBitmap& image, int hue, int saturation, int lightness, const TEditContext& ctx = {});
// Added to each channel, -255..255.
TEditStatus AdjustRgb(TPxBitmap& image, int red, int green, int blue, const TEditContext& ctx = {});

struct TLevels {
  int inBlack = 0, inWhite = 255;   // input range mapped to the output range
  double gamma = 1.0;               // midtones: above 1 brighter
  int outBlack = 0, outWhite = 255;
};
TEditStatus Levels(TPxBitmap& image, const TLevels& levels, const TEditContext& ctx = {});
// out = 255 * (in / 255) ^ (1 / gamma); gamma > 1 brightens.
TEditStatus Gamma(TPxBitmap& image, double gamma, const TEditContext& ctx = {});

// Unsharp mask: out = in + amount% * (in - gaussian(in, radius)) where the difference is
// at least `threshold`.
TEditStatus UnsharpMask(TPxBitmap& image, double amount, double radius = 1.0, int threshold = 0,
                        const TEditContext& ctx = {});
// A gaussian blur of standard deviation `radius` (also what the unsharp mask subtracts).
TEditStatus GaussianBlur(TPxBitmap& image, double radius, const TEditContext& ctx = {});

enum class TMorphology { Erode, Dilate, Open, Close };
// Minimum (erode) or maximum (dilate) per channel over the (2 radius + 1) square around
// each pixel, edges repeated; open = erode then dilate, close = dilate then erode.
TEditStatus Morphology(TPxBitmap& image, TMorphology op, int radius, const TEditContext& ctx = {});

// ---- Distortions ----

// Lights the image as a relief of its own luminance: light from `azimuth` degrees
// (0 from the right, counter-clockwise) at `elevation` degrees above the surface, relief
// height scaled by `depth`. Flat areas keep their colour.
TEditStatus BumpMap(TPxBitmap& image, double azimuth, double elevation, double depth, const TEditContext& ctx = {});
// A spherical lens of `radius` pixels centred at (cx, cy) with this refraction (1 no
// change, larger magnifies); pixels outside the circle keep their place.
TEditStatus Lens(TPxBitmap& image, double cx, double cy, double radius, double refraction,
                 const TEditContext& ctx = {});
// Moves rows sideways (and, with `vertical`, columns up and down) by
// amplitude * sin(2 pi * position / wavelength + phase degrees); edges repeated.
TEditStatus Wave(TPxBitmap& image, double amplitude, double wavelength, double phase, bool horizontal, bool vertical,
                 const TEditContext& ctx = {});

}  // namespace px::editing
