#pragma once
// The Fourier page: the spectrum of an image, and filtering in the frequency domain.
// Works on px24RGB (other formats converted first). Sizes that the transform handles
// slowly are padded by mirroring to the next fast size and cropped back.

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"

namespace px::editing {

// A grey image of the luminance's log magnitude spectrum, zero frequency in the middle,
// scaled to 0..255. Its size is the padded transform size (at least the image's).
TEditStatus FourierSpectrum(const TPxBitmap& image, TPxBitmap& spectrum, const TEditContext& ctx = {});

enum class TFrequencyFilterKind { LowPass, HighPass, BandPass, BandStop };
struct TFrequencyFilter {
  TFrequencyFilterKind kind = TFrequencyFilterKind::LowPass;
  // Cut-off frequencies as a share of the highest (0..1); the band is [cutoff, cutoff2].
  double cutoff = 0.25, cutoff2 = 0.5;
  // Butterworth order; 0 is the ideal (hard) cut, which rings at edges.
  int order = 2;
};
// Transforms each channel, multiplies by the filter's response and transforms back.
TEditStatus FrequencyFilter(TPxBitmap& image, const TFrequencyFilter& filter, const TEditContext& ctx = {});

}  // namespace px::editing
