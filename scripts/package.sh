#!/usr/bin/env bash
# Builds the Debian packages crash-reporter, libcrash-reporter-client0, libcrash-reporter-client-dev and
# crash-report-collector from a build for /usr (in build-package/), into packages/ or the folder given.
# Needs what scripts/setup.sh installs. Further arguments go to CMake's configure step.
# Usage: scripts/package.sh [--output FOLDER] [cmake options...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
output="$root/packages"
if [[ "${1:-}" == "--output" ]]; then
    output="$(realpath -m "$2")"
    shift 2
fi
build_dir="$root/build-package"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DZB_BUILD_TESTS=OFF -DZB_BUILD_BENCH=OFF "${launcher[@]}" "$@" >/dev/null
cmake --build "$build_dir"
mkdir -p "$output"
(cd "$build_dir" && cpack -G DEB -B "$output" >/dev/null)
rm -rf "$output/_CPack_Packages"
ls -1 "$output"/*.deb
