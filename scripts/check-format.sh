#!/usr/bin/env bash
# Checks that every C++ source of the repository is formatted as the root's
# .clang-format says, with the clang-format version that file is written for.
# Lists the files that are not and fails; changes nothing.
# Usage: scripts/check-format.sh
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
    echo "$formatter is not installed (scripts/setup.sh installs it)" >&2
    exit 1
fi
# One run over all files; each complaint starts with "file:line:column:".
mapfile -t unformatted < <(git ls-files -z -- '*.c' '*.cpp' '*.h' \
    | xargs -0 "$formatter" --style=file --dry-run --Werror 2>&1 >/dev/null \
    | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if ((${#unformatted[@]})); then
    echo "Not formatted as .clang-format says ($formatter -i fixes them):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "Formatting: every C++ source follows .clang-format."
