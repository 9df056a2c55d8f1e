#!/usr/bin/env bash
# Builds what it runs (installing missing packages first) and starts Pictoralynx; a file
# argument is shown (`scripts/run.sh photo.jpg`). Without a display the command-line tool
# runs instead: command-line arguments go to it as they are, a file is described with
# `info` and converted to PNG in a temporary folder, and with no arguments the tool's help
# and a sample conversion are shown.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  scripts/build.sh pictoralynx dcrawlib
  exec build/out/pictoralynx "$@"
fi

scripts/build.sh pictoralynx-cli dcrawlib
cli=build/out/pictoralynx-cli
echo "No display (DISPLAY/WAYLAND_DISPLAY unset): running the command-line tool." >&2
# A command word (info, convert, formats, help, ...) goes to the tool; anything that
# names a file (it exists, or has a dot or a slash) is a file to show.
if [ $# -gt 0 ] && [ ! -e "$1" ] && [[ $1 != */* && $1 != *.* ]]; then exec "$cli" "$@"; fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
trap 'exit 130' INT TERM

# Shows FILE, converts it to PNG in the temporary folder and shows the result.
describe_and_convert() {
  local file=$1 png
  png="$out/$(basename "${file%.*}").png"
  echo "\$ pictoralynx-cli info $file"
  "$cli" info "$file" || return
  echo "\$ pictoralynx-cli convert --to png -o $out $file"
  "$cli" convert --to png -o "$out" "$file" || return
  echo "\$ pictoralynx-cli info $png"
  "$cli" info "$png"
}

status=0
if [ $# -eq 0 ]; then
  "$cli" help
  echo
  describe_and_convert tests/data/jpeg/pillow/flower.jpg || status=$?
else
  for file in "$@"; do describe_and_convert "$file" || status=$?; done
fi
exit "$status"
