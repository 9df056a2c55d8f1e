#pragma once

namespace px {
// Installs every built-in codec (and the LZW hooks) into the format registry. Safe to
// call more than once; the first call does the work.
void RegisterBuiltinCodecs();
}  // namespace px
