#!/usr/bin/env bash
# Runs a command on a virtual X server of its own, and stops the server after it.
# Usage: with-virtual-display.sh command [arguments...]
#
# Tests run side by side, so the server picks a free display number itself
# (-displayfd): "xvfb-run -a" picks one before its server starts, and two runs
# can race for it. -noreset keeps the server from regenerating when its last
# client leaves: a client connecting at that moment cannot open the display.
set -euo pipefail

dir="$(mktemp -d)"
server=""
stop_server() {
    if [[ -n "$server" ]]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap stop_server EXIT

export XAUTHORITY="$dir/Xauthority"
cookie="$(mcookie)"
# The server takes only the cookie from its file; the display number is not known yet.
touch "$XAUTHORITY"
xauth -q add :0 . "$cookie"
mkfifo "$dir/display"
Xvfb -displayfd 3 -nolisten tcp -noreset -auth "$XAUTHORITY" -screen 0 1280x1024x24 \
    3>"$dir/display" 2>"$dir/server.log" &
server=$!
if ! read -r number <"$dir/display"; then
    echo "The virtual X server did not start:" >&2
    cat "$dir/server.log" >&2
    exit 1
fi
xauth -q add ":$number" . "$cookie"
export DISPLAY=":$number"
"$@"
