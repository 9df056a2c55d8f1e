#!/usr/bin/env bash
# TGA and PNM conversion (each into the other) against ImageMagick, on 12-megapixel files:
# raw and run-length TGA with and without alpha, P6 with 8 and 16 bits, P5.
source "$(dirname "$0")/lib.sh"
need hyperfine
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh (or set PX_CLI)"; exit 1; }

data=$BENCH_DATA/tga_pnm
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the TGA and PNM set in $data ..."
  "$IM_CONVERT" -size 4000x3000 "plasma:fractal" -seed 1 -type TrueColor -depth 8 "$data/photo1.ppm"
  "$IM_CONVERT" -size 4000x3000 "plasma:fractal" -seed 2 -type TrueColor -depth 8 "$data/photo2.ppm"
  "$IM_CONVERT" "$data/photo1.ppm" -depth 16 "$data/photo16.ppm"
  "$IM_CONVERT" "$data/photo2.ppm" -colorspace Gray -depth 8 "$data/gray.pgm"
  "$IM_CONVERT" "$data/photo1.ppm" -compress None "$data/raw24.tga"
  "$IM_CONVERT" "$data/photo2.ppm" -compress RLE "$data/rle24.tga"
  # Flat areas give the run-length coder real runs.
  "$IM_CONVERT" -size 4000x3000 "gradient:navy-gold" -fill white -draw "circle 2000,1500 2000,300" \
    -alpha off -type TrueColor -compress RLE "$data/flat-rle24.tga"
  "$IM_CONVERT" "$data/photo2.ppm" \( -size 4000x3000 gradient: \) -alpha off -compose CopyOpacity -composite \
    -compress None "$data/alpha32.tga"
  touch "$data/.done"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
tgas=("$data"/*.tga)
pnms=("$data"/*.ppm "$data"/*.pgm)

# One file at a time on our side too (--jobs 1), so both sides use one core per file. Both
# sides start from an empty output folder: replacing a file makes us sync it to the disk
# first, a cost ImageMagick does not take.
clear="rm -f $out/*"
compare "TGA -> PPM, ${#tgas[@]} files of 12 MP" \
  "bash -c '$clear; $PX_CLI convert --overwrite --to ppm --jobs 1 -o $out ${tgas[*]}'" \
  "bash -c '$clear; for f in ${tgas[*]}; do $IM_CONVERT \$f $out/\$(basename \$f .tga).ppm; done'" 0.5
compare "PNM -> TGA (run-length), ${#pnms[@]} files of 12 MP" \
  "bash -c '$clear; $PX_CLI convert --overwrite --to tga --jobs 1 -o $out ${pnms[*]}'" \
  "bash -c '$clear; for f in ${pnms[*]}; do $IM_CONVERT \$f -compress RLE $out/\$(basename \$f).tga; done'" 0.5
compare "PNM -> TGA (raw), ${#pnms[@]} files of 12 MP" \
  "bash -c '$clear; $PX_CLI convert --overwrite --to tga --jobs 1 --set TGA_Compressed=0 -o $out ${pnms[*]}'" \
  "bash -c '$clear; for f in ${pnms[*]}; do $IM_CONVERT \$f -compress None $out/\$(basename \$f).tga; done'" 0.5
