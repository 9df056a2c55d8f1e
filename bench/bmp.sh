#!/usr/bin/env bash
# BMP to BMP conversion against ImageMagick, both sides one process converting the files
# one after another, and our peak memory against the decoded size.
source "$(dirname "$0")/lib.sh"
need mogrify
need_cli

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
files=("$data"/*.bmp)

compare "BMP -> BMP, ${#files[@]} files of 12 MP (24-bit and 8-bit)" "ImageMagick mogrify" \
  "$PX_CLI convert --overwrite --to bmp --jobs 1 -o $out/ours ${files[*]}" \
  "mogrify -path $out/theirs -format bmp ${files[*]}" "$out/ours" "$out/theirs"

# Peak memory of one 24-bit conversion against the decoded image (width x height x 3).
rm -f "$out"/ours/*
decoded_kb=$((4000 * 3000 * 3 / 1024))
rss=$(peak_rss_kb "$PX_CLI" convert --overwrite --to bmp --jobs 1 -o "$out/ours" "$data/rgb1.bmp")
ratio=$(python3 -c "print(f'{$rss / $decoded_kb:.2f}')")
echo "peak memory of a 12-MP BMP conversion: $((rss / 1024)) MiB for a $((decoded_kb / 1024)) MiB image, ratio $ratio"
table_row "BMP -> BMP, peak memory of one 12-MP file" "the decoded image's size" "$ratio"
