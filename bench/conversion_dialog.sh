#!/usr/bin/env bash
# The conversion dialog against the command line on the same batch: 200 photos to JPEG
# quality 80 (YCbCr), one worker per core on both sides, timed in alternation. The dialog
# is the real one, driven by conversion_dialog_bench; its stalls are measured from outside
# its event loop by bench/ui_ping (a window-manager ping every 10 ms, each reply's delay),
# on a virtual display. Each figure is printed beside its goal.
#   BENCH_RUNS=N   pairs timed (default 3);  BENCH_FILES=N   a smaller batch (default 200)
source "$(dirname "$0")/lib.sh"
if [ -z "${DISPLAY:-}" ]; then
  need xvfb-run
  exec xvfb-run -a -s '-screen 0 1600x1000x24' "$0" "$@"
fi
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh (or set PX_CLI)"; exit 1; }
build=$(dirname "$(dirname "$PX_CLI")")
cmake --build "$build" --target conversion_dialog_bench ui_ping >/dev/null
driver=$build/out/conversion_dialog_bench
ping=$build/out/ui_ping
source "$(dirname "$0")/conversion_data.sh"  # sets $data

profile=$out/profile
mkdir -p "$profile" "$out/cli" "$out/dialog"
files=("$data"/photo*)
files=("${files[@]:0:${BENCH_FILES:-200}}")
cores=$(nproc)
echo "${#files[@]} files, $cores cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

cli="env PICTORALYNX_CONFIG_DIR=$profile $PX_CLI convert --format jpeg --set JPEG_ColorSpace=2 --jobs $cores --overwrite -o $out/cli ${files[*]}"
dialog="env QT_QPA_PLATFORM=offscreen $driver $out/dialog ${files[*]}"

line=$(python3 "$BENCH_ROOT/bench/paired.py" --runs "${BENCH_RUNS:-3}" --warmup "${BENCH_WARMUP:-1}" \
  --outputs "$out/dialog" "$out/cli" "conversion dialog" "command line" "$dialog" "$cli")
echo "$line"
python3 - "$line" <<'PY'
import re, sys
r = float(re.search(r"ratio ([0-9.]+)", sys.argv[1]).group(1))
print(f"dialog against the command line: ratio {r:.2f} (goal <= 1.05) {'OK' if r <= 1.05 else 'OVER'}")
PY
# The same files as the command line writes them.
cmp -s "$out/dialog/photo000.jpg" "$out/cli/photo000.jpg" && echo "outputs identical (photo000.jpg)" || echo "outputs DIFFER"

# One more run of the dialog on the display, pinged from outside; then the same window
# idle for as long, which shows what the machine alone costs (on a busy machine that
# share can exceed the goal by itself).
stall() {  # log pings -> longest delay of a ping sent within the logged run
  python3 - "$1" "$2" <<'PY'
import sys
marks = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if len(parts) >= 3:
        marks[parts[1]] = float(parts[2])
lo, hi = marks["run-start"], marks["run-end"]
# A ping sent shortly before the run and answered inside it counts as well.
delays = [float(d) for s, d in (l.split() for l in open(sys.argv[2]) if l.strip()) if lo - 20 <= float(s) <= hi]
print(f"{max(delays) if delays else float('nan'):.0f} {len(delays)} {hi - lo:.0f}")
PY
}
pinged() {  # log, driver arguments...
  local log=$1; shift
  : > "$log"
  "$ping" "$log" "$log.ping" & local pinger=$!
  QT_QPA_PLATFORM=xcb "$driver" --log "$log" "$@" || true
  echo "0 done" >> "$log"  # ends the pinger even when the driver did not get there
  wait "$pinger" || true
}
rm -rf "$out/dialog"/*
pinged "$out/run.log" "$out/dialog" "${files[@]}"
read -r worst count span < <(stall "$out/run.log" "$out/run.log.ping")
pinged "$out/idle.log" --idle "$span" "$out/dialog" "${files[@]}"
read -r idle _ _ < <(stall "$out/idle.log" "$out/idle.log.ping")
verdict=$(python3 -c "print('OK' if float('$worst') <= 50 else 'OVER')")
echo "longest interface stall during the run: $worst ms over $count pings (goal <= 50) $verdict;" \
  "the same window idle for as long right after: $idle ms; load $(cut -d' ' -f1-3 /proc/loadavg)"
