/*
 * Holds the process-wide display colour state behind one mutex. Profile lookups run on their own
 * threads through std::async, and each is kept as a shared_future so every caller waits on the
 * same result. Callers copy the future under the lock and wait outside it. The generation counter
 * goes up on every real change of the switch or an override. A screen's profile comes from its own
 * override, then the global override, then its lookup, and an invalid lookup result falls back to
 * sRGB.
 */
#include "platform/colour/display_colour.h"

#include <atomic>
#include <future>
#include <map>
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
  // Starts at 1 and only grows; callers compare it with the value their picture was made under.
  uint64_t generation = 1;
  TColourProfile override;
  std::shared_future<TColourProfile> lookup;  // the program's screen
  // Keys look like "DP-1#0" (see KeyOf).
  std::map<std::string, std::shared_future<TColourProfile>> screens;  // by output name and index
  std::map<std::string, TColourProfile> screenOverrides;              // by output name
};

std::string KeyOf(const TScreenId& screen) { return screen.outputName + '#' + std::to_string(screen.index); }

std::shared_future<TColourProfile> Lookup(const TScreenId& screen) {
  TMonitorQuery query;
  query.outputName = screen.outputName;
  query.screenIndex = screen.index;
  // The query is captured by value because the thread can outlive the caller's screen id.
  return std::async(std::launch::async, [query] { return FindMonitorProfile(query).profile; }).share();
}

TState& State() {
  static TState* state = new TState;  // outlives the decoding threads at exit
  return *state;
}

}  // namespace

void SetDisplayColourManaged(bool on) {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  // Setting the same value again does not bump the generation, so pictures are not remade for
  // nothing.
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
  s.lookup = Lookup({outputName, 0});
}

colour::TColourProfile DisplayMonitorProfile() {
  TState& s = State();
  std::shared_future<TColourProfile> lookup;
  {
    std::lock_guard lock(s.mutex);
    // An override answers at once, without waiting for any lookup.
    if (s.override.IsValid()) return s.override;
    lookup = s.lookup;
  }
  // No lookup yet: one is started for the default screen, and the future is read again under the
  // lock. If another thread started one in between, that one is used, because a second start is
  // ignored.
  if (!lookup.valid()) {
    StartMonitorProfileLookup();
    std::lock_guard lock(s.mutex);
    lookup = s.lookup;
  }
  // Waiting happens outside the lock, so other callers are not held up while the lookup runs.
  TColourProfile profile = lookup.get();
  return profile.IsValid() ? profile : TColourProfile::Srgb();
}

void SetMonitorProfileOverride(const colour::TColourProfile& profile) {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  // No change when both are invalid, or both valid with equal keys; only a real change moves the
  // generation.
  if (s.override.IsValid() == profile.IsValid() && (!profile.IsValid() || s.override.Key() == profile.Key())) return;
  s.override = profile;
  ++s.generation;
}

void StartScreenProfileLookup(const TScreenId& screen) {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  // operator[] inserts an empty future for a new key, which is then filled once.
  auto& lookup = s.screens[KeyOf(screen)];
  if (!lookup.valid()) lookup = Lookup(screen);
}

colour::TColourProfile ScreenMonitorProfile(const TScreenId& screen) {
  TState& s = State();
  std::shared_future<TColourProfile> lookup;
  {
    std::lock_guard lock(s.mutex);
    // A per-output override beats the global one, and both beat the lookup.
    if (auto it = s.screenOverrides.find(screen.outputName); it != s.screenOverrides.end()) return it->second;
    if (s.override.IsValid()) return s.override;
    auto& slot = s.screens[KeyOf(screen)];
    if (!slot.valid()) slot = Lookup(screen);
    lookup = slot;
  }
  TColourProfile profile = lookup.get();
  return profile.IsValid() ? profile : TColourProfile::Srgb();
}

void SetScreenProfileOverride(const std::string& outputName, const colour::TColourProfile& profile) {
  TState& s = State();
  std::lock_guard lock(s.mutex);
  // Removing an override that was not there returns early without bumping the generation.
  if (profile.IsValid())
    s.screenOverrides[outputName] = profile;
  else if (!s.screenOverrides.erase(outputName))
    return;
  ++s.generation;
}

bool NeedsOwnPixelFormat(const TPxBitmap& bitmap, const TPxICC& icc) {
  // Only when the ICC header says CMYK, the pixels are not already CMYK, and the engine also
  // parses the profile as CMYK.
  return DisplayColourManaged() && icc.ColorSpace() == "CMYK" && bitmap.PixelFormat() != pxCMYK &&
         TColourProfile::FromIcc(icc.data).Space() == colour::TColourSpace::Cmyk;
}

bool ToDisplayColours(TPxBitmap& bitmap, const TPxICC& icc) {
  if (bitmap.IsEmpty() || !DisplayColourManaged()) return false;
  return ToDisplayColours(bitmap, icc, DisplayMonitorProfile());
}

bool ToDisplayColours(TPxBitmap& bitmap, const TPxICC& icc, const colour::TColourProfile& monitor) {
  if (bitmap.IsEmpty() || !DisplayColourManaged() || !monitor.IsValid()) return false;
  if (icc.IsValid()) {
    const TColourProfile source = colour::EmbeddedProfile(icc, bitmap.PixelFormat());
    // If the embedded profile is unusable or the conversion fails, the code falls through to the
    // sRGB path below.
    if (source.IsValid() && colour::ConvertBitmap(bitmap, source, monitor)) return true;
  }
  // Untagged, or a profile the engine cannot use: the pixels are taken as sRGB.
  const TPxPixelFormat f = bitmap.PixelFormat();
  // Formats other than px24RGB, pxRGB48 and px8p become px24RGB first; a failed conversion is
  // reported as bad_alloc.
  if (f != px24RGB && f != pxRGB48 && f != px8p && !ConvertPixelFormatInPlace(bitmap, px24RGB)) throw std::bad_alloc();
  return colour::ConvertBitmap(bitmap, TColourProfile::Srgb(), monitor);
}

}  // namespace px::platform
