#!/usr/bin/env bash
# Builds the libraries, the command-line tool and the unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset "asan", folder build-asan/) and runs the tests; the
# fuzz regression inputs are replayed by test_fuzz_regressions among them. The Qt windows
# are left out: their tests are slow under the sanitizers and the main build runs them.
#   --core   only the fuzz replays and the load, command-line, conversion and editing
#            tests, with what they link (what CI runs by default: it fits CI's time)
# Further arguments go to ctest (e.g. -R Load), or with --core to each test program
# (e.g. --gtest_filter=Gif*).
set -euo pipefail
cd "$(dirname "$0")/.."
core=0
[ "${1:-}" = --core ] && { core=1; shift; }
[ -f build-asan/CMakeCache.txt ] || cmake --preset asan >/dev/null

tests=()
# The fuzz replays through every reader, the load and I/O core, the command line, the
# conversion engine and editing: the code that takes outside input. Together they build
# every codec; the per-format unit tests and the platform's are left to the full run.
[ "$core" = 1 ] && tests=(test_fuzz_regressions test_io test_load test_cli test_cli_tool test_conversion test_editing)
targets=()
[ "${#tests[@]}" -gt 0 ] && targets=(--target "${tests[@]}")

nice -n 5 cmake --build build-asan -j2 "${targets[@]}" 2>&1 | grep -Ev '^\[[0-9]+/[0-9]+\] (Building|Linking|Generating)' || true
cmake --build build-asan -j2 "${targets[@]}" >/dev/null   # fails loudly if the filtered build above failed
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers.supp
cd build-asan
[ "$core" = 1 ] || exec ctest -j2 --output-on-failure --timeout 900 "$@"

# ctest knows the tests by their cases' names, not by program: the programs run directly,
# with the environment ctest would give them; arguments go to each program.
export PX_TESTDATA=$(sed -n 's/^PX_TESTDATA_DIR:[A-Z]*=//p' CMakeCache.txt)
failed=()
for t in "${tests[@]}"; do
  log=$(mktemp)
  if timeout 900 "tests/$t" "$@" >"$log" 2>&1; then
    echo "passed: $t ($(grep -m1 -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$log"))"
  else
    cat "$log"
    echo "FAILED: $t"
    failed+=("$t")
  fi
  rm -f "$log"
done
[ "${#failed[@]}" = 0 ] || { echo "failed under the sanitizers: ${failed[*]}"; exit 1; }
