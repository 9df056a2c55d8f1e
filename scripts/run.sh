#!/usr/bin/env bash
# Builds and runs Pictoralynx. Until the windows exist this runs the command-line tool:
# with no arguments it shows its help and converts a sample image.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
cli=build/out/pictoralynx-cli
if [ $# -gt 0 ]; then exec "$cli" "$@"; fi
"$cli" help
sample=../shared/testdata/bmpsuite/g/rgb24.bmp
out=$(mktemp -d)
echo
echo "\$ pictoralynx-cli convert --to bmp --set BMP_Version=2 -o $out $sample"
"$cli" convert --to bmp --set BMP_Version=2 -o "$out" "$sample"
echo "\$ pictoralynx-cli info $out/rgb24.bmp"
"$cli" info "$out/rgb24.bmp"
rm -rf "$out"
