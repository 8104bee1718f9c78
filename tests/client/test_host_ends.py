#!/usr/bin/python3
"""Every way a host that links the crash reporter client can end, with the real reporter beside it: a crash however
soon after the start call, instances crashing together, a normal exit and a death by SIGKILL. Each crash must reach
its own window, showing that process's own log; a normal exit brings none; no reporter is left behind.

Usage (with tests/e2e on PYTHONPATH): xvfb-run -a dbus-run-session -- test_host_ends.py crashing-host crash-reporter
"""

import os
import shutil
import sys
import tempfile

from client_hosts import TITLE, alive, as_shown, decline, end, environment, own_log, shown_crash_log, start_host
from e2e_checks import check, finish
from e2e_screen import visible_windows, wait_until

# Generous for a loaded machine: start-up of the reporter, its window, the accessibility bus.
WINDOW_DUE_S = 30
GONE_DUE_S = 10
CRASH_DELAYS_MS = (0, 1, 5, 20, 100, 300)
RUNS_PER_DELAY = 3


def reports_are_answered(root, started, what):
    """The reporters of crashed hosts each show their host's own log, in whatever order their windows come;
    declined, they end."""
    pending = {}
    try:
        for host, outcome in started:
            host.wait(timeout=30)
            pending[int(outcome.get("pid", "0"))] = host
            check(own_log(root, host.pid) is not None, "%s: the client wrote the log of %d" % (what, host.pid))
        while pending:
            shown = wait_until(lambda: next(((pid, text) for pid, text in ((pid, shown_crash_log(pid))
                                                                         for pid in pending) if text), None),
                               WINDOW_DUE_S)
            if not check(shown is not None, "%s: a window comes for %s" % (what, sorted(pending))):
                return
            reporter_pid, text = shown
            host = pending.pop(reporter_pid)
            expected = as_shown(own_log(root, host.pid) or "")
            check(text.strip() == expected.strip(), "%s: the window shows the log of %d" % (what, host.pid))
            check(wait_until(lambda: decline(reporter_pid), 10), "%s: the report is declined" % what)
            check(wait_until(lambda: not alive(reporter_pid), GONE_DUE_S), "%s: its reporter ends" % what)
    finally:
        for reporter_pid in pending:
            end(reporter_pid)


def crashes_soon_after_the_start_are_reported(host_program, reporter_program, root, log):
    env = environment(root)
    for delay in CRASH_DELAYS_MS:
        for run in range(RUNS_PER_DELAY):
            started = start_host(host_program, reporter_program, env, log, crash_after_ms=delay)
            reports_are_answered(root, [started], "crash %d ms after the start, run %d" % (delay, run + 1))


def crashes_together_keep_their_own_logs(host_program, reporter_program, root, log):
    """Two instances of one program, and a program beside another whose name begins alike. The instances of one
    program take turns for their window."""
    env = environment(root)
    folder = os.path.join(root, "bin")
    os.makedirs(folder, exist_ok=True)
    for names in (("app", "app"), ("app", "app_helper")):
        programs = []
        for name in names:
            program = os.path.join(folder, name)
            if not os.path.exists(program):
                shutil.copy(host_program, program)
            programs.append(program)
        started = [start_host(program, reporter_program, env, log, crash_after_ms=300) for program in programs]
        reports_are_answered(root, started, " and ".join(names) + " together")


def a_normal_exit_brings_no_window(host_program, reporter_program, root, log):
    env = environment(root)
    for delay in (0, 500):
        host, outcome = start_host(host_program, reporter_program, env, log, mode="none", crash_after_ms=delay)
        reporter_pid = int(outcome.get("pid", "0"))
        try:
            check(host.wait(timeout=30) == 0, "exit %d ms after the start: the host exits with status 0" % delay)
            check(wait_until(lambda: not alive(reporter_pid), 2), "exit %d ms after the start: the reporter is gone "
                                                                  "within 2 s" % delay)
            check(not visible_windows(TITLE), "exit %d ms after the start: no window" % delay)
        finally:
            end(reporter_pid)


def a_killed_host_is_still_a_crash(host_program, reporter_program, root, log_path, log):
    """SIGKILL leaves the client no word to say: the reporter treats the end as a crash, as without the client."""
    env = environment(root)
    host, outcome = start_host(host_program, reporter_program, env, log, mode="none")
    reporter_pid = int(outcome.get("pid", "0"))
    try:
        check(wait_until(lambda: "Watching process %d" % host.pid in read(log_path), WINDOW_DUE_S),
              "killed: the reporter watches the host")
        host.kill()
        host.wait()
        check(wait_until(lambda: "crashing-host terminated unexpectedly - preparing report" in read(log_path), 10),
              "killed: the end counts as a crash")
        check(alive(reporter_pid), "killed: the reporter stays for its window")
    finally:
        end(reporter_pid)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        return text.read()


def main():
    host_program, reporter_program = (os.path.abspath(path) for path in sys.argv[1:3])
    import pyatspi
    # Start the accessibility bus before the reporters, so that they register at once.
    pyatspi.Registry.getDesktop(0)
    for case in (crashes_soon_after_the_start_are_reported, crashes_together_keep_their_own_logs,
                 a_normal_exit_brings_no_window):
        with tempfile.TemporaryDirectory() as root:
            log_path = os.path.join(root, "reporters.log")
            with open(log_path, "w") as log:
                case(host_program, reporter_program, root, log)
            print("Reporters' log (%s):\n%s" % (case.__name__, read(log_path)), flush=True)
    with tempfile.TemporaryDirectory() as root:
        log_path = os.path.join(root, "reporters.log")
        with open(log_path, "w") as log:
            a_killed_host_is_still_a_crash(host_program, reporter_program, root, log_path, log)
        print("Reporters' log (killed host):\n%s" % read(log_path), flush=True)


if __name__ == "__main__":
    main()
    finish()
