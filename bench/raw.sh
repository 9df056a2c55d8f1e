#!/usr/bin/env bash
# Camera RAW conversion (DNG -> PPM) through the plug-in host and bin/dcrawlib.so, against
# LibRaw's own converter dcraw_emu (libraw-bin) with the same settings: bilinear
# interpolation, a plain 0.6 power curve, daylight balance. (The tool's --set applies to
# saving only, so the RAW load options keep their defaults here.)
source "$(dirname "$0")/lib.sh"
need dcraw_emu
need_cli
[ -f "$(dirname "$PX_CLI")/bin/dcrawlib.so" ] || { echo "no bin/dcrawlib.so beside $PX_CLI"; exit 1; }

chart=$BENCH_ROOT/tests/data/raw/tinydng/colorchart.dng
[ -f "$chart" ] || { echo "missing $chart"; exit 1; }
data=$out/data
mkdir -p "$data"
# The one decodable public RAW file (2 MP, 14-bit CFA), eight times.
for i in 1 2 3 4 5 6 7 8; do cp "$chart" "$data/chart$i.dng"; done
files=("$data"/*.dng)

# One process per file on both sides.
compare "DNG -> PPM, ${#files[@]} files of 2 MP, one process per file" "dcraw_emu" \
  "bash -c 'for f in ${files[*]}; do $PX_CLI convert --overwrite --to ppm --jobs 1 -o $out/ours \$f; done'" \
  "bash -c 'for f in ${files[*]}; do dcraw_emu -q 0 -g 1.6666667 0 -Z $out/theirs/\$(basename \$f .dng).ppm \$f; done'" \
  "$out/ours" "$out/theirs"
