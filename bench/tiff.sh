#!/usr/bin/env bash
# TIFF decoding against libtiff's tiffcp (LZW and Deflate files decompressed to plain
# TIFF), and conversion of a mixed TIFF set against ImageMagick.
source "$(dirname "$0")/lib.sh"
need mogrify
need tiffcp
need_cli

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
# Decoding: both sides write the image uncompressed and leave it on the disk (the tool
# syncs every file before it takes its name, so tiffcp's output is synced too).
# One process per file on both sides first (tiffcp takes one file at a time), then the
# tool's usual call, one process for all files, against the same tiffcp loop.
for kind in lzw zip; do
  files=("$data"/$kind?.tif)
  goal=""
  [ $kind = zip ] && goal=0.8
  GOAL=$goal compare "TIFF $kind decode, ${#files[@]} files of 12 MP, one process per file" "tiffcp -c none" \
    "bash -c 'for f in ${files[*]}; do $PX_CLI convert --overwrite --to tif --set TIFF_Compression=0 --jobs 1 -o $out/ours \$f; done'" \
    "bash -c 'for f in ${files[*]}; do tiffcp -c none \$f $out/theirs/\$(basename \$f) && sync $out/theirs/\$(basename \$f); done'" \
    "$out/ours" "$out/theirs"
  GOAL=$goal compare "TIFF $kind decode, ${#files[@]} files of 12 MP, one process for all (tiffcp: one per file)" "tiffcp -c none" \
    "$PX_CLI convert --overwrite --to tif --set TIFF_Compression=0 --jobs 1 -o $out/ours ${files[*]}" \
    "bash -c 'for f in ${files[*]}; do tiffcp -c none \$f $out/theirs/\$(basename \$f) && sync $out/theirs/\$(basename \$f); done'" \
    "$out/ours" "$out/theirs"
done

# Conversion: each file written again as TIFF with its own compression (ImageMagick keeps
# the compression it read; so does the converter, whose parameters come from the file
# just read). One process for the set on both sides.
set_files=("$data"/set/*.tif)
compare "TIFF -> TIFF, ${#set_files[@]} files (LZW, Deflate, none, PackBits, JPEG, Group 4), one process" \
  "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to tif --jobs 1 -o $out/ours ${set_files[*]}" \
  "mogrify -path $out/theirs -format tif ${set_files[*]}" "$out/ours" "$out/theirs"
