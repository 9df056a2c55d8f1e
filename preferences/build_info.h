#pragma once
// What the About box tells about this build: version, source revision, release date,
// the libraries it was built with, and the licence.

#include <string>
#include <vector>

namespace px::preferences {

struct TLibraryVersion {
  const char* name;
  const char* version;
};

// The project version, with the source revision in brackets when the build knew it.
std::string VersionText();
std::string SourceRevision();  // empty when unknown
std::string ReleaseDate();
// Qt (built with and running), then the libraries pkg-config reported at configure time.
std::vector<TLibraryVersion> BuildLibraries();
std::string LicenseText();  // the full text when the sources carried it

}  // namespace px::preferences
