#!/usr/bin/env bash
# JPEG 2000 decoding (to BMP) against opj_decompress, on JP2 files and code streams.
source "$(dirname "$0")/lib.sh"
need opj_compress
need opj_decompress
need_cli

data=$BENCH_DATA/jpeg2000
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the JPEG 2000 set in $data ..."
  "$IM_CONVERT" -size 2400x1600 "plasma:fractal" -seed 1 -type TrueColor "$data/photo.ppm"
  "$IM_CONVERT" -size 2400x1600 "plasma:fractal" -seed 2 -colorspace Gray -depth 8 "$data/gray.pgm"
  opj_compress -i "$data/photo.ppm" -o "$data/lossless.jp2" >/dev/null
  opj_compress -i "$data/photo.ppm" -o "$data/lossy.j2k" -r 20 >/dev/null
  opj_compress -i "$data/photo.ppm" -o "$data/tiled.jp2" -r 10 -t 512,512 >/dev/null
  opj_compress -i "$data/gray.pgm" -o "$data/gray.j2k" >/dev/null
  rm -f "$data"/*.ppm "$data"/*.pgm
  touch "$data/.done"
fi
files=("$data"/*.jp2 "$data"/*.j2k)

# One process per file on both sides (opj_decompress takes one file at a time); we use
# OpenJPEG's worker threads, opj_decompress once without and once with them.
ours="bash -c 'for f in ${files[*]}; do $PX_CLI convert --overwrite --to bmp --jobs 1 -o $out/ours \$f; done'"
compare "JPEG 2000 -> BMP, ${#files[@]} files of 4 MP" "opj_decompress, one thread" "$ours" \
  "bash -c 'for f in ${files[*]}; do opj_decompress -quiet -i \$f -o $out/theirs/\$(basename \$f).bmp; done'" \
  "$out/ours" "$out/theirs"
compare "JPEG 2000 -> BMP, ${#files[@]} files of 4 MP" "opj_decompress -threads ALL_CPUS" "$ours" \
  "bash -c 'for f in ${files[*]}; do opj_decompress -quiet -threads ALL_CPUS -i \$f -o $out/theirs/\$(basename \$f).bmp; done'" \
  "$out/ours" "$out/theirs"
