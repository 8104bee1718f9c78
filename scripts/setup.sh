#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (only what is missing),
# then configures and builds. Usage: scripts/setup.sh [--sanitize]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$root/build"
# Our own work keeps its warnings at zero; packagers build without -Werror.
cmake_flags=(-DZB_WARNINGS_AS_ERRORS=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
    build_dir="$root/build-sanitize"
    cmake_flags+=(-DZB_SANITIZE=ON -DZB_BUILD_BENCH=OFF)
fi

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache clang-format clang-format-14
    qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libqt6opengl6-dev
    libcurl4-openssl-dev zlib1g-dev libsystemd-dev qtkeychain-qt6-dev
    # symbolizer: debug information, build IDs, debuginfod client
    libdw-dev libdebuginfod-dev
    # tests: virtual display, input, accessibility, servers, journal files
    xvfb xauth xdotool dbus dbus-x11 at-spi2-core python3-pyatspi imagemagick tesseract-ocr
    squid apache2-utils systemd-journal-remote libcpp-httplib-dev curl python3 gnome-keyring openssl
    # a report server whose multipart parser enforces RFC 2046
    python3-aiohttp
    # the collector's stores (Qt SQL's SQLite and PostgreSQL drivers); its tests' PostgreSQL server and browser
    libqt6sql6-sqlite libqt6sql6-psql postgresql chromium
    # symbolizer tests and benchmark: split debug files, a debuginfod server, eu-addr2line as the baseline
    binutils debuginfod elfutils
    # the all-thread benchmark's baseline: gdb's "thread apply all bt" on the same host
    gdb
    # fonts for the window on a virtual display (OCR reads it); benchmarks watch X windows appear
    fonts-dejavu-core libxcb1-dev
    # the reporter on a Wayland session: Qt's Wayland platform plugin; the tests' headless Wayland compositor
    qt6-wayland weston
    # packaging: manual pages from the programs' --help, Debian packages built and checked
    help2man dpkg-dev fakeroot lintian
)

# Services whose packages enable them for the whole machine, while the tests start their own with their own
# settings.
test_services=(squid)

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Stopped and masked where systemd manages services; a container without a service manager has none to stop.
if [[ -d /run/systemd/system ]]; then
    for service in "${test_services[@]}"; do
        if [[ "$(systemctl is-enabled "$service" 2>/dev/null)" != masked ]]; then
            echo "Stopping and masking the $service service: the tests start their own $service."
            $sudo systemctl mask --now "$service" >/dev/null
        fi
    done
else
    echo "No service manager runs here: the ${test_services[*]} service is left as its package set it up."
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "${cmake_flags[@]}" >/dev/null
cmake --build "$build_dir"
