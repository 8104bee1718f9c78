#!/usr/bin/python3
"""The real crash-reporter binary driven through the accessibility bus, as a
screen reader user would: every control is found by its role and name, the
description is typed in, and Send ends the reporter: without a server address
("serverPostURL" is not given) the upload fails, which is logged, and the
notice that says so is dismissed with its OK button.

Usage: xvfb-run -a dbus-run-session -- test_accessibility.py path/to/crash-reporter
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

from e2e_checks import check, finish

HOST = "A11yHost"


def find_application(name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name == name:
                return application
        time.sleep(0.1)
    return None


def find(node, role, name, timeout=5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = pyatspi.findDescendant(node, lambda n: n.getRoleName() == role and n.name == name)
        if found is not None:
            return found
        time.sleep(0.1)
    return None


def main():
    binary = os.path.abspath(sys.argv[1])
    # Start the accessibility bus before the reporter, so that it registers at once.
    pyatspi.Registry.getDesktop(0)
    with tempfile.TemporaryDirectory() as root:
        crash_logs = os.path.join(root, "user", "Logs", "HangReporter")
        os.makedirs(crash_logs)
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LANG="C.UTF-8", HOME=root,
                   ZB_USER_LIBRARY_DIR=os.path.join(root, "user"), ZB_LOCAL_LIBRARY_DIR=os.path.join(root, "local"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"))
        env.pop("QT_QPA_PLATFORM", None)
        host_program = os.path.join(root, HOST)
        shutil.copy("/bin/sleep", host_program)
        host = subprocess.Popen([host_program, "300"])
        notice_pid = None
        reporter = subprocess.Popen([binary, "-pidToWatch", str(host.pid), "-company", "Acme"],
                                    env=env, stderr=subprocess.PIPE, text=True)
        try:
            application = find_application("crash-reporter", 15)
            if not check(application is not None, "the reporter is on the accessibility bus"):
                reporter.kill()
                print(reporter.communicate()[1])
                return
            time.sleep(0.1)
            with open(os.path.join(crash_logs, HOST + "_2026-12-16.hang"), "w") as hang_log:
                hang_log.write("Hang report\n")
            host.send_signal(signal.SIGTERM)
            host.wait()

            window = find(application, "filler", "Acme Crash Reporter", timeout=10)
            if not check(window is not None, "the report window is announced by its title"):
                return
            for role, name in (("label", "%s has unexpectedly quit." % HOST), ("label", "Application icon"),
                               ("text", "Problem description"), ("text", "E-mail address"),
                               ("text", "Crash log"), ("text", "Console log"),
                               ("page tab", "Crash Report"), ("page tab", "Console Log"),
                               ("push button", "Don't Send"), ("push button", "Send to Acme")):
                check(find(window, role, name) is not None, "a %s named '%s'" % (role, name))

            crash_log = find(window, "text", "Crash log")
            text = crash_log.queryText()
            check(text.getText(0, -1) == "Hang report\n", "the crash log reads as the host's hang log")
            description = find(window, "text", "Problem description")
            description.queryEditableText().setTextContents("It hung while saving.")
            check(description.queryText().getText(0, -1) == "It hung while saving.", "the description is typed in")

            send = find(window, "push button", "Send to Acme")
            send.queryAction().doAction(0)
            try:
                status = reporter.wait(timeout=10)
            except subprocess.TimeoutExpired:
                status = None
            # The notice process shares the reporter's standard error: the log
            # is whole once the notice has been dismissed.
            notice = find_application("crash-reporter", 15)
            if check(notice is not None, "a notice says what became of the report"):
                notice_pid = notice.get_process_id()
                check(find(notice, "label", "Important Message From Acme") is not None,
                      "the notice is titled like the server's reply")
                ok = find(notice, "push button", "OK")
                if check(ok is not None, "the notice has an OK button"):
                    ok.queryAction().doAction(0)
            log = reporter.stderr.read()
            print(log)
            check(status == 0, "Send ends the reporter with status 0 (status %s)" % status)
            check("Could not send crash report to Acme" in log, "the log says the report could not be sent")
            check("Successfully sent" not in log, "no success is logged")
            check("Kept the unsent crash report" in log and "(refused)" in log,
                  "the report is kept, as refused: it cannot be sent without an address")
        finally:
            for process in (reporter, host):
                if process.poll() is None:
                    process.kill()
                    process.wait()
            if notice_pid:
                try:
                    os.kill(notice_pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


if __name__ == "__main__":
    main()
    finish()
