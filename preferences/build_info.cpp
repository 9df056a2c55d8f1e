/*
 * Gathers what the build knows about itself, from generated include files and compiler
 * definitions. A version or release date that the build did not define becomes an empty string.
 * The library list always starts with Qt, and the licence falls back to a short summary.
 */
#include "preferences/build_info.h"

#include <QtGlobal>

namespace px::preferences {

namespace {
#include "build_libraries.inc"
#include "source_revision.inc"

#ifndef PX_VERSION_TEXT
#define PX_VERSION_TEXT ""
#endif
#ifndef PX_RELEASE_DATE
#define PX_RELEASE_DATE ""
#endif

constexpr const char kLicenseSummary[] =
    "Pictoralynx is free software under the MIT licence: you may use, copy, modify and distribute it, "
    "provided the copyright notice and this permission notice are kept. It comes without any warranty.";
}  // namespace

std::string SourceRevision() { return kSourceRevision; }

std::string VersionText() {
  std::string text = PX_VERSION_TEXT;
  // The revision goes in brackets only when it is known; with no revision the text is the plain
  // version.
  if (!SourceRevision().empty()) text += " (" + SourceRevision() + ")";
  return text;
}

std::string ReleaseDate() { return PX_RELEASE_DATE; }

std::vector<TLibraryVersion> BuildLibraries() {
  std::vector<TLibraryVersion> all;
  all.push_back({"Qt", QT_VERSION_STR});
  for (const auto& l : kBuildLibraries) all.push_back(l);
  return all;
}

// sizeof 1 means the array holds only its terminating NUL, so an empty included text falls back to
// the summary.
std::string LicenseText() { return sizeof kLicenseText > 1 ? kLicenseText : kLicenseSummary; }

}  // namespace px::preferences
