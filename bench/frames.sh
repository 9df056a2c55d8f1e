#!/usr/bin/env bash
# Frame and page access through the per-file decoder: a 300-frame GIF played frame by
# frame (the last 10 frames should cost what the first 10 do: ratio <= 1.2), and page 50
# of a 100-page TIFF read alone against page 1 (ratio <= 1.2: one page, not fifty), with
# ImageMagick reading the same two pages beside it.
source "$(dirname "$0")/lib.sh"
need hyperfine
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
echo "GIF playback: $play"
table_row "GIF of 300 frames played in order: last 10 frames against first 10 (goal <= 1.2)" "its own first frames" "${play##*ratio }"
json=$out/frames.json
hyperfine --warmup 2 --runs "${BENCH_RUNS:-10}" -N --style basic --export-json "$json" \
  -n "ours page 1" "$bench page $data/pages100.tif 0" -n "ours page 50" "$bench page $data/pages100.tif 49" \
  -n "theirs page 1" "$IM_CONVERT $data/pages100.tif[0] ppm:/dev/null" \
  -n "theirs page 50" "$IM_CONVERT $data/pages100.tif[49] ppm:/dev/null" >/dev/null
python3 - "$json" <<'PY'
import json, os, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
ours = r["ours page 50"] / r["ours page 1"]
theirs = r["theirs page 50"] / r["theirs page 1"]
print(f"TIFF page 50 of 100 against page 1: ours {r['ours page 50']*1000:.1f} / {r['ours page 1']*1000:.1f} ms, ratio {ours:.2f} "
      f"(target <= 1.2) {'OK' if ours <= 1.2 else 'OVER'}; ImageMagick {r['theirs page 50']*1000:.1f} / "
      f"{r['theirs page 1']*1000:.1f} ms, ratio {theirs:.2f}")
if os.environ.get("BENCH_TABLE"):
    with open(os.environ["BENCH_TABLE"], "a") as t:
        t.write(f"TIFF page 50 of 100 against page 1 (goal <= 1.2)\tits own page 1\t{ours:.2f}\tImageMagick: {theirs:.2f}\n")
PY
