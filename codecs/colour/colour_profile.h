#pragma once
// An ICC profile as the colour engine sees it. Profiles are immutable and cheap to copy;
// two profiles with the same bytes are the same profile (their Key), which is what the
// transform cache goes by.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace px::colour {

enum class TColourSpace { None, Rgb, Gray, Cmyk, Other };

class TColourProfile {
 public:
  TColourProfile() = default;  // no profile

  // The profile in `icc`; no profile when the engine cannot parse it.
  static TColourProfile FromIcc(std::span<const uint8_t> icc);
  // The sRGB profile images without one are taken to be in.
  static const TColourProfile& Srgb();
  // A grey profile with the sRGB tone curve: where grey images go on the way to sRGB.
  static const TColourProfile& SrgbGray();

  bool IsValid() const { return d_ != nullptr; }
  TColourSpace Space() const;
  // The profile's bytes: equal keys mean equal profiles.
  const std::string& Key() const;
  std::vector<uint8_t> Bytes() const;
  // The profile's own name ("sRGB IEC61966-2.1"), empty when it has none.
  std::string Description() const;
  // Red, green and blue from tone curves and a matrix, without lookup tables.
  bool IsMatrixShaper() const;
  // Colours can be converted into it (a monitor's profile must allow this).
  bool CanBeTarget() const;

  // The engine's handle (cmsHPROFILE), for the colour module's own sources; used only
  // under LockProfiles(), since reading a profile's tags changes the handle.
  void* Handle() const;

 private:
  struct TData;
  std::shared_ptr<TData> d_;
};

// Held while profile handles are read (transforms built, tags looked at). Rare and short.
std::unique_lock<std::mutex> LockProfiles();

}  // namespace px::colour
