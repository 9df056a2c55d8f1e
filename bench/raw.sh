#!/usr/bin/env bash
# Camera RAW conversion (DNG -> PPM) through the plug-in host and bin/dcrawlib.so, against
# LibRaw's own converter dcraw_emu (libraw-bin) with the same settings: bilinear
# interpolation, a plain 0.6 power curve, daylight balance. (The tool's --set applies to
# saving only, so the RAW load options keep their defaults here.)
source "$(dirname "$0")/lib.sh"
need hyperfine
need dcraw_emu
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh (or set PX_CLI)"; exit 1; }
[ -f "$(dirname "$PX_CLI")/bin/dcrawlib.so" ] || { echo "no bin/dcrawlib.so beside $PX_CLI"; exit 1; }

chart=$BENCH_ROOT/tests/data/raw/tinydng/colorchart.dng
[ -f "$chart" ] || { echo "missing $chart"; exit 1; }
data=$(mktemp -d)
out=$(mktemp -d)
trap 'rm -rf "$data" "$out"' EXIT
# The one decodable public RAW file (2 MP, 14-bit CFA), eight times.
for i in 1 2 3 4 5 6 7 8; do cp "$chart" "$data/chart$i.dng"; done
files=("$data"/*.dng)

clear="rm -f $out/*"
compare "DNG -> PPM, ${#files[@]} files of 2 MP" \
  "bash -c '$clear; $PX_CLI convert --overwrite --to ppm --jobs 1 -o $out ${files[*]}'" \
  "bash -c '$clear; for f in ${files[*]}; do dcraw_emu -q 0 -g 1.6666667 0 -Z $out/\$(basename \$f .dng).ppm \$f; done'" 1.2
