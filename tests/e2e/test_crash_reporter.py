#!/usr/bin/python3
"""The real crash-reporter binary on a virtual X display, driven as a person would.

A real host process is started and ended; its crash log appears three seconds
later; the report window must open within the scan schedule and show it. A
Quit command is refused, the decline button (pressed through the accessibility
bus) ends the reporter with status 0.

Usage: xvfb-run -a dbus-run-session -- test_crash_reporter.py path/to/crash-reporter
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

from e2e_accessible import press
from e2e_checks import check, finish
from e2e_screen import LogReader, contains_phrase, screenshot_words, visible_window, wait_for_window

TITLE = "Acme Crash Reporter"
HOST = "E2EHost"
REFUSAL = "Not quitting before the crash report has been sent or declined"
# The log appears 3 s after the host's end, in the quarter-second phase of the
# schedule: the window is due 0.25 s later at most; the rest is for building and
# showing it on a busy machine (the exact schedule is tested in-process).
WINDOW_DUE_S = 0.25 + 1.25

def main():
    binary = os.path.abspath(sys.argv[1])
    screenshot = os.path.abspath("e2e-report-window.png")
    # Start the accessibility bus before the reporter, so that it registers at once.
    pyatspi.Registry.getDesktop(0)
    with tempfile.TemporaryDirectory() as root:
        crash_logs = os.path.join(root, "user", "Logs", "DiagnosticReports")
        os.makedirs(crash_logs)
        os.makedirs(os.path.join(root, "config"))
        with open(os.path.join(root, "config", "emaildefaults"), "w") as card:
            card.write("[PROFILE_Default]\nEmailAddress=jo@example.org\n")
        env = dict(os.environ, ZB_USER_LIBRARY_DIR=os.path.join(root, "user"),
                   ZB_LOCAL_LIBRARY_DIR=os.path.join(root, "local"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"), HOME=root, LANG="C.UTF-8",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("EMAIL", None)
        env.pop("QT_QPA_PLATFORM", None)

        host_program = os.path.join(root, HOST)
        shutil.copy("/bin/sleep", host_program)
        host = subprocess.Popen([host_program, "300"])
        reporter = subprocess.Popen(
            [binary, "-pidToWatch", str(host.pid), "-company", "Acme",
             "-serverPostURL", "http://127.0.0.1:9/report", "-targetBundlePath", host_program],
            env=env, stderr=subprocess.PIPE, text=True)
        log = LogReader(reporter.stderr)
        try:
            check(log.wait_for("Watching process %d" % host.pid, 10), "the reporter watches the host")
            check(visible_window(TITLE) is None, "no window while watching")

            host.send_signal(signal.SIGSEGV)
            host.wait()
            check(log.wait_for("%s terminated unexpectedly - preparing report" % HOST, 5),
                  "the host's end is noticed")
            time.sleep(3)
            with open(os.path.join(crash_logs, HOST + "_2026-12-16-093000_e2e.crash"), "w") as crash_log:
                crash_log.write("Process: %s [%d]\nException Type: SIGSEGV\nThread 0 Crashed\n" % (HOST, host.pid))
            written = time.monotonic()
            window = wait_for_window(TITLE, 5)
            delay = time.monotonic() - written
            if not check(window is not None, "the report window opens"):
                return
            check(delay <= WINDOW_DUE_S, "the window opens %.0f ms after the log was written" % (delay * 1000))

            time.sleep(0.5)
            words = screenshot_words(window, root, screenshot)
            for phrase in ("E2EHost has unexpectedly quit.", "Send to Acme", "Don't Send", "Crash Report",
                           "Console Log", "Exception Type: SIGSEGV", "jo@example.org"):
                if not check(contains_phrase(words, phrase), "the screenshot shows '%s'" % phrase):
                    print("  OCR read: " + " ".join(word for word, _, _ in words))

            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
            check(log.wait_for(REFUSAL, 3), "the Quit command is refused")
            time.sleep(0.3)
            check(reporter.poll() is None and visible_window(TITLE) == window, "the reporter stays after Quit")

            if not check(press(reporter.pid, "push button", "Don't Send"), "'Don't Send' is pressed"):
                return
            try:
                status = reporter.wait(timeout=5)
            except subprocess.TimeoutExpired:
                status = None
            check(status == 0, "declining ends the reporter with status 0 (status %s)" % status)
        finally:
            for process in (reporter, host):
                if process.poll() is None:
                    process.kill()
                    process.wait()
    print("Screenshot: " + screenshot)


if __name__ == "__main__":
    main()
    finish()
