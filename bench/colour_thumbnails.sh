#!/usr/bin/env bash
# Colour management and the shared thumbnail cache in the running program (offscreen,
# timings from $PICTORALYNX_TIMING_LOG), each figure from both sides in one run:
#  1. a 24-MP JPEG tagged with a wide-gamut profile shown with colour management on,
#     against the same program with it off (request to picture on screen, median of
#     paired runs; goal: at most 15 % more);
#  2. all thumbnails of a folder of 500 photos on the second visit (read from the cache
#     the first visit filled), against the first visit (goal: at most 10 % of its time).
# `colour_thumbnails.sh display` runs only the first, `thumbs` only the second.
source "$(dirname "$0")/lib.sh"
which=${1:-all}
BUILD=${PX_BUILD:-$BENCH_ROOT/build}
PX_GUI=${PX_GUI:-$BUILD/out/pictoralynx}
[ -x "$PX_GUI" ] || { echo "build first: the pictoralynx target in $BUILD"; exit 1; }
WIDE=${PX_WIDE_PROFILE:-/usr/share/color/icc/ghostscript/a98.icc}
[ -f "$WIDE" ] || { echo "bench: no wide-gamut profile at $WIDE (ghostscript, or set PX_WIDE_PROFILE)"; exit 1; }

tagged=$BENCH_DATA/colour/tagged24.jpg
# The photo set (made on first use) is the source of the tagged photo and the folder.
[ -f "$tagged" ] && [ "$which" = display ] || data=$(gui_photos)
if [ ! -f "$tagged" ]; then
  mkdir -p "$(dirname "$tagged")"
  # A 6000 x 4000 photo carrying the profile (assigned, not converted to).
  "$IM_CONVERT" "$data/photos/photo01.jpg" -resize 6000x4000\! -profile "$WIDE" -quality 90 "$tagged"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One run: scenario, log, colour management (1/0), thumbnail cache folder, arguments.
run_gui() {
  local scenario=$1 log=$2 colour=$3 cache=$4; shift 4
  rm -rf "$work/cfg"; mkdir -p "$work/cfg"
  printf '; Pictoralynx registry store, format 1. Keys in brackets, one value per line.\n\n[HKEY_CURRENT_USER\\Software\\Pictoralynx\\Preferences]\n"ColourManagement"="%s"\n' \
    "$colour" > "$work/cfg/registry.reg"
  QT_QPA_PLATFORM=offscreen HOME=$work PICTORALYNX_CONFIG_DIR=$work/cfg XDG_CACHE_HOME=$cache \
    PICTORALYNX_INSTANCE_SOCKET=$work/socket PICTORALYNX_TIMING_LOG=$log PICTORALYNX_BENCH=$scenario \
    timeout 900 "$PX_GUI" "$@" >/dev/null 2>&1
}
field() { awk -v e="$2" '$2 == e { print $3 }' "$1"; }

# 1. Showing the tagged photo, on and off in turn (the machine is shared: pairs, median).
if [ "$which" != thumbs ]; then
on=(); off=(); ratios=()
for r in 1 2 3 4 5; do
  run_gui first "$work/on$r.log" 1 "$work/cache-colour" "$tagged"
  run_gui first "$work/off$r.log" 0 "$work/cache-colour" "$tagged"
  a=$(field "$work/on$r.log" shown); b=$(field "$work/off$r.log" shown)
  on+=("$a"); off+=("$b"); ratios+=("$(python3 -c "print($a / $b)")")
done
python3 - "${on[*]}" "${off[*]}" "${ratios[*]}" <<'PY'
import statistics, sys
on, off, ratios = ([float(x) for x in a.split()] for a in sys.argv[1:])
r = statistics.median(ratios)
print(f"24-MP tagged JPEG shown: colour management on {statistics.median(on):.1f} ms, off {statistics.median(off):.1f} ms, "
      f"+{(r - 1) * 100:.1f} % (median of paired runs; goal <= +15 %) {'OK' if r <= 1.15 else 'OVER'}")
PY
# The viewer's decode alone, in one process per side (median of 5 each), for reference.
if [ -x "$BUILD/out/gui_decode_bench" ]; then
  d_on=(); d_off=()
  for r in 1 2 3; do
    d_on+=("$("$BUILD/out/gui_decode_bench" --colour=on "$tagged" | awk '{print $1}')")
    d_off+=("$("$BUILD/out/gui_decode_bench" --colour=off "$tagged" | awk '{print $1}')")
  done
  python3 - "${d_on[*]}" "${d_off[*]}" <<'PY'
import statistics, sys
on, off = (statistics.median(float(x) for x in a.split()) for a in sys.argv[1:])
print(f"24-MP tagged JPEG, viewer decode alone: on {on:.1f} ms, off {off:.1f} ms, +{(on / off - 1) * 100:.1f} % "
      f"(for reference; the goal above is on the picture shown)")
PY
fi
fi
[ "$which" = display ] && exit 0

# 2. A folder of 500 photos visited twice with one thumbnail cache, three times over.
firsts=(); seconds=(); ratios=()
for r in 1 2 3; do
  rm -rf "$work/cache"
  run_gui thumbs "$work/visit1-$r.log" 1 "$work/cache" "$data/thumbs500/img001.jpg"
  run_gui thumbs "$work/visit2-$r.log" 1 "$work/cache" "$data/thumbs500/img001.jpg"
  a=$(field "$work/visit1-$r.log" thumbnails); b=$(field "$work/visit2-$r.log" thumbnails)
  firsts+=("$a"); seconds+=("$b"); ratios+=("$(python3 -c "print($b / $a)")")
done
entries=$(find "$work/cache/thumbnails/normal" -name '*.png' | wc -l)
python3 - "${firsts[*]}" "${seconds[*]}" "${ratios[*]}" "$entries" <<'PY'
import statistics, sys
firsts, seconds, ratios = ([float(x) for x in a.split()] for a in sys.argv[1:4])
r = statistics.median(ratios)
print(f"500 thumbnails: first visit {statistics.median(firsts) / 1000:.2f} s, second visit (from the shared cache, "
      f"{sys.argv[4]} entries) {statistics.median(seconds) / 1000:.2f} s, {r * 100:.1f} % of the first "
      f"(goal <= 10 %) {'OK' if r <= 0.10 else 'OVER'}")
PY
