#!/usr/bin/env bash
# TGA and PNM conversion (each into the other) against ImageMagick, on 12-megapixel files:
# raw and run-length TGA with and without alpha, P6 with 8 and 16 bits, P5.
source "$(dirname "$0")/lib.sh"
need mogrify
need_cli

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
tgas=("$data"/*.tga)
pnms=("$data"/*.ppm "$data"/*.pgm)

# One process for the set on both sides, files one after another.
compare "TGA -> PPM, ${#tgas[@]} files of 12 MP" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to ppm --jobs 1 -o $out/ours ${tgas[*]}" \
  "mogrify -path $out/theirs -format ppm ${tgas[*]}" "$out/ours" "$out/theirs"
compare "PNM -> TGA (run-length), ${#pnms[@]} files of 12 MP" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to tga --jobs 1 -o $out/ours ${pnms[*]}" \
  "mogrify -path $out/theirs -format tga -compress RLE ${pnms[*]}" "$out/ours" "$out/theirs"
compare "PNM -> TGA (raw), ${#pnms[@]} files of 12 MP" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to tga --jobs 1 --set TGA_Compressed=0 -o $out/ours ${pnms[*]}" \
  "mogrify -path $out/theirs -format tga -compress None ${pnms[*]}" "$out/ours" "$out/theirs"
