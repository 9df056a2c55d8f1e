#!/usr/bin/env bash
# Builds the harnesses and runs one: fuzz/run.sh NAME SECONDS [SEED_DIR...]
# Findings land in fuzz/findings/NAME; keep real ones in fuzz/regressions/NAME so
# ctest replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?harness name, e.g. bmp}
seconds=${2:-600}
shift 2 || true
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target "fuzz_$name" -j2
corpus=build-fuzz/corpus/$name
mkdir -p "$corpus" "fuzz/findings/$name"
seeds=("$@")
[ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
exec "build-fuzz/fuzz/fuzz_$name" "$corpus" "${seeds[@]}" -max_total_time="$seconds" \
  -rss_limit_mb=2048 -timeout=10 -artifact_prefix="fuzz/findings/$name/" -print_final_stats=1
