#include "platform/colour/display_colour.h"

#include <atomic>
#include <future>
#include <mutex>
#include <new>

#include "codecs/colour/bitmap_colour.h"
#include "codecs/io/pixel_convert.h"
#include "platform/colour/monitor_profile.h"

namespace px::platform {

namespace {

using colour::TColourProfile;

struct TState {
  std::mutex mutex;
  bool managed = true;
  uint64_t generation = 1;
  TColourProfile override;
  std::shared_future<TColourProfile> lookup;
};

TState& State() {
  static TState* state = new TState;  // outlives the decoding threads at exit
  return *state;
}

}  // namespace

void SetDisplayColourManaged(bool on) {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.managed == on) return;
  s.managed = on;
  ++s.generation;
}

bool DisplayColourManaged() {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  return s.managed;
}

uint64_t DisplayColourGeneration() {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  return s.generation;
}

void StartMonitorProfileLookup(const std::string& outputName) {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.lookup.valid()) return;
  TMonitorQuery query;
  query.outputName = outputName;
  s.lookup = std::async(std::launch::async, [query] { return FindMonitorProfile(query).profile; }).share();
}

colour::TColourProfile DisplayMonitorProfile() {
  TState& s = State();
  std::shared_future<TColourProfile> lookup;
  {
    std::lock_guard lock(s.mutex);
    if (s.override.IsValid()) return s.override;
    lookup = s.lookup;
  }
  if (!lookup.valid()) {
    StartMonitorProfileLookup();
    std::lock_guard lock(s.mutex);
    lookup = s.lookup;
  }
  TColourProfile profile = lookup.get();
  return profile.IsValid() ? profile : TColourProfile::Srgb();
}

void SetMonitorProfileOverride(const colour::TColourProfile& profile) {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.override.IsValid() == profile.IsValid() && (!profile.IsValid() || s.override.Key() == profile.Key())) return;
  s.override = profile;
  ++s.generation;
}

bool NeedsOwnPixelFormat(const TPxBitmap& bitmap, const TPxICC& icc) {
  return DisplayColourManaged() && icc.ColorSpace() == "CMYK" && bitmap.PixelFormat() != pxCMYK &&
         TColourProfile::FromIcc(icc.data).Space() == colour::TColourSpace::Cmyk;
}

bool ToDisplayColours(TPxBitmap& bitmap, const TPxICC& icc) {
  if (bitmap.IsEmpty() || !DisplayColourManaged()) return false;
  const TColourProfile monitor = DisplayMonitorProfile();
  if (icc.IsValid()) {
    const TColourProfile source = colour::EmbeddedProfile(icc, bitmap.PixelFormat());
    if (source.IsValid() && colour::ConvertBitmap(bitmap, source, monitor)) return true;
  }
  // Untagged, or a profile the engine cannot use: the pixels are taken as sRGB.
  const TPxPixelFormat f = bitmap.PixelFormat();
  if (f != px24RGB && f != pxRGB48 && f != px8p && !ConvertPixelFormatInPlace(bitmap, px24RGB)) throw std::bad_alloc();
  return colour::ConvertBitmap(bitmap, TColourProfile::Srgb(), monitor);
}

}  // namespace px::platform
