#!/usr/bin/env bash
# Builds the libraries, the command-line tool and the unit tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset "asan", folder build-asan/) and runs the tests; the
# fuzz regression inputs are replayed by test_fuzz_regressions among them. The Qt windows
# are left out: their tests are slow under the sanitizers and the main build runs them.
# Extra arguments go to ctest (e.g. -R load).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build-asan/CMakeCache.txt ] || cmake --preset asan >/dev/null
nice -n 5 cmake --build build-asan -j2 2>&1 | grep -Ev '^\[[0-9]+/[0-9]+\] (Building|Linking|Generating)' || true
cmake --build build-asan -j2 >/dev/null   # fails loudly if the filtered build above failed
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizers.supp
cd build-asan
exec ctest -j2 --output-on-failure --timeout 900 "$@"
