#!/usr/bin/env bash
# PSD reading (to BMP) and writing (from BMP) against ImageMagick.
source "$(dirname "$0")/lib.sh"
need hyperfine
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh"; exit 1; }

data=$BENCH_DATA/psd
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the PSD set in $data ..."
  for i in 1 2 3; do
    "$IM_CONVERT" -size 4000x3000 "plasma:fractal" -seed $i -type TrueColor "$data/rgb$i.bmp"
    "$IM_CONVERT" "$data/rgb$i.bmp" -compress RLE "$data/rgb$i.psd"
  done
  "$IM_CONVERT" "$data/rgb1.bmp" -depth 16 -compress RLE "$data/rgb16.psd"
  touch "$data/.done"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
psds=("$data"/*.psd)
bmps=("$data"/*.bmp)

compare "PSD -> BMP, ${#psds[@]} files of 12 MP" \
  "$PX_CLI convert --overwrite --to bmp --jobs 1 -o $out ${psds[*]}" \
  "bash -c 'for f in ${psds[*]}; do $IM_CONVERT \$f[0] $out/\$(basename \$f).bmp; done'" 0.5
compare "BMP -> PSD, ${#bmps[@]} files of 12 MP" \
  "$PX_CLI convert --overwrite --to psd --jobs 1 -o $out ${bmps[*]}" \
  "bash -c 'for f in ${bmps[*]}; do $IM_CONVERT \$f -compress RLE $out/\$(basename \$f).psd; done'" 0.5
