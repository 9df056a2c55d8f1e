#!/usr/bin/env bash
# Prints every figure of the README's Performance table: runs each benchmark script (all,
# or those named) and collects their rows into one table at the end. Every row times the
# same work on both sides, in alternating pairs, and shows output sizes where the files
# written differ. Builds what it needs first; generated data sets are kept in
# build/bench-data. BENCH_RUNS=N sets the pairs per row (default 5).
# Usage: bench/run_all.sh [bmp jpeg_png gif tiff tga_pnm jpeg2000 psd dicom_pspdf raw conversion editing modern_formats frames gui]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh pictoralynx pictoralynx-cli dcrawlib gui_decode_bench gif_lzw_bench undo_bench

BENCH_TABLE=$(mktemp)
export BENCH_TABLE
trap 'rm -f "$BENCH_TABLE"' EXIT
all=(bmp jpeg_png gif tiff tga_pnm jpeg2000 psd dicom_pspdf raw conversion editing modern_formats frames gui)
for name in "${@:-${all[@]}}"; do
  echo
  echo "== bench/$name.sh"
  bash "bench/$name.sh"
done

echo
echo "Ratios are our wall time over the reference's (median of paired runs; lower is faster),"
echo "on $(nproc) cores, $(date -u +%Y-%m-%d)."
echo
python3 - "$BENCH_TABLE" <<'PY'
import sys
print("| benchmark | reference | ratio | output size, ours vs reference |")
print("|---|---|---|---|")
for line in open(sys.argv[1]):
    name, reference, figure, note = (line.rstrip("\n").split("\t") + [""] * 4)[:4]
    print(f"| {name} | {reference} | {figure} | {note.replace('output ', '')} |")
PY
