#!/usr/bin/env bash
# JPEG 2000 decoding (to BMP) against opj_decompress, on JP2 files and code streams.
source "$(dirname "$0")/lib.sh"
need hyperfine
need opj_compress
need opj_decompress
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh"; exit 1; }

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
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=("$data"/*.jp2 "$data"/*.j2k)

# One file at a time on both sides; OpenJPEG's own worker threads are used by us and,
# in the second line, by opj_decompress too.
compare "JPEG 2000 -> BMP, ${#files[@]} files (opj_decompress single-threaded)" \
  "$PX_CLI convert --overwrite --to bmp --jobs 1 -o $out ${files[*]}" \
  "bash -c 'for f in ${files[*]}; do opj_decompress -quiet -i \$f -o $out/\$(basename \$f).bmp; done'" 1.2
compare "JPEG 2000 -> BMP, ${#files[@]} files (opj_decompress -threads ALL_CPUS)" \
  "$PX_CLI convert --overwrite --to bmp --jobs 1 -o $out ${files[*]}" \
  "bash -c 'for f in ${files[*]}; do opj_decompress -quiet -threads ALL_CPUS -i \$f -o $out/\$(basename \$f).bmp; done'" 1.2
