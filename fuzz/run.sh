#!/usr/bin/env bash
# Builds one harness and runs it: fuzz/run.sh NAME SECONDS [SEED_DIR...]
# Small valid files in fuzz/seeds/NAME start the corpus. Each harness gets its own build folder (build-fuzz-NAME) so several can be built at
# once. Findings land in fuzz/findings/NAME; keep real ones in fuzz/regressions/NAME so
# ctest replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?harness name, e.g. bmp}
seconds=${2:-600}
shift 2 || true
build=build-fuzz-$name
[ -f "$build/CMakeCache.txt" ] || cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "fuzz_$name" -j2
corpus=$build/corpus
mkdir -p "$corpus" "fuzz/findings/$name"
seeds=("$@")
[ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
[ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
exec "$build/fuzz/fuzz_$name" "$corpus" "${seeds[@]}" -max_total_time="$seconds" \
  -rss_limit_mb=2048 -timeout=10 -artifact_prefix="fuzz/findings/$name/" -print_final_stats=1
