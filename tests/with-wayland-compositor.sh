#!/usr/bin/env bash
# Runs a command in a Wayland session of its own: a headless compositor (weston's headless backend) that is
# stopped after the command. The session looks like a desktop's (XDG_SESSION_TYPE=wayland, no X display), so Qt
# picks its Wayland platform plugin by itself. Exits 77, which the test counts as skipped, with the reason, when
# weston is not installed or cannot start here.
# Usage: with-wayland-compositor.sh command [arguments...]
set -euo pipefail

if ! command -v weston >/dev/null; then
    echo "SKIP: weston is not installed; the run under Wayland needs its headless compositor"
    exit 77
fi

dir="$(mktemp -d)"
compositor=""
stop_compositor() {
    if [[ -n "$compositor" ]]; then
        kill "$compositor" 2>/dev/null || true
        wait "$compositor" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap stop_compositor EXIT

# The compositor's socket goes into a runtime folder of this run's own.
chmod 700 "$dir"
export XDG_RUNTIME_DIR="$dir"
socket=wayland-test
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 >"$dir/weston.log" 2>&1 &
compositor=$!
# Ready once its socket is there; generous for a loaded machine.
for ((tenths = 0; tenths < 600; tenths++)); do
    [[ -S "$dir/$socket" ]] && break
    if ! kill -0 "$compositor" 2>/dev/null; then
        echo "SKIP: weston cannot start here:"
        cat "$dir/weston.log"
        compositor=""
        exit 77
    fi
    sleep 0.1
done
if [[ ! -S "$dir/$socket" ]]; then
    echo "SKIP: weston opened no socket within a minute:"
    cat "$dir/weston.log"
    exit 77
fi

export WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland
unset DISPLAY
"$@"
