#!/usr/bin/env bash
# Sets everything up, then runs the reporter's main job: a report collector
# listens on 127.0.0.1, a demo host starts the reporter beside itself and
# crashes, the report window shows its crash log and console messages, Send
# posts them, the collector's reply comes up as a notice, the stored report is
# printed, and so is the address of its crash group's page. Without a display
# the demo runs on a virtual one and presses Send itself. Usage: scripts/demo.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
demo="$build/demo"
company="Acme"
window_title="$company Crash Reporter"
notice_title="Important Message From $company"
# The window is due within a second of the crash; the rest is for a busy machine.
window_timeout_s=30
# The upload goes to this machine; the reporter ends soon after Send.
send_timeout_s=30

say() { printf '\n==> %s\n' "$*"; }
fail() { printf '\ndemo: %s\n' "$*" >&2; exit 1; }

collector_pid=""
reporter_pid=""
cleanup() {
    if [[ -n "$reporter_pid" ]] && kill -0 "$reporter_pid" 2>/dev/null; then
        kill "$reporter_pid" 2>/dev/null || true
    fi
    if [[ -n "$collector_pid" ]] && kill -0 "$collector_pid" 2>/dev/null; then
        kill -TERM "$collector_pid" 2>/dev/null || true
        wait "$collector_pid" 2>/dev/null || true
    fi
}

start_collector() {
    mkdir -p "$demo/reports"
    # The pages' password, readable by its owner alone (the collector refuses it otherwise).
    token_file="$demo/admin-token"
    if [[ ! -s "$token_file" ]]; then
        (umask 077 && od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$token_file")
    fi
    chmod 600 "$token_file"
    "$build/tools/collector/crash-report-collector" --port 0 --bind 127.0.0.1 --data-dir "$demo/reports" \
        --admin-token-file "$token_file" >"$demo/collector.log" 2>&1 &
    collector_pid=$!
    for _ in $(seq 100); do
        collector_url="$(sed -n 's|^Listening on \(http://127\.0\.0\.1:[0-9]*/\)$|\1|p' "$demo/collector.log")"
        [[ -n "$collector_url" ]] && return 0
        kill -0 "$collector_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$demo/collector.log" >&2
    fail "the report collector did not start (its output is above)"
}

# The demo host crashes on purpose; its status is the signal's.
run_demo_host() {
    local status=0
    "$build/tools/demohost/crash-reporter-demo-host" --server "$collector_url" --company "$company" \
        --reporter "$build/Source/CrashReporter/crash-reporter" --crash-after 3 | tee "$demo/host.log" || status=$?
    reporter_pid="$(sed -n 's/^Started the crash reporter .* (pid \([0-9]*\))$/\1/p' "$demo/host.log")"
    [[ -n "$reporter_pid" ]] || fail "the demo host did not start the reporter (status $status)"
    echo "The demo host ended with status $status (139: killed by SIGSEGV, as planned)."
}

# The window's id, or nothing when it has not come up in time.
wait_for_window() {
    timeout "$1" xdotool search --sync --onlyvisible --name "^$2\$" 2>/dev/null | head -n 1 || true
}

# Nobody can click on a virtual display, so the demo does what a person would:
# types a description into the focused field and clicks Send, whose right and
# bottom edges keep their distance to the window's corner.
press_send() {
    local window="$1" X Y WIDTH HEIGHT SCREEN
    xdotool windowfocus --sync "$window"
    xdotool type --delay 20 "The demo host crashed on purpose."
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -v '^WINDOW=')"
    xdotool mousemove --sync $((X + WIDTH - 50)) $((Y + HEIGHT - 32)) click 1
}

drive_report_window() {
    local window notice
    window="$(wait_for_window "$window_timeout_s" "$window_title")"
    [[ -n "$window" ]] || fail "no report window within $window_timeout_s s"
    sleep 1
    import -window root "$demo/report-window.png"
    echo "The report window is on screen: $demo/report-window.png"
    say "Pressing \"Send to $company\""
    press_send "$window"
    timeout "$send_timeout_s" tail --pid="$reporter_pid" -f /dev/null \
        || fail "the reporter did not end within $send_timeout_s s after Send"
    notice="$(wait_for_window 10 "$notice_title")"
    if [[ -n "$notice" ]]; then
        sleep 0.5
        import -window root "$demo/notice.png"
        echo "The collector's reply is shown as a notice: $demo/notice.png"
        xdotool windowfocus --sync "$notice"
        xdotool key Return
    else
        echo "No notice with the collector's reply came up."
    fi
}

wait_for_the_user() {
    echo "The report window opens in a moment: read the crash log and the console"
    echo "messages, then press \"Send to $company\" (or \"Don't Send\")."
    tail --pid="$reporter_pid" -f /dev/null
}

show_stored_report() {
    local id
    id="$(sed -n 's/^.* Stored report \([0-9a-f-]*\) from .*$/\1/p' "$demo/collector.log" | tail -n 1)"
    if [[ -z "$id" ]]; then
        echo "No report was stored (declined, or the upload failed; the reporter's log is above)."
        return 1
    fi
    say "The collector stored the report"
    rm -rf "$demo/export"
    "$build/tools/collector/crash-report-collector" --data-dir "$demo/reports" --export "$demo/export" >/dev/null
    python3 -m json.tool "$demo/export/$id.json"
    echo
    echo "Stored report $id, exported to $demo/export/$id.json"
    group_id="$(curl --silent --noproxy '*' --header "Authorization: Bearer $(cat "$token_file")" \
        "${collector_url}api/reports/$id" | python3 -c 'import json, sys; print(json.load(sys.stdin)["groupId"])')"
}

show_crash_groups() {
    say "The collector's crash groups"
    echo "Its crash group's page: ${collector_url}groups/$group_id"
    echo "All crash groups:       $collector_url"
    echo "The browser asks for a password: any user name, and the token in $token_file."
    if [[ "$1" == no && -t 0 ]]; then
        read -r -p "The collector serves them until you press Enter. "
    fi
}

run_demo() {
    local driven="$1"
    mkdir -p "$demo"
    # The console log file stands in for the journal where there is none; one demo's messages at a time.
    export ZB_LOCAL_LIBRARY_DIR="$demo/local"
    rm -f "$ZB_LOCAL_LIBRARY_DIR/Logs/Console/$(id -u)/console.log"
    trap cleanup EXIT
    trap 'exit 130' INT TERM

    say "Starting the report collector"
    start_collector
    echo "Listening on $collector_url, storing reports in $demo/reports/collector.sqlite"

    say "Starting the demo host, which starts the reporter and crashes"
    run_demo_host
    echo "Its crash log: $(ls -t "${ZB_USER_LIBRARY_DIR:-${XDG_STATE_HOME:-$HOME/.local/state}}"/Logs/DiagnosticReports/crash-reporter-demo-host_* 2>/dev/null | head -n 1)"

    say "The reporter (pid $reporter_pid) shows the report"
    if [[ "$driven" == yes ]]; then
        drive_report_window
    else
        wait_for_the_user
    fi
    show_stored_report
    show_crash_groups "$driven"
}

if [[ "${1:-}" == "--on-virtual-display" ]]; then
    run_demo yes
    exit
fi

"$root/scripts/setup.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    say "No display (\$DISPLAY and \$WAYLAND_DISPLAY are unset): the demo runs on a virtual X display"
    echo "(xvfb-run -a). Nobody can click there, so the demo presses Send itself and"
    echo "leaves screenshots of the report window and of the notice."
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-virtual-display
fi
run_demo no
