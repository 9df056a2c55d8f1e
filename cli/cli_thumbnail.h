#pragma once
// `pictoralynx-cli thumbnail`: fills the desktop's shared thumbnail cache.

#include <iosfwd>
#include <string>
#include <vector>

namespace px {

// Prints the cache entry of every file done, in the order given; reports the others on
// `err`. Returns 0 when all are done, 1 when some failed; throws std::invalid_argument on
// bad usage.
int CmdThumbnail(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace px
