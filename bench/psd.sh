#!/usr/bin/env bash
# PSD reading (to BMP) and writing (from BMP) against ImageMagick.
source "$(dirname "$0")/lib.sh"
need mogrify
need_cli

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
psds=("$data"/*.psd)
bmps=("$data"/*.bmp)
composites() { local f; for f in "$@"; do printf '%s[0] ' "$f"; done; }

# One process for the set on both sides; ImageMagick reads the composite image only.
compare "PSD -> BMP, ${#psds[@]} files of 12 MP" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to bmp --jobs 1 -o $out/ours ${psds[*]}" \
  "mogrify -path $out/theirs -format bmp $(composites "${psds[@]}")" "$out/ours" "$out/theirs"
compare "BMP -> PSD, ${#bmps[@]} files of 12 MP" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to psd --jobs 1 -o $out/ours ${bmps[*]}" \
  "mogrify -path $out/theirs -format psd -compress RLE ${bmps[*]}" "$out/ours" "$out/theirs"
