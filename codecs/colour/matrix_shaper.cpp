#include "codecs/colour/matrix_shaper.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace px::colour::detail {

namespace {

// Linear light in 1.14 fixed point, as the engine's own 8-bit matrix path keeps it.
constexpr int kOne = 1 << 14;

struct TMatrixShaper {
  std::array<double, 9> matrix{};              // RGB (linear) to XYZ, row-major
  std::array<const cmsToneCurve*, 3> curves{};  // red, green, blue
};

bool HasTables(cmsHPROFILE h) {
  for (cmsTagSignature t : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag,
                            cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigBToD0Tag,
                            cmsSigBToD1Tag, cmsSigBToD2Tag})
    if (cmsIsTag(h, t)) return true;
  return false;
}

bool Read(cmsHPROFILE h, TMatrixShaper& ms) {
  if (cmsGetColorSpace(h) != cmsSigRgbData || !cmsIsMatrixShaper(h) || HasTables(h)) return false;
  const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
  const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, colorants[c]));
    ms.curves[c] = static_cast<const cmsToneCurve*>(cmsReadTag(h, trcs[c]));
    if (!xyz || !ms.curves[c]) return false;
    ms.matrix[0 * 3 + c] = xyz->X;
    ms.matrix[1 * 3 + c] = xyz->Y;
    ms.matrix[2 * 3 + c] = xyz->Z;
  }
  return true;
}

bool Invert(const std::array<double, 9>& m, std::array<double, 9>& inv) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (std::fabs(det) < 1e-12) return false;
  inv = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
         (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
  return true;
}

uint8_t Unpremultiply(uint8_t v, uint8_t a) { return static_cast<uint8_t>(std::min(255, (v * 255 + a / 2) / a)); }
uint8_t Premultiply(uint8_t v, uint8_t a) { return static_cast<uint8_t>((v * a + 127) / 255); }

class TMatrixShaperTransform final : public TColourTransform {
 public:
  TMatrixShaperTransform(TPixelLayout in, TPixelLayout out) : TColourTransform(in, out) {}

  bool Build(const TMatrixShaper& from, const TMatrixShaper& to) {
    std::array<double, 9> toInverse{};
    if (!Invert(to.matrix, toInverse)) return false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += toInverse[r * 3 + k] * from.matrix[k * 3 + c];
        m_[r * 3 + c] = static_cast<int32_t>(std::lround(sum * kOne));
      }
    for (int c = 0; c < 3; ++c) {
      for (int v = 0; v < 256; ++v)
        linear_[c][v] = static_cast<int32_t>(std::lround(cmsEvalToneCurveFloat(from.curves[c], v / 255.0f) * kOne));
      cmsToneCurve* inverse = cmsReverseToneCurve(to.curves[c]);
      if (!inverse) return false;
      for (int i = 0; i <= kOne; ++i) {
        const float e = cmsEvalToneCurveFloat(inverse, static_cast<float>(i) / kOne);
        encode_[c][i] = static_cast<uint8_t>(std::lround(std::clamp(e, 0.0f, 1.0f) * 255.0f));
      }
      cmsFreeToneCurve(inverse);
    }
    return true;
  }

  void ApplyRow(const uint8_t* in, uint8_t* out, int width) const override {
    using L = TPixelLayout;
    if (in_ == L::Bgr8 && out_ == L::Bgr8) return Row<3, 3, false>(in, out, width);
    if (in_ == L::Bgr8) return Row<3, 4, false>(in, out, width);
    if (in_ == L::Bgra8Premultiplied || out_ == L::Bgra8Premultiplied) return Row<4, 4, true>(in, out, width);
    if (out_ == L::Bgr8) return Row<4, 3, false>(in, out, width);
    Row<4, 4, false>(in, out, width);
  }

 private:
  // The layouts as template arguments keep the loop free of per-pixel decisions.
  template <int InStep, int OutStep, bool Premultiplied>
  void Row(const uint8_t* in, uint8_t* out, int width) const {
    for (int x = 0; x < width; ++x, in += InStep, out += OutStep) {
      uint8_t b = in[0], g = in[1], r = in[2];
      const uint8_t a = InStep == 4 ? in[3] : 255;
      if (Premultiplied && a != 255) {
        if (a == 0) {
          out[0] = out[1] = out[2] = out[3] = 0;
          continue;
        }
        b = Unpremultiply(b, a);
        g = Unpremultiply(g, a);
        r = Unpremultiply(r, a);
      }
      const int32_t lr = linear_[0][r], lg = linear_[1][g], lb = linear_[2][b];
      uint8_t o[3];
      for (int c = 0; c < 3; ++c) {
        const int32_t v = (m_[c * 3] * lr + m_[c * 3 + 1] * lg + m_[c * 3 + 2] * lb + kOne / 2) >> 14;
        o[c] = encode_[c][std::clamp(v, 0, kOne)];
      }
      if (Premultiplied && a != 255)
        for (uint8_t& v : o) v = Premultiply(v, a);
      out[0] = o[2];
      out[1] = o[1];
      out[2] = o[0];
      if (OutStep == 4) out[3] = a;
    }
  }

  std::array<int32_t, 9> m_{};
  std::array<std::array<int32_t, 256>, 3> linear_{};
  std::array<std::array<uint8_t, kOne + 1>, 3> encode_{};
};

bool IsRgb8(TPixelLayout l) {
  return l == TPixelLayout::Bgr8 || l == TPixelLayout::Bgra8 || l == TPixelLayout::Bgra8Premultiplied;
}

}  // namespace

std::unique_ptr<TColourTransform> MakeMatrixShaperTransform(const TColourProfile& from, TPixelLayout in,
                                                            const TColourProfile& to, TPixelLayout out) {
  if (!IsRgb8(in) || !IsRgb8(out) || !from.IsValid() || !to.IsValid()) return nullptr;
  // Alpha has to come from somewhere: a layout with alpha only feeds one with alpha.
  if (BytesPerPixel(out) == 4 && BytesPerPixel(in) != 4) return nullptr;
  auto lock = LockProfiles();
  TMatrixShaper a, b;
  if (!Read(static_cast<cmsHPROFILE>(from.Handle()), a) || !Read(static_cast<cmsHPROFILE>(to.Handle()), b))
    return nullptr;
  auto t = std::make_unique<TMatrixShaperTransform>(in, out);
  if (!t->Build(a, b)) return nullptr;
  return t;
}

}  // namespace px::colour::detail
