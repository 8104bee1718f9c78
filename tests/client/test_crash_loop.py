#!/usr/bin/python3
"""A crash loop: a host that links the crash reporter client crashes 50 times in a row, each time right after it
started its reporter, as a program restarted by its session would. One report window is on screen at a time; within
a while only the reporter with the window and three waiting ones remain, the others end with their logs left on
disk; the client keeps the program's newest 20 logs. Answering the window brings the next one.

Usage (with tests/e2e on PYTHONPATH): xvfb-run -a dbus-run-session -- test_crash_loop.py crashing-host crash-reporter
"""

import os
import sys
import tempfile
import time

from client_hosts import TITLE, alive, decline, end, environment, logs_folder, shown_crash_log, start_host
from e2e_checks import check, finish
from e2e_screen import visible_windows, wait_until

CRASHES = 50
# The pace of a program that is started again at once: a tenth of a second of start-up before its next crash.
RESTART_S = 0.1
# Generous: 50 reporters start on a loaded machine before the surplus ones can end.
SETTLED_DUE_S = 120
REMAINING = 4
KEPT_LOGS = 20


def main():
    host_program, reporter_program = (os.path.abspath(path) for path in sys.argv[1:3])
    import pyatspi
    pyatspi.Registry.getDesktop(0)
    reporters = []
    with tempfile.TemporaryDirectory() as root:
        env = environment(root)
        log_path = os.path.join(root, "reporters.log")
        try:
            with open(log_path, "w") as log:
                for _ in range(CRASHES):
                    host, outcome = start_host(host_program, reporter_program, env, log, crash_after_ms=0)
                    host.wait(timeout=30)
                    reporters.append(int(outcome.get("pid", "0")))
                    time.sleep(RESTART_S)
            check(all(pid > 0 for pid in reporters), "every crash started a reporter")

            remaining = lambda: [pid for pid in reporters if alive(pid)]
            check(wait_until(lambda: len(remaining()) <= REMAINING, SETTLED_DUE_S, step=0.5),
                  "at most %d reporters remain (%d)" % (REMAINING, len(remaining())))
            window_holder = wait_until(lambda: next((pid for pid in remaining() if shown_crash_log(pid)), None), 30)
            check(window_holder is not None, "a report window is shown")
            time.sleep(1)
            check(len(visible_windows(TITLE)) == 1, "one report window on screen (%s)" % visible_windows(TITLE))
            logs = [name for name in os.listdir(logs_folder(root)) if name.startswith("crashing-host_")]
            check(len(logs) <= KEPT_LOGS, "at most %d logs of the program are kept (%d)" % (KEPT_LOGS, len(logs)))
            with open(log_path) as log:
                turned_away = log.read().count("3 more reports of crashing-host are waiting already")
            check(turned_away >= CRASHES - REMAINING - 1,
                  "the surplus reporters say why they end (%d lines)" % turned_away)

            if window_holder is not None:
                check(decline(window_holder), "the open report is declined")
                check(wait_until(lambda: not alive(window_holder), 10), "its reporter ends")
                following = wait_until(lambda: next((pid for pid in remaining() if shown_crash_log(pid)), None), 30)
                check(following is not None, "the next waiting report gets its window")
                time.sleep(1)
                check(len(visible_windows(TITLE)) == 1, "still one window on screen (%s)" % visible_windows(TITLE))
        finally:
            for pid in reporters:
                end(pid)
            with open(log_path) as log:
                lines = log.read().splitlines()
            print("Reporters' log (last 40 lines):\n" + "\n".join(lines[-40:]), flush=True)


if __name__ == "__main__":
    main()
    finish()
