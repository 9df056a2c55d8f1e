#!/usr/bin/env bash
# Frame and page access through the per-file decoder: a 300-frame GIF played frame by
# frame (the last 10 frames should cost what the first 10 do: ratio <= 1.2), and page 50
# of a 100-page TIFF read alone against page 1 (ratio <= 1.2: one page, not fifty), with
# ImageMagick reading the same two pages beside it.
source "$(dirname "$0")/lib.sh"
build_dir=$(dirname "$(dirname "$PX_CLI")")
cmake --build "$build_dir" --target frame_access_bench >/dev/null
bench=$build_dir/bench/frame_access_bench

data=$BENCH_DATA/frames
if [ ! -f "$data/.done" ]; then
  mkdir -p "$data"
  echo "making the GIF and TIFF in $data ..."
  "$IM_CONVERT" -size 320x240 -seed 7 plasma:fractal -colors 128 "$data/base.png"
  frames=()
  for f in $(seq 0 299); do frames+=("(" "$data/base.png" -roll "+$((f * 3))+$((f * 2))" ")"); done
  "$IM_CONVERT" -delay 4 "${frames[@]}" -loop 0 "$data/anim300.gif"
  pages=()
  for p in $(seq 0 99); do pages+=("(" "$data/base.png" -roll "+$((p * 5))+0" ")"); done
  "$IM_CONVERT" "${pages[@]}" -compress lzw "$data/pages100.tif"
  touch "$data/.done"
fi

play=$("$bench" play "$data/anim300.gif")
ratio=${play##*ratio }
echo "GIF playback: $play (goal <= 1.2)"
table_row "GIF of 300 frames played in order: last 10 frames against first 10 (goal <= 1.2)" "its own first frames" "$ratio"

# Page 50 against page 1, timed in alternating pairs on each side (bench/paired.py).
pair_ratio() { BENCH_TABLE= python3 "$BENCH_ROOT/bench/paired.py" --runs "${BENCH_RUNS:-10}" "$@" | tee /dev/stderr | sed -n 's/.*ratio \([0-9.]*\).*/\1/p'; }
ours=$(pair_ratio "ours: TIFF page 50 against page 1" "page 1" \
  "$bench page $data/pages100.tif 49" "$bench page $data/pages100.tif 0")
theirs=$(pair_ratio "ImageMagick: TIFF page 50 against page 1" "page 1" \
  "$IM_CONVERT '$data/pages100.tif[49]' ppm:/dev/null" "$IM_CONVERT '$data/pages100.tif[0]' ppm:/dev/null")
verdict=$(python3 -c "import sys; print('OK' if float(sys.argv[1]) <= 1.2 else 'OVER')" "$ours")
echo "TIFF page 50 of 100 against page 1: ratio $ours (goal <= 1.2) $verdict; ImageMagick $theirs"
table_row "TIFF page 50 of 100 against page 1 (goal <= 1.2)" "its own page 1" "$ours" "ImageMagick: $theirs"
