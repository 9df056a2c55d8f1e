#!/usr/bin/env bash
# The program's windows against their goals, driven through $PICTORALYNX_BENCH on an X
# display (a virtual one when none is set), with the timings it logs to
# $PICTORALYNX_TIMING_LOG. Pictures count as shown at the paint that puts them on screen,
# in the normal update cycle. Stalls of the interface thread are measured from outside
# the program: bench/ui_ping sends the main window a window-manager ping every 10 ms and
# takes each reply's delay. Each figure is printed beside its goal:
#  - the first image at start-up in a folder of 50,000 files against a one-file folder,
#    and how much start-up adds to the open beyond the running program's figure;
#  - a folder of 12-MP JPEGs chosen to its first image, against the viewer's own decode;
#  - stalls while a 50,000-file folder is chosen and a file in it is added, removed and
#    renamed, and how often the unchanged picture on screen was read again meanwhile;
#  - stepping to the prefetched next image, and stepping faster than any decode;
#  - a folder of 5,000 files listed; thumbnails of 500 12-MP JPEGs against vipsthumbnail.
source "$(dirname "$0")/lib.sh"
if [ -z "${DISPLAY:-}" ]; then
  need xvfb-run
  exec xvfb-run -a -s '-screen 0 1600x1000x24' "$0" "$@"
fi
need vipsthumbnail
BUILD=${PX_BUILD:-$BENCH_ROOT/build}
PX_GUI=${PX_GUI:-$BUILD/out/pictoralynx}
[ -x "$PX_GUI" ] || { echo "build first: the pictoralynx target in $BUILD"; exit 1; }
cmake --build "$BUILD" --target gui_decode_bench ui_ping >/dev/null
DECODE=$BUILD/out/gui_decode_bench
PING=$BUILD/out/ui_ping
FIG="python3 $BENCH_ROOT/bench/gui_figures.py"

data=$BENCH_DATA/gui
if [ ! -f "$data/.done2" ]; then
  rm -rf "$data"
  mkdir -p "$data/photos" "$data/thumbs500" "$data/list5000" "$data/big50000" "$data/one"
  echo "making 20 photos of 12 MP and folders of 500, 5,000 and 50,000 files in $data ..."
  src=$BENCH_ROOT/tests/data/jpeg
  seeds=("$src/pillow/flower.jpg" "$src/image-rs/progressive-cat.jpg" "$src/exif-orientation/Landscape_1.jpg")
  for i in $(seq -w 1 20); do
    s=${seeds[$((10#$i % 3))]}
    "$IM_CONVERT" "$s" -resize 4000x3000\! -modulate 100,100,$((60 + 10#$i * 4)) \
      -attenuate 0.25 +noise Gaussian -quality 90 "$data/photos/photo$i.jpg"
  done
  # Many names over few photos (hard links: the same decoding work, less disk).
  for n in $(seq -w 1 500); do
    ln -f "$data/photos/photo$(printf %02d $(( (10#$n - 1) % 20 + 1 ))).jpg" "$data/thumbs500/img$n.jpg"
  done
  python3 - "$data" <<'PY'
import os, sys
d = sys.argv[1]
for n in range(1, 5001):
    open(f"{d}/list5000/file{n:04d}.jpg", "w").close()
for n in range(1, 50001):
    open(f"{d}/big50000/file{n:05d}.jpg", "w").close()
PY
  # The start file sits in the middle of the large folder's order.
  ln -f "$data/photos/photo01.jpg" "$data/big50000/file25000x.jpg"
  ln -f "$data/photos/photo01.jpg" "$data/one/file25000x.jpg"
  touch "$data/.done2"
fi

# The large folder's first file is a photo, as the tree's choice shows it.
ln -f "$data/photos/photo02.jpg" "$data/big50000/a_first.jpg"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One run of the program with the pinger beside it: scenario, log file, arguments. The
# answer delays go to <log>.ping.
run_gui() {
  local scenario=$1 log=$2; shift 2
  # A fresh thumbnail cache each run: the figures are of first visits.
  rm -rf "$work/cfg" "$work/cache" "$log" "$log.ping"; mkdir -p "$work/cfg"; : > "$log"
  "$PING" "$log" "$log.ping" & local ping=$!
  QT_QPA_PLATFORM=xcb HOME=$work PICTORALYNX_CONFIG_DIR=$work/cfg XDG_CACHE_HOME=$work/cache \
    PICTORALYNX_INSTANCE_SOCKET=$work/socket PICTORALYNX_TIMING_LOG=$log PICTORALYNX_BENCH=$scenario \
    timeout 600 "$PX_GUI" "$@" >/dev/null 2>&1 || true
  echo done >> "$log"  # ends the pinger even when the program did not get there
  wait "$ping" || true
}
median() { python3 -c "import statistics,sys; print(f'{statistics.median(map(float, sys.argv[1:])):.1f}')" "$@"; }
verdict() { python3 -c "import sys; print('OK' if float(sys.argv[1]) <= float(sys.argv[2]) else 'OVER')" "$1" "$2"; }
stalls=()

# 1 and 2. Start-up with a file argument: in a folder of 50,000 files and alone in a
#    folder, alternating (the machine is shared); and what start-up adds to the open.
big=(); one=(); extra_cold=()
for r in 1 2 3 4 5; do
  run_gui first "$work/big$r.log" "$data/big50000/file25000x.jpg"
  big+=("$($FIG shown "$work/big$r.log")")
  extra_cold+=("$($FIG extra "$work/big$r.log")")
  stalls+=("$($FIG stall "$work/big$r.log" "$work/big$r.log.ping" | cut -d' ' -f1)")
  run_gui first "$work/one$r.log" "$data/one/file25000x.jpg"
  one+=("$($FIG shown "$work/one$r.log")")
done
mb=$(median "${big[@]}"); mo=$(median "${one[@]}")
ratio=$(python3 -c "print(f'{$mb / $mo:.2f}')")
echo "first image at start-up: 50,000-file folder ${mb} ms, one-file folder ${mo} ms, ratio ${ratio} (goal <= 1.10) $(verdict "$ratio" 1.10)"

# 3. A folder of 12-MP JPEGs chosen in the running program, against the viewer's own
#    decode of its first file, each run paired with a decode measured right after it.
first=$data/photos/photo01.jpg
ratios=(); shown=(); decodes=(); extra_run=()
for r in 1 2 3 4 5; do
  PICTORALYNX_BENCH_FOLDER=$data/photos run_gui folder "$work/folder$r.log"
  s=$($FIG since "$work/folder$r.log" folder-start)
  d=$("$DECODE" "$first" | awk '{ print $1 }')
  shown+=("$s"); decodes+=("$d")
  ratios+=("$(python3 -c "print($s / $d)")")
  extra_run+=("$($FIG extra "$work/folder$r.log")")
  stalls+=("$($FIG stall "$work/folder$r.log" "$work/folder$r.log.ping" | cut -d' ' -f1)")
done
ec=$(median "${extra_cold[@]}"); er=$(median "${extra_run[@]}")
echo "start-up's share of the first open: open to shown beyond the decode ${ec} ms at start-up, ${er} ms in the running program (goal: start-up <= running + 10 ms) $(verdict "$ec" "$(python3 -c "print($er + 10)")")"
r=$(median "${ratios[@]}")
echo "folder chosen to its first 12-MP JPEG shown: $(median "${shown[@]}") ms, the viewer's decode $(median "${decodes[@]}") ms, ratio ${r} (goal <= 1.10) $(verdict "$r" 1.10)"

# 4. A folder of 50,000 files: chosen, then a file added, removed and renamed outside.
worst=()
for r in 1 2 3; do
  rm -f "$data/big50000/zz_"*
  [ -f "$data/big50000/file30000.jpg" ] || : > "$data/big50000/file30000.jpg"
  PICTORALYNX_BENCH_FOLDER=$data/big50000 PICTORALYNX_BENCH_RENAME=file30000.jpg run_gui bigfolder "$work/bf$r.log"
  line=""
  for p in choose add remove rename; do
    line+="$($FIG stall "$work/bf$r.log" "$work/bf$r.log.ping" "$p" | cut -d' ' -f1) "
  done
  worst+=("$line$($FIG opens "$work/bf$r.log" add remove rename)")
  mv -f "$data/big50000/zz_renamed.jpg" "$data/big50000/file30000.jpg" 2>/dev/null || true
done
python3 - "${worst[@]}" <<'PY'
import sys
runs = [list(map(float, r.split())) for r in sys.argv[1:]]
names = ["choosing the folder", "a file added", "a file removed", "a file renamed"]
for i, name in enumerate(names):
    v = max(r[i] for r in runs)
    print(f"50,000-file folder, {name}: longest stall {v:.1f} ms (goal <= 50) {'OK' if v <= 50 else 'OVER'}")
reads = int(max(r[4] for r in runs))
print(f"50,000-file folder: the unchanged picture on screen read again {reads} times while files changed (goal 0) {'OK' if reads == 0 else 'OVER'}")
PY

# 5. Stepping to the prefetched next image, and stepping with a key every 20 ms.
run_gui step10 "$work/step.log" "$first"
stalls+=("$($FIG stall "$work/step.log" "$work/step.log.ping" | cut -d' ' -f1)")
python3 - $($FIG steps "$work/step.log") <<'PY'
import statistics, sys
v = sorted(map(float, sys.argv[1:]))
print(f"next (prefetched) image: {len(v)} steps, key to shown median {statistics.median(v):.1f} ms, worst {v[-1]:.1f} ms (goal <= 50) {'OK' if v[-1] <= 50 else 'OVER'}")
PY
lat=(); between=()
for r in 1 2 3; do
  run_gui rapid10 "$work/rapid$r.log" "$first"
  read -r l n target <<<"$($FIG rapid "$work/rapid$r.log")"
  lat+=("$l"); between+=("$n")
done
d=$("$DECODE" "$target" | awk '{ print $1 }')
python3 - "$(median "${lat[@]}")" "$d" "$(median "${between[@]}")" <<'PY'
import sys
lat, dec, between = map(float, sys.argv[1:])
goal = 1.2 * dec + 20
print(f"a key every 20 ms (10 keys): last key to its image {lat:.1f} ms, the viewer's decode {dec:.1f} ms, "
      f"{between:.0f} superseded pictures shown on the way (goal <= 1.2 x decode + 20 ms = {goal:.1f}) {'OK' if lat <= goal else 'OVER'}")
PY

# 6. A folder of 5,000 files listed.
listed=()
for r in 1 2 3; do
  PICTORALYNX_BENCH_FOLDER=$data/list5000 run_gui list "$work/list$r.log"
  listed+=("$($FIG field "$work/list$r.log" listed)")
  stalls+=("$($FIG stall "$work/list$r.log" "$work/list$r.log.ping" | cut -d' ' -f1)")
done
v=$(median "${listed[@]}")
echo "5,000 files listed: ${v} ms (goal <= 1000) $(verdict "$v" 1000)"

# 7. Thumbnails of 500 photos against vipsthumbnail.
thumbs=()
for r in 1 2 3; do
  run_gui thumbs "$work/thumbs$r.log" "$data/thumbs500/img001.jpg"
  thumbs+=("$($FIG field "$work/thumbs$r.log" thumbnails)")
  stalls+=("$($FIG stall "$work/thumbs$r.log" "$work/thumbs$r.log.ping" | cut -d' ' -f1)")
done
mkdir -p "$work/vips"
json=$(mktemp)
hyperfine --runs 3 --export-json "$json" -N --style basic \
  "vipsthumbnail --size 80x60 -o $work/vips/%s.jpg $data/thumbs500/*.jpg" >/dev/null 2>&1 || \
hyperfine --runs 3 --export-json "$json" --style basic \
  "vipsthumbnail --size 80x60 -o $work/vips/%s.jpg $data/thumbs500/*.jpg" >/dev/null
vips=$(mean_seconds "$json" 0)
rm -f "$json"
python3 - "$(median "${thumbs[@]}")" "$vips" <<'PY'
import sys
ours, vips = float(sys.argv[1]) / 1000, float(sys.argv[2])
r = ours / vips
print(f"thumbnails of 500 12-MP JPEGs: ours {ours:.2f} s, vipsthumbnail {vips:.2f} s, ratio {r:.2f} (goal <= 1.2) {'OK' if r <= 1.2 else 'OVER'}")
PY

# 8. The interface thread over all the runs above that load images and thumbnails.
python3 - "${stalls[@]}" <<'PY'
import math, sys
v = max(x for x in map(float, sys.argv[1:]) if not math.isnan(x))
print(f"longest stall of the interface thread while images and thumbnails load: {v:.1f} ms (goal <= 100) {'OK' if v <= 100 else 'OVER'}")
PY
echo "longest events on the interface thread over all runs (where the stalls come from):"
$FIG slices "$work"/*.log
