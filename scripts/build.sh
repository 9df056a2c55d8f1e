#!/usr/bin/env bash
# Installs missing dependencies, configures build/ and builds the given targets (all
# without arguments), showing ninja's progress.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if [ ! -f build/CMakeCache.txt ]; then
  echo "Configuring build/ ..."
  cmake --preset default >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j"$(nproc)" "${targets[@]}"
