#!/usr/bin/env bash
# The slideshow and the multi-page window, offscreen: transition frame rate on a
# 1920x1080 view (every style >= 50 fps, no frame over 40 ms), how late each step of a
# 1-second slideshow over 24-megapixel JPEGs is on screen (<= 50 ms), and a 100-page
# TIFF in the multi-page window (first thumbnails <= 200 ms, no stall over 50 ms).
source "$(dirname "$0")/lib.sh"
build_dir=$(dirname "$(dirname "$PX_CLI")")
cmake --build "$build_dir" --target slideshow_bench >/dev/null
bench=$build_dir/bench/slideshow_bench
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

data=$BENCH_DATA/slideshow
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data/photos"
  echo "making 12 photos of 6000x4000 and a 100-page TIFF in $data ..."
  for i in $(seq -w 1 12); do
    "$IM_CONVERT" -size 750x500 -seed "$i" plasma:fractal -resize 6000x4000\! -attenuate 0.3 +noise Gaussian \
      -quality 90 "$data/photos/photo$i.jpg"
  done
  pages=()
  "$IM_CONVERT" -size 1024x768 -seed 5 plasma:fractal "$data/base.png"
  for p in $(seq 0 99); do pages+=("(" "$data/base.png" -roll "+$((p * 9))+0" ")"); done
  "$IM_CONVERT" "${pages[@]}" -depth 8 -compress lzw "$data/pages100.tif"
  touch "$data/.done"
fi

"$bench" transitions | tail -n 1
"$bench" steps "$data/photos" "${BENCH_STEPS:-10}"
"$bench" pages "$data/pages100.tif"
