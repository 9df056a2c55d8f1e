#!/usr/bin/env bash
# The conversion dialog against the command line on the same batch: 200 photos to JPEG
# quality 80 (YCbCr), one worker per core on both sides. The dialog is the real one, driven
# offscreen (conversion_dialog_bench); it also reports the longest stall of its event loop.
source "$(dirname "$0")/lib.sh"
need hyperfine
[ -x "$PX_CLI" ] || { echo "build first: scripts/build.sh (or set PX_CLI)"; exit 1; }
build=$(dirname "$(dirname "$PX_CLI")")
cmake --build "$build" --target conversion_dialog_bench >/dev/null
driver=$build/out/conversion_dialog_bench
source "$(dirname "$0")/conversion_data.sh"  # sets $data

profile=$out/profile
mkdir -p "$profile"
mkdir -p "$out/cli" "$out/dialog"
files=("$data"/photo*)
cores=$(nproc)
echo "${#files[@]} files, $cores cores"

cli="env PICTORALYNX_CONFIG_DIR=$profile $PX_CLI convert --format jpeg --set JPEG_ColorSpace=2 --jobs $cores --overwrite -o $out/cli ${files[*]}"
dialog="env QT_QPA_PLATFORM=offscreen $driver $out/dialog ${files[*]}"

json=$(mktemp)
hyperfine --warmup 1 --runs "${BENCH_RUNS:-3}" --export-json "$json" --style basic -n dialog "$dialog" -n cli "$cli"
a=$(mean_seconds "$json" 0)
b=$(mean_seconds "$json" 1)
rm -f "$json"
python3 - "$a" "$b" <<'PY'
import sys
a, b = float(sys.argv[1]), float(sys.argv[2])
r = a / b
print(f"dialog {a:.2f} s, command line {b:.2f} s, ratio {r:.3f} (target <= 1.05) {'OK' if r <= 1.05 else 'OVER'}")
PY
# The same files as the command line writes them.
cmp -s "$out/dialog/photo000.jpg" "$out/cli/photo000.jpg" && echo "outputs identical (photo000.jpg)" || echo "outputs DIFFER"
echo "stall during one more run of the dialog:"
env QT_QPA_PLATFORM=offscreen "$driver" "$out/dialog" "${files[@]}"
