#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (only what is missing),
# then configures and builds. Usage: scripts/setup.sh [--sanitize]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"
cmake_flags=()
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir="$root/build-sanitize"
    cmake_flags+=(-DZB_SANITIZE=ON -DZB_BUILD_BENCH=OFF)
fi

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache clang-format
    qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libqt6opengl6-dev
    libcurl4-openssl-dev zlib1g-dev libsystemd-dev qtkeychain-qt6-dev
    # symbolizer: debug information, build IDs, debuginfod client
    libdw-dev libdebuginfod-dev
    # tests: virtual display, input, accessibility, servers, journal files
    xvfb xauth xdotool dbus dbus-x11 at-spi2-core python3-pyatspi imagemagick tesseract-ocr
    squid apache2-utils systemd-journal-remote libcpp-httplib-dev curl python3 gnome-keyring openssl
    # a report server whose multipart parser enforces RFC 2046
    python3-aiohttp
    # symbolizer tests and benchmark: split debug files, a debuginfod server, eu-addr2line as the baseline
    binutils debuginfod elfutils
    # the all-thread benchmark's baseline: gdb's "thread apply all bt" on the same host
    gdb
    # fonts for the window on a virtual display (OCR reads it); benchmarks watch X windows appear
    fonts-dejavu-core libxcb1-dev
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${cmake_flags[@]}" >/dev/null
cmake --build "$build_dir"
