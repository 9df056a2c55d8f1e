/*
 * Wraps an ICC profile opened by lcms2 in shared, immutable data: the engine handle, the original
 * bytes (used as the Key) and the colour space. FromIcc is the only place a profile gets its data.
 * The built-in sRGB and sRGB grey profiles are therefore made as engine handles, given a
 * description, serialised, and parsed again through FromIcc. Queries that read the handle's tags
 * hold the single LockProfiles mutex, while Space, Key and Bytes read only fields set when the
 * profile was made.
 */
#include "codecs/colour/colour_profile.h"

#include <lcms2.h>

namespace px::colour {

// Shared by every copy of a profile. The handle is closed when the last copy goes away.
struct TColourProfile::TData {
  cmsHPROFILE handle = nullptr;
  std::string bytes;
  TColourSpace space = TColourSpace::Other;
  ~TData() {
    if (handle) cmsCloseProfile(handle);
  }
};

namespace {

TColourSpace SpaceOf(cmsHPROFILE h) {
  switch (cmsGetColorSpace(h)) {
    case cmsSigRgbData: return TColourSpace::Rgb;
    case cmsSigGrayData: return TColourSpace::Gray;
    case cmsSigCmykData: return TColourSpace::Cmyk;
    default: return TColourSpace::Other;
  }
}

// The engine reports damaged profiles through its log; the caller sees "no profile".
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

// The first call only asks for the size, with a null buffer, and the second call writes the bytes.
// The result is empty on failure, and FromIcc then rejects it as too short.
std::vector<uint8_t> Serialise(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(h, nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> out(size);
  if (!cmsSaveProfileToMem(h, out.data(), &size)) return {};
  out.resize(size);
  return out;
}

void SetDescription(cmsHPROFILE h, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// Closes h after serialising. The returned profile owns its own handle, opened again from the
// bytes.
TColourProfile FromHandle(cmsHPROFILE h, const char* description) {
  SetDescription(h, description);
  const std::vector<uint8_t> bytes = Serialise(h);
  cmsCloseProfile(h);
  return TColourProfile::FromIcc(bytes);
}

}  // namespace

TColourProfile TColourProfile::FromIcc(std::span<const uint8_t> icc) {
  // Installs the silent log handler once, on the first call. The static initialisation guards this
  // against two threads arriving at once.
  static const bool quiet = [] {
    cmsSetLogErrorHandler(&Quiet);
    return true;
  }();
  (void)quiet;
  TColourProfile p;
  // Anything shorter than the 128-byte ICC header plus its 4-byte tag count is rejected before the
  // engine parses it.
  if (icc.size() < 132) return p;
  cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!h) return p;
  auto d = std::make_shared<TData>();
  d->handle = h;
  d->bytes.assign(reinterpret_cast<const char*>(icc.data()), icc.size());
  d->space = SpaceOf(h);
  // A profile that cannot turn colours into the connection space is of no use here.
  if (!cmsIsIntentSupported(h, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT) &&
      !cmsIsIntentSupported(h, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT))
    return p;
  // On the rejection path above, d is destroyed and its destructor closes the handle, so an empty
  // profile is returned.
  p.d_ = std::move(d);
  return p;
}

const TColourProfile& TColourProfile::Srgb() {
  // Built on first use and shared by all callers for the life of the process.
  static const TColourProfile srgb = FromHandle(cmsCreate_sRGBProfile(), "sRGB");
  return srgb;
}

const TColourProfile& TColourProfile::SrgbGray() {
  static const TColourProfile gray = [] {
    // The sRGB curve: linear below 0.04045, else ((x + 0.055) / 1.055) ^ 2.4.
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return FromHandle(h, "sRGB grey");
  }();
  return gray;
}

TColourSpace TColourProfile::Space() const { return d_ ? d_->space : TColourSpace::None; }

// A static empty string stands for no profile, so callers can hold the returned reference.
const std::string& TColourProfile::Key() const {
  static const std::string none;
  return d_ ? d_->bytes : none;
}

std::vector<uint8_t> TColourProfile::Bytes() const {
  if (!d_) return {};
  return {d_->bytes.begin(), d_->bytes.end()};
}

std::string TColourProfile::Description() const {
  if (!d_) return {};
  auto lock = LockProfiles();
  char text[256] = {};
  // The engine writes at most sizeof text bytes into the zeroed buffer, so a long description is
  // cut short.
  cmsGetProfileInfoASCII(d_->handle, cmsInfoDescription, "en", "US", text, sizeof text);
  return text;
}

// Only RGB profiles can count as matrix-shapers.
bool TColourProfile::IsMatrixShaper() const {
  if (!d_ || d_->space != TColourSpace::Rgb) return false;
  auto lock = LockProfiles();
  return cmsIsMatrixShaper(d_->handle);
}

bool TColourProfile::CanBeTarget() const {
  if (!d_) return false;
  auto lock = LockProfiles();
  // Mirrors the input check in FromIcc: either perceptual or relative colorimetric must work when
  // the profile is used as output.
  return cmsIsIntentSupported(d_->handle, INTENT_PERCEPTUAL, LCMS_USED_AS_OUTPUT) ||
         cmsIsIntentSupported(d_->handle, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_OUTPUT);
}

void* TColourProfile::Handle() const { return d_ ? d_->handle : nullptr; }

std::unique_lock<std::mutex> LockProfiles() {
  static std::mutex lock;
  return std::unique_lock<std::mutex>(lock);
}

}  // namespace px::colour
