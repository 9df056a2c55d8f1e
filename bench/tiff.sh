#!/usr/bin/env bash
# TIFF decoding against libtiff's tiffcp (LZW and Deflate files decompressed to plain
# TIFF), and conversion of a mixed TIFF set against ImageMagick.
source "$(dirname "$0")/lib.sh"
need hyperfine
need tiffcp
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh"; exit 1; }

data=$BENCH_DATA/tiff
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the TIFF set in $data ..."
  for i in 1 2 3; do
    "$IM_CONVERT" -size 4000x3000 "plasma:fractal" -seed $i -type TrueColor -depth 8 -compress None "$data/plain$i.tif"
    tiffcp -c lzw:2 "$data/plain$i.tif" "$data/lzw$i.tif"        # with horizontal differencing
    tiffcp -c zip:2 "$data/plain$i.tif" "$data/zip$i.tif"
  done
  # The conversion set: the colour files above, plus PackBits gray, JPEG and Group 4 fax.
  mkdir -p "$data/set"
  cp "$data"/lzw*.tif "$data"/zip*.tif "$data/plain1.tif" "$data/set/"
  "$IM_CONVERT" "$data/plain2.tif" -colorspace Gray -depth 8 -compress None "$data/gray.tif"
  tiffcp -c packbits "$data/gray.tif" "$data/set/packbits.tif"
  tiffcp -c jpeg -r 16 "$data/plain3.tif" "$data/set/jpeg.tif"
  "$IM_CONVERT" "$data/plain1.tif" -colorspace Gray -threshold 55% -type Bilevel -depth 1 -compress None "$data/bilevel.tif"
  tiffcp -c g4 "$data/bilevel.tif" "$data/set/g4.tif"
  rm -f "$data/gray.tif" "$data/bilevel.tif"
  touch "$data/.done"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Decoding: one file at a time on both sides; both write the image uncompressed.
for kind in lzw zip; do
  files=("$data"/$kind?.tif)
  compare "$kind TIFF decode, ${#files[@]} files of 12 MP, against tiffcp -c none" \
    "$PX_CLI convert --overwrite --to tif --set TIFF_Compression=0 --jobs 1 -o $out ${files[*]}" \
    "bash -c 'for f in ${files[*]}; do tiffcp -c none \$f $out/\$(basename \$f); done'" 1.3
done

# Conversion: each file written again as TIFF with its own compression (ImageMagick
# keeps the compression it read; so does the converter, whose parameters come from the
# file just read).
set_files=("$data"/set/*.tif)
compare "TIFF -> TIFF conversion, ${#set_files[@]} files, against ImageMagick" \
  "$PX_CLI convert --overwrite --to tif -o $out ${set_files[*]}" \
  "bash -c 'for f in ${set_files[*]}; do $IM_CONVERT \$f $out/\$(basename \$f); done'" 0.6
