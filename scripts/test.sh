#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite.
# Usage: scripts/test.sh [--sanitize]   (--sanitize: AddressSanitizer + UBSan build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" "$@"
build_dir="$root/build"
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir="$root/build-sanitize"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
# The suite's test time, and where it goes, at the end where it is seen.
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
status=0
ctest --test-dir "$build_dir" --output-on-failure -j2 | tee "$output" || status=$?
echo
echo "Slowest tests:"
sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .]*[A-Za-z*][^0-9]* \([0-9.]*\) sec$/\2 \1/p' "$output" \
    | sort -rn | head -5 | awk '{ printf "  %8.2f s  %s\n", $1, $2 }'
grep '^Total Test time (real)' "$output" || echo "No test time: ctest did not finish"
exit "$status"
