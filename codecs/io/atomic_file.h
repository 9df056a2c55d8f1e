#pragma once
// Writing a file so that it appears complete or not at all: a temporary file beside the
// target, renamed over it only after the writer succeeded.

#include <functional>
#include <string>

#include "codecs/io/stream.h"

namespace px {

// Runs `write` on a fresh temporary file beside `name` and renames it into place when
// `write` returns true without throwing. A replaced file keeps its permissions and the
// new data is synced before the rename; a symlink's target is replaced, not the link.
// On failure the temporary file is removed, the old file is untouched, and `error`
// holds the reason (the exception's text, or empty when `write` returned false). Throws
// EFCreateError when the temporary file cannot be created or `name` is a directory.
bool WriteFileAtomically(const std::string& name, const std::function<bool(TPxStream&)>& write, std::string& error);

}  // namespace px
