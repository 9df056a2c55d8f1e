# Shared helpers for the benchmark scripts (source it).
set -euo pipefail
BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The command-line tool of the default build (override with PX_CLI=...).
PX_CLI=${PX_CLI:-$BENCH_ROOT/build/out/pictoralynx-cli}
# Generated data sets are cached here between runs.
BENCH_DATA=${BENCH_DATA:-$BENCH_ROOT/build/bench-data}
mkdir -p "$BENCH_DATA"
IM_CONVERT=$( [ -x /usr/bin/convert ] && echo /usr/bin/convert || echo convert )

need() { command -v "$1" >/dev/null || { echo "bench: $1 is missing (scripts/install-deps.sh)"; exit 1; }; }
need_cli() { [ -x "$PX_CLI" ] || { echo "bench: build first: scripts/build.sh (or set PX_CLI)"; exit 1; }; }

# A fresh output folder with ours/ and theirs/ inside, removed at exit: $out.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/ours" "$out/theirs"

# compare NAME REFERENCE OURS_CMD THEIRS_CMD [OURS_DIR THEIRS_DIR]: the two commands timed
# in alternation (bench/paired.py), the median ratio ours / theirs printed; when the commands
# write into the two folders given, the folders are emptied before each run and the sizes of
# what each side wrote are printed too. With GOAL set (GOAL=0.8 compare ...), the ratio is
# printed beside that goal. Rows also go to $BENCH_TABLE (bench/run_all.sh).
compare() {
  local options=()
  [ $# -ge 6 ] && options=(--outputs "$5" "$6")
  [ -n "${GOAL:-}" ] && options+=(--goal "$GOAL")
  python3 "$BENCH_ROOT/bench/paired.py" "${options[@]}" "$1" "$2" "$3" "$4"
}

# mean_seconds JSON_FILE INDEX: the mean of the INDEX-th command of a hyperfine export.
mean_seconds() {
  python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]['mean'])" "$1" "$2"
}

# table_row NAME REFERENCE FIGURE [NOTE]: a row of the table without a timed comparison.
table_row() {
  [ -n "${BENCH_TABLE:-}" ] && printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" >>"$BENCH_TABLE"
  return 0
}

# peak_rss_kb CMD...: maximum resident set size of a command, in KiB.
peak_rss_kb() {
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

# gui_photos: the windows' photo sets, made once; prints their folder ($BENCH_DATA/gui_photos):
# photos/ (20 photos of 12 MP), thumbs500/ (500 names over them, hard links: the same
# decoding work, less disk), list5000/ (5,000 empty .jpg files).
gui_photos() {
  local data=$BENCH_DATA/gui_photos
  if [ ! -f "$data/.done" ]; then
    mkdir -p "$data/photos" "$data/thumbs500" "$data/list5000"
    echo "making 20 photos of 12 MP in $data ..." >&2
    local src=$BENCH_ROOT/tests/data/jpeg i n s
    local seeds=("$src/pillow/flower.jpg" "$src/image-rs/progressive-cat.jpg" "$src/exif-orientation/Landscape_1.jpg")
    for i in $(seq -w 1 20); do
      s=${seeds[$((10#$i % 3))]}
      "$IM_CONVERT" "$s" -resize 4000x3000\! -modulate 100,100,$((60 + 10#$i * 4)) \
        -attenuate 0.25 +noise Gaussian -quality 90 "$data/photos/photo$i.jpg"
    done
    for n in $(seq -w 1 500); do
      ln -f "$data/photos/photo$(printf %02d $(( (10#$n - 1) % 20 + 1 ))).jpg" "$data/thumbs500/img$n.jpg"
    done
    for n in $(seq -w 1 5000); do : > "$data/list5000/file$n.jpg"; done
    touch "$data/.done"
  fi
  echo "$data"
}
