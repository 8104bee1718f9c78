#!/usr/bin/python3
"""A host that links the crash reporter client starts the real reporter through it, then crashes. The reporter
must notice the host's end, find the log the client wrote, and show it in its window, read back through the
accessibility bus as a screen reader would. On an X display or in a Wayland session, whichever the driver runs in;
in a Wayland session the reporter must have chosen Qt's Wayland platform plugin by itself.

Usage (with tests/e2e on PYTHONPATH): with-virtual-display.sh (or with-wayland-compositor.sh) dbus-run-session --
    test_client_e2e.py path/to/crashing-host path/to/crash-reporter
"""

import os
import re
import signal
import sys
import tempfile

from client_hosts import (as_shown, environment, on_wayland, platform_plugin, shown_crash_log, start_host,
                          window_active, window_shown)
from e2e_checks import check, finish
from e2e_screen import wait_until

HOST = "crashing-host"
VERSION = "3.1.4 (build 159)"
IDENTIFIER = "org.example.CrashingHost"
# The log is there before the host has ended, so the first scan finds it; the rest is start-up and drawing.
WINDOW_DUE_S = 10


def read(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        return text.read()


def main():
    host_program, reporter_program = (os.path.abspath(path) for path in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as root:
        library = os.path.join(root, "library")
        env = dict(environment(root), HOST_VERSION=VERSION, HOST_IDENTIFIER=IDENTIFIER)
        reporter_log_path = os.path.join(root, "reporter.log")
        # The reporter inherits the host's standard error: its log lines land in this file.
        with open(reporter_log_path, "w") as reporter_log:
            host, outcome = start_host(host_program, reporter_program, env, reporter_log)
        reporter_pid = int(outcome.get("pid", "0"))
        try:
            if not check(outcome.get("status") == "0" and reporter_pid > 0,
                         "the client starts the reporter (%s)" % outcome.get("message")):
                return
            log = lambda: read(reporter_log_path)
            check(wait_until(lambda: "Watching process %d" % host.pid in log(), 10),
                  "the reporter watches the host's own pid")

            host.stdin.close()
            host.wait(timeout=10)
            check(host.returncode == -signal.SIGSEGV, "the host dies of SIGSEGV (%s)" % host.returncode)
            logs_folder = os.path.join(library, "Logs", "DiagnosticReports")
            logs = sorted(os.listdir(logs_folder)) if os.path.isdir(logs_folder) else []
            if not check(len(logs) == 1 and logs[0].startswith(HOST + "_"), "the client wrote one log: %s" % logs):
                return

            check(wait_until(lambda: "%s terminated unexpectedly - preparing report" % HOST in log(), 5),
                  "the reporter notices the host's end")
            if not check(wait_until(lambda: window_shown(reporter_pid), WINDOW_DUE_S, step=0.1),
                         "the report window opens"):
                return
            # A headless compositor has no seat, so no window there can have the keyboard's focus.
            if not on_wayland():
                check(wait_until(lambda: window_active(reporter_pid), WINDOW_DUE_S, step=0.1),
                      "the report window is the active one")
            expected_plugin = "wayland" if on_wayland() else "xcb"
            check(platform_plugin(reporter_pid) == expected_plugin,
                  "the reporter runs on Qt's %s platform plugin (%s)" % (expected_plugin, platform_plugin(reporter_pid)))
            # Read once the window is up: the reporter adds the host's threads to the log before it looks for it.
            crash_log = read(os.path.join(logs_folder, logs[0]))
            shown = wait_until(lambda: shown_crash_log(reporter_pid), 10, step=0.25)
            check(shown is not None and shown.strip() == as_shown(crash_log).strip(),
                  "the window shows the client's crash log")
            check(shown is not None and "crashByNullDereference" in shown and "SIGSEGV (11)" in shown,
                  "the shown log names the signal and the crashing function")
            check(shown is not None and "\nVersion:         %s\n" % VERSION in shown
                  and "\nIdentifier:      %s\n" % IDENTIFIER in shown,
                  "the shown log names the host's version and identifier")
            check(shown is not None and re.search(r"^Thread \d+:$", shown, re.MULTILINE) is not None,
                  "the shown log holds the host's threads as read from outside")
            check("Could not find crashlog" not in log() and "giving up" not in log(),
                  "the reporter did not miss the log")
        finally:
            print("Reporter log:\n" + read(reporter_log_path), flush=True)
            if host.poll() is None:
                host.kill()
                host.wait()
            if reporter_pid > 0:
                try:
                    os.kill(reporter_pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass


if __name__ == "__main__":
    # After main, so that a check that ends the run early still fails it.
    main()
    finish()
