#pragma once
// ICC profiles made for tests with Little CMS (link PkgConfig::LCMS2).

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace px::test {

inline std::vector<uint8_t> SaveProfile(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<uint8_t> bytes(n);
  cmsSaveProfileToMem(h, bytes.data(), &n);
  cmsCloseProfile(h);
  return bytes;
}

// Primaries as x, y of red, green and blue.
inline constexpr double kAdobePrimaries[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
inline constexpr double kWidePrimaries[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
inline constexpr double kSrgbPrimaries[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// An RGB profile of the given primaries, D65 white and a tone curve (a pure power, or the
// sRGB curve when `gamma` is 0); `tabulated` stores the curve as 1024 samples, as many
// older profiles do.
inline std::vector<uint8_t> RgbProfile(const double (&xy)[6], double gamma, bool tabulated = false) {
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1}, {xy[2], xy[3], 1}, {xy[4], xy[5], 1}};
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : cmsBuildParametricToneCurve(nullptr, 4, srgb);
  if (tabulated) {
    std::vector<cmsUInt16Number> table(1024);
    for (size_t i = 0; i < table.size(); ++i)
      table[i] = cmsEvalToneCurve16(curve, static_cast<cmsUInt16Number>(i * 65535 / 1023));
    cmsFreeToneCurve(curve);
    curve = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
  }
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return SaveProfile(h);
}

inline std::vector<uint8_t> GrayProfile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return SaveProfile(h);
}

// A small table-based CMYK profile: a naive ink model sampled on a 5-point grid.
inline std::vector<uint8_t> CmykProfile() {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      clut,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* t) -> cmsInt32Number {
        const double k = 1 - in[3] / 65535.0;
        const double rgb[3] = {(1 - in[0] / 65535.0) * k, (1 - in[1] / 65535.0) * k, (1 - in[2] / 65535.0) * k};
        cmsCIELab l;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(t), rgb, &l, 1);
        cmsFloat2LabEncoded(out, &l);
        return 1;
      },
      toLab, 0);
  // The v4 table type wants curves on both sides of the grid.
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 4, 3);
  cmsPipelineInsertStage(a2b, cmsAT_BEGIN, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(a2b, cmsAT_END, clut);
  cmsPipelineInsertStage(a2b, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(h, cmsSigAToB0Tag, a2b);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsPipelineFree(a2b);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return SaveProfile(h);
}

// What the engine itself gives for `count` pixels, perceptual intent.
inline std::vector<uint8_t> EngineTransform(const std::vector<uint8_t>& from, cmsUInt32Number inFormat,
                                            const std::vector<uint8_t>& to, cmsUInt32Number outFormat,
                                            const std::vector<uint8_t>& pixels, int count, int outBytes) {
  cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), static_cast<cmsUInt32Number>(from.size()));
  cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), static_cast<cmsUInt32Number>(to.size()));
  cmsHTRANSFORM t = cmsCreateTransform(a, inFormat, b, outFormat, INTENT_PERCEPTUAL, 0);
  std::vector<uint8_t> out(static_cast<size_t>(count) * outBytes);
  cmsDoTransform(t, pixels.data(), out.data(), static_cast<cmsUInt32Number>(count));
  cmsDeleteTransform(t);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  return out;
}

// The largest difference of two byte runs; 1000 when their lengths differ.
inline int MaxByteDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace px::test
