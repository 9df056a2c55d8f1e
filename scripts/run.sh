#!/usr/bin/env bash
# Builds (installing missing packages first) and starts Pictoralynx. Arguments go to the
# program: a file to show (`scripts/run.sh photo.jpg`). Without a display the command-line
# tool runs instead, with the same arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/out/pictoralynx "$@"
fi
echo "No display (DISPLAY/WAYLAND_DISPLAY unset): running the command-line tool." >&2
cli=build/out/pictoralynx-cli
if [ $# -gt 0 ]; then exec "$cli" "$@"; fi
"$cli" help
sample=tests/data/bmpsuite/g/rgb24.bmp
out=$(mktemp -d)
echo
echo "\$ pictoralynx-cli convert --to png -o $out $sample"
"$cli" convert --to png -o "$out" "$sample"
echo "\$ pictoralynx-cli info $out/rgb24.png"
"$cli" info "$out/rgb24.png"
rm -rf "$out"
