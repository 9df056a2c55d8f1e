/*
 * Converts 8-bit RGB pixels between two profiles that are each three tone curves and a colorant
 * matrix, using tables sampled from both profiles. MakeMatrixShaperTransform reads both profiles
 * under the profile lock. Build then folds the source matrix and the inverted target matrix into
 * one fixed-point 3x3 matrix, and samples the source curves and the reversed target curves into
 * lookup tables. ApplyRow sends straight layouts through MatrixRow, which works in blocks of up to
 * kBlock pixels. Premultiplied layouts go pixel by pixel through PremultipliedRow, which
 * unpremultiplies, converts and premultiplies again.
 */
#include "codecs/colour/matrix_shaper.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace px::colour::detail {

namespace {

// Linear light in 1.14 fixed point, as the engine's own 8-bit matrix path keeps it.
constexpr int kOne = 1 << 14;

// Colorants and tone curves read from one profile. The curve pointers come from cmsReadTag and are
// only evaluated or reversed here, never freed.
struct TMatrixShaper {
  // Column c holds the XYZ of colorant c, so this matrix times linear (r, g, b) gives XYZ.
  std::array<double, 9> matrix{};              // RGB (linear) to XYZ, row-major
  std::array<const cmsToneCurve*, 3> curves{};  // red, green, blue
};

// True when any AToB, BToA, DToB or BToD tag is present, whatever its intent number.
bool HasTables(cmsHPROFILE h) {
  for (cmsTagSignature t : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag,
                            cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigBToD0Tag,
                            cmsSigBToD1Tag, cmsSigBToD2Tag})
    if (cmsIsTag(h, t)) return true;
  return false;
}

bool Read(cmsHPROFILE h, TMatrixShaper& ms) {
  // Only RGB matrix-shaper profiles qualify. If any colorant or curve tag is missing, Read returns
  // false with ms partly filled, and the caller drops it.
  if (cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h) || HasTables(h)) return false;
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, colorants[c]));
    ms.curves[c] = static_cast<const cmsToneCurve*>(cmsReadTag(h, trcs[c]));
    if (!xyz || !ms.curves[c]) return false;
    // Colorant c goes down column c at index row*3+c. For example, green's Y lands at index 4 and
    // blue's Z at index 8.
    ms.matrix[0 * 3 + c] = xyz->X;
    ms.matrix[1 * 3 + c] = xyz->Y;
    ms.matrix[2 * 3 + c] = xyz->Z;
  }
  return true;
}

// Adjugate divided by the determinant. A determinant smaller than 1e-12 in magnitude counts as
// singular, and Build then fails.
bool Invert(const std::array<double, 9>& m, std::array<double, 9>& inv) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (std::fabs(det) < 1e-12) return false;
  inv = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
         (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
  return true;
}

// Rounds v*255/a to the nearest level and caps it at 255, because a premultiplied level above its
// alpha would overshoot. Here a must not be 0, and PremultipliedRow checks that first. Example: v
// 64, a 128 gives (16320+64)/128 = 128.
uint8_t Unpremultiply(uint8_t v, uint8_t a) { return static_cast<uint8_t>(std::min(255, (v * 255 + a / 2) / a)); }
// Rounds v*a/255 to the nearest level. Example: v 128, a 128 gives (16384+127)/255 = 64.
uint8_t Premultiply(uint8_t v, uint8_t a) { return static_cast<uint8_t>((v * a + 127) / 255); }

// m maps linear source RGB straight to linear target RGB, so the XYZ step costs nothing per pixel.
// encode has kOne+1 entries so that every clamped value from 0 to kOne is a valid index.
struct TTables {
  std::array<int32_t, 9> m{};                           // linear source to linear target, 1.14
  std::array<std::array<int32_t, 256>, 3> linear{};     // red, green, blue: level to linear light
  std::array<std::array<uint8_t, kOne + 1>, 3> encode{};  // red, green, blue: linear light to level
};

// Up to kBlock pixels in three passes: the table reads, the 3x3 products and the table
// writes. Kept apart so that the middle pass runs eight pixels at a time in vector
// registers; a pixel at a time, the nine multiplications were most of the cost.
constexpr int kBlock = 16;

// Bytes are in B, G, R order, so in[0] goes through the blue curve and out[0] comes from the blue
// table. Layouts without alpha supply 255, which is written only when OutStep is 4. n must not
// exceed kBlock.
template <int InStep, int OutStep>
[[gnu::always_inline]] inline void MatrixBlock(const TTables& t, const uint8_t* in, uint8_t* out, int n) {
  alignas(32) int32_t lr[kBlock], lg[kBlock], lb[kBlock], vr[kBlock], vg[kBlock], vb[kBlock];
  alignas(32) uint8_t alpha[kBlock];
  for (int i = 0; i < n; ++i) {
    lb[i] = t.linear[2][in[InStep * i]];
    lg[i] = t.linear[1][in[InStep * i + 1]];
    lr[i] = t.linear[0][in[InStep * i + 2]];
    alpha[i] = InStep == 4 ? in[InStep * i + 3] : 255;
  }
  const int32_t* m = t.m.data();
  for (int i = 0; i < n; ++i) {
    // A 1.14 weight times a 1.14 level is 2.28. Adding half and shifting by 14 rounds the result
    // back to 1.14. The clamp keeps out-of-gamut results inside the encode tables. Example: m[0]
    // 16384 (1.0) times lr 8192 gives (134217728+8192)>>14 = 8192.
    vr[i] = std::clamp((m[0] * lr[i] + m[1] * lg[i] + m[2] * lb[i] + kOne / 2) >> 14, 0, kOne);
    vg[i] = std::clamp((m[3] * lr[i] + m[4] * lg[i] + m[5] * lb[i] + kOne / 2) >> 14, 0, kOne);
    vb[i] = std::clamp((m[6] * lr[i] + m[7] * lg[i] + m[8] * lb[i] + kOne / 2) >> 14, 0, kOne);
  }
  // Every input of the block is read before the first write, so a row converts in place.
  for (int i = 0; i < n; ++i) {
    out[OutStep * i] = t.encode[2][vb[i]];
    out[OutStep * i + 1] = t.encode[1][vg[i]];
    out[OutStep * i + 2] = t.encode[0][vr[i]];
    if (OutStep == 4) out[OutStep * i + 3] = alpha[i];
  }
}

template <int InStep, int OutStep>
[[gnu::always_inline]] inline void MatrixRowOf(const TTables& t, const uint8_t* in, uint8_t* out, int width) {
  int x = 0;
  // Whole blocks first, then one short block for the rest. Example: width 37 gives two blocks of
  // 16 and one of 5.
  for (; x + kBlock <= width; x += kBlock) MatrixBlock<InStep, OutStep>(t, in + InStep * x, out + OutStep * x, kBlock);
  if (x < width) MatrixBlock<InStep, OutStep>(t, in + InStep * x, out + OutStep * x, width - x);
}

// Built for the machine's vector width, chosen once when the program loads.
__attribute__((target_clones("avx2", "default"))) void MatrixRow(const TTables& t, const uint8_t* in, int inStep,
                                                                 uint8_t* out, int outStep, int width) {
  // Steps are 3 or 4 here. Each of the four cases selects its own instantiation, so the strides
  // are constants in the inner loops.
  if (inStep == 3 && outStep == 3) return MatrixRowOf<3, 3>(t, in, out, width);
  if (inStep == 3) return MatrixRowOf<3, 4>(t, in, out, width);
  if (outStep == 3) return MatrixRowOf<4, 3>(t, in, out, width);
  MatrixRowOf<4, 4>(t, in, out, width);
}

class TMatrixShaperTransform final : public TColourTransform {
 public:
  TMatrixShaperTransform(TPixelLayout in, TPixelLayout out) : TColourTransform(in, out) {}

  // m becomes the inverse of to's matrix times from's matrix: linear source to XYZ to linear
  // target, each entry scaled by kOne and rounded. Two identical profiles give 16384 on the
  // diagonal and about 0 elsewhere.
  bool Build(const TMatrixShaper& from, const TMatrixShaper& to) {
    std::array<double, 9> toInverse{};
    if (!Invert(to.matrix, toInverse)) return false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += toInverse[r * 3 + k] * from.matrix[k * 3 + c];
        t_.m[r * 3 + c] = static_cast<int32_t>(std::lround(sum * kOne));
      }
    for (int c = 0; c < 3; ++c) {
      for (int v = 0; v < 256; ++v)
        t_.linear[c][v] = static_cast<int32_t>(std::lround(cmsEvalToneCurveFloat(from.curves[c], v / 255.0f) * kOne));
      // The engine reverses the target curve, which is then sampled at every linear value from 0
      // to kOne and freed. A curve that cannot be reversed fails the whole build.
      cmsToneCurve* inverse = cmsReverseToneCurve(to.curves[c]);
      if (!inverse) return false;
      for (int i = 0; i <= kOne; ++i) {
        const float e = cmsEvalToneCurveFloat(inverse, static_cast<float>(i) / kOne);
        // Clamping before scaling keeps a reversed curve that strays outside 0..1 from wrapping
        // the byte.
        t_.encode[c][i] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0f, 1.0f) * 255.0f));
      }
      cmsFreeToneCurve(inverse);
    }
    return true;
  }

  void ApplyRow(const uint8_t* in, uint8_t* out, int width) const override {
    // If either side is premultiplied, every pixel takes the per-pixel path. Only straight layouts
    // reach the blocked MatrixRow.
    if (in_ == TPixelLayout::Bgra8Premultiplied || out_ == TPixelLayout::Bgra8Premultiplied)
      return PremultipliedRow(in, out, width);
    MatrixRow(t_, in, BytesPerPixel(in_), out, BytesPerPixel(out_), width);
  }

 private:
  // Each pixel is unpremultiplied into a local copy, converted as a one-pixel block in place, and
  // premultiplied again by its own alpha. Fully transparent pixels become all zero. Opaque pixels
  // skip the second step, since Premultiply(v, 255) returns v.
  void PremultipliedRow(const uint8_t* in, uint8_t* out, int width) const {
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const uint8_t a = in[3];
      if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      uint8_t px[4] = {Unpremultiply(in[0], a), Unpremultiply(in[1], a), Unpremultiply(in[2], a), a};
      MatrixBlock<4, 4>(t_, px, px, 1);
      if (a != 255)
        for (int c = 0; c < 3; ++c) px[c] = Premultiply(px[c], a);
      std::copy_n(px, 4, out);
    }
  }

  // Filled once by Build and only read by the const apply methods afterwards.
  TTables t_;
};

bool IsRgb8(TPixelLayout l) {
  return l == TPixelLayout::Bgr8 || l == TPixelLayout::Bgra8 || l == TPixelLayout::Bgra8Premultiplied;
}

}  // namespace

std::unique_ptr<TColourTransform> MakeMatrixShaperTransform(const TColourProfile& from, TPixelLayout in,
                                                            const TColourProfile& to, TPixelLayout out) {
  // Only the three 8-bit BGR layouts can use this path, and both profiles must be valid.
  if (!IsRgb8(in) || !IsRgb8(out) || !from.IsValid() || !to.IsValid()) return nullptr;
  // Alpha has to come from somewhere: a layout with alpha only feeds one with alpha.
  if (BytesPerPixel(out) == 4 && BytesPerPixel(in) != 4) return nullptr;
  // The lock is held until the function returns, so it covers both reading the tags and building
  // the tables from the engine's curves.
  auto lock = LockProfiles();
  TMatrixShaper a, b;
  if (!Read(static_cast<cmsHPROFILE>(from.Handle()), a) || !Read(static_cast<cmsHPROFILE>(to.Handle()), b))
    return nullptr;
  auto t = std::make_unique<TMatrixShaperTransform>(in, out);
  // A singular target matrix or a curve that cannot be reversed discards the transform, and null
  // is returned.
  if (!t->Build(a, b)) return nullptr;
  return t;
}

}  // namespace px::colour::detail
