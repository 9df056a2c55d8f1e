#!/usr/bin/env bash
# The program's windows against their targets, driven through $PICTORALYNX_BENCH with the
# timings it logs to $PICTORALYNX_TIMING_LOG (offscreen, no display needed):
#  - first image of a folder of 12-MP JPEGs shown, against the command-line tool's decode
#    (its loading code in gui_decode_bench, median of 5);
#  - stepping to the next (prefetched) image, from the key press to the new picture;
#  - a folder of 5,000 image files listed;
#  - thumbnails of 500 12-MP JPEGs made in the program (no reference: vipsthumbnail also
#    encodes and writes each one, so it is not the same work);
#  - the longest stall of the interface thread in each run.
source "$(dirname "$0")/lib.sh"
BUILD=${PX_BUILD:-$BENCH_ROOT/build}
PX_GUI=${PX_GUI:-$BUILD/out/pictoralynx}
[ -x "$PX_GUI" ] || { echo "build first: the pictoralynx target in $BUILD"; exit 1; }
cmake --build "$BUILD" --target gui_decode_bench >/dev/null
DECODE=$BUILD/out/gui_decode_bench

data=$(gui_photos)

work=$out
# One run of the program: scenario, log file, arguments.
run_gui() {
  local scenario=$1 log=$2; shift 2
  rm -rf "$work/cfg" "$work/cache"; mkdir -p "$work/cfg"
  # A fresh thumbnail cache each run: the figures are of first visits.
  QT_QPA_PLATFORM=offscreen HOME=$work PICTORALYNX_CONFIG_DIR=$work/cfg XDG_CACHE_HOME=$work/cache \
    PICTORALYNX_INSTANCE_SOCKET=$work/socket PICTORALYNX_TIMING_LOG=$log PICTORALYNX_BENCH=$scenario \
    timeout 600 "$PX_GUI" "$@" >/dev/null 2>&1
}
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.1f}')" "$@"; }
field() { awk -v e="$2" '$2 == e { print $3 }' "$1"; }
stalls=()

# 1. The first image of a folder: chosen in the running program, and at a cold start
#    with a file argument (process start to the picture on screen, for information).
#    The machine is shared, so each run is paired with a decode measured right after it
#    and the ratio is the median of the pairs.
first=$data/photos/photo01.jpg
ratios=(); shown=(); decodes=(); cold=(); overhead=()
for r in 1 2 3 4 5; do
  PICTORALYNX_BENCH_FOLDER=$data/photos run_gui folder "$work/folder$r.log"
  s=$(field "$work/folder$r.log" folder-shown)
  d=$("$DECODE" "$first" | awk '{ print $1 }')
  shown+=("$s"); decodes+=("$d")
  ratios+=("$(python3 -c "print($s / $d)")")
  overhead+=("$(awk '$2 == "shown" { sub("decode=", "", $5); print $3 - $5 }' "$work/folder$r.log")")
  stalls+=("$(field "$work/folder$r.log" stall-max)")
  run_gui first "$work/first$r.log" "$first"
  cold+=("$(awk '$2 == "shown" { print $1 }' "$work/first$r.log")")
done
python3 - "$(median "${ratios[@]}")" "$(median "${shown[@]}")" "$(median "${decodes[@]}")" "$(median "${overhead[@]}")" "$(median "${cold[@]}")" <<'PY'
import sys
r, shown, decode, over, cold = map(float, sys.argv[1:])
print(f"first 12-MP JPEG of a folder: folder chosen to image shown {shown:.1f} ms, command-line decode {decode:.1f} ms, "
      f"ratio {r:.2f} (median of paired runs; target <= 1.2) {'OK' if r <= 1.2 else 'OVER'}; "
      f"beyond the program's own decode {over:.1f} ms; cold start to shown {cold:.0f} ms")
PY
table_row "Folder chosen -> first 12-MP JPEG on screen" "our own decode of the file, in-process" \
  "$(median "${ratios[@]}" | xargs printf '%.2f')"

# 2. Stepping to the prefetched next image.
run_gui step10 "$work/step.log" "$first"
steps=($(awk '$2 == "step" { print $3 }' "$work/step.log"))
stalls+=("$(field "$work/step.log" stall-max)")
python3 - "${steps[@]}" <<'PY'
import statistics, sys
v = sorted(map(float, sys.argv[1:]))
print(f"next (prefetched) image: {len(v)} steps, median {statistics.median(v):.1f} ms, worst {v[-1]:.1f} ms (target <= 50) {'OK' if v[-1] <= 50 else 'OVER'}")
PY

# 3. A folder of 5,000 files.
listed=()
for r in 1 2 3; do
  PICTORALYNX_BENCH_FOLDER=$data/list5000 run_gui list "$work/list$r.log"
  listed+=("$(field "$work/list$r.log" listed)")
  stalls+=("$(field "$work/list$r.log" stall-max)")
done
python3 - "$(median "${listed[@]}")" <<'PY'
import sys
v = float(sys.argv[1])
print(f"5,000 files listed: {v:.1f} ms (target <= 1000) {'OK' if v <= 1000 else 'OVER'}")
PY

# 4. Thumbnails of 500 photos, made in the program.
thumbs=()
for r in 1 2 3; do
  run_gui thumbs "$work/thumbs$r.log" "$data/thumbs500/img001.jpg"
  thumbs+=("$(field "$work/thumbs$r.log" thumbnails)")
  stalls+=("$(field "$work/thumbs$r.log" stall-max)")
done
python3 - "$(median "${thumbs[@]}")" <<'PY'
import sys
print(f"thumbnails of 500 12-MP JPEGs in the program: {float(sys.argv[1]) / 1000:.2f} s")
PY
table_row "Thumbnails of 500 12-MP JPEGs" "vipsthumbnail" "not measured" \
  "needs a thumbnail command in pictoralynx-cli to compare the same work"

# 5. The interface thread while images and thumbnails load.
python3 - "${stalls[@]}" <<'PY'
import sys
v = max(map(float, sys.argv[1:]))
print(f"longest stall of the interface thread: {v:.1f} ms (target <= 100) {'OK' if v <= 100 else 'OVER'}")
PY
