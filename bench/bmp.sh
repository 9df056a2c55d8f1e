#!/usr/bin/env bash
# BMP to BMP conversion against ImageMagick, and peak memory against the decoded size.
source "$(dirname "$0")/lib.sh"
need hyperfine
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh"; exit 1; }

data=$BENCH_DATA/bmp
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the BMP set in $data ..."
  for i in 1 2 3; do
    "$IM_CONVERT" -size 4000x3000 "plasma:fractal" -seed $i -type TrueColor "$data/rgb$i.bmp"
    "$IM_CONVERT" "$data/rgb$i.bmp" -colors 256 -type Palette "$data/pal$i.bmp"
  done
  touch "$data/.done"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=("$data"/*.bmp)

compare "BMP -> BMP, ${#files[@]} files of 12 MP" \
  "$PX_CLI convert --overwrite --to bmp -o $out ${files[*]}" \
  "bash -c 'for f in ${files[*]}; do $IM_CONVERT \$f $out/\$(basename \$f); done'" 0.5

# Peak memory of one 24-bit conversion against the decoded image (width x height x 3).
decoded_kb=$((4000 * 3000 * 3 / 1024))
rss=$(peak_rss_kb "$PX_CLI" convert --overwrite --to bmp --jobs 1 -o "$out" "$data/rgb1.bmp")
python3 -c "import sys; r=$rss/$decoded_kb; print(f'peak memory: {$rss/1024:.0f} MiB for a {$decoded_kb/1024:.0f} MiB image, ratio {r:.2f} (target <= 2.5) ' + ('OK' if r <= 2.5 else 'OVER'))"
