#!/usr/bin/env bash
# Builds everything (installing missing packages first) and runs every test; ends with
# ctest's summary and the test data that was missing, if any. Arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -d tests/data ] || echo "tests/data is missing: the tests that read the conformance suites will be skipped." >&2
scripts/build.sh
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" "$@") || status=$?
# Tests skip, naming the file, when their test data is missing: say which in one place.
missing=$(grep -ho 'test data missing: [^ ]*' build/Testing/Temporary/LastTest*.log 2>/dev/null | sort -u || true)
if [ -n "$missing" ]; then
  echo
  echo "Skipped for missing test data:"
  echo "$missing" | sed 's/^test data missing: /  /'
fi
exit "$status"
