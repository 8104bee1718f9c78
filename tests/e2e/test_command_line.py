#!/usr/bin/python3
"""The real crash-reporter binary's command line: help for people, and clear log
lines for wrong or missing settings without ending the reporter; a signal
still ends it.

Usage: test_command_line.py path/to/crash-reporter
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from e2e_checks import check, finish

def main():
    binary = os.path.abspath(sys.argv[1])
    # Help needs no display.
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}

    shown = subprocess.run([binary, "--help"], env=env, capture_output=True, text=True, timeout=10)
    check(shown.returncode == 0, "--help exits with status 0")
    for setting in ("-pidToWatch", "-company", "-serverPostURL", "-fromAddr", "-targetBundlePath", "-userInfo",
                    "-formBoundary"):
        check(setting in shown.stdout, "--help lists %s" % setting)

    for option in ("--send-unsent", "--list-unsent"):
        check(option in shown.stdout, "--help lists %s" % option)

    version = subprocess.run([binary, "--version"], env=env, capture_output=True, text=True, timeout=10)
    check(version.returncode == 0 and version.stdout.startswith("crash-reporter "), "--version names the program")

    with tempfile.TemporaryDirectory() as root:
        env.update(QT_QPA_PLATFORM="offscreen", HOME=root, XDG_CONFIG_HOME=os.path.join(root, "config"),
                   ZB_USER_LIBRARY_DIR=os.path.join(root, "user"), ZB_LOCAL_LIBRARY_DIR=os.path.join(root, "local"))
        # The outbox commands need neither a host nor a display; with nothing
        # kept there is nothing to say.
        for option in ("--list-unsent", "--send-unsent"):
            done = subprocess.run([binary, option], env=env, capture_output=True, text=True, timeout=30)
            check(done.returncode == 0 and done.stdout == "", "%s on an empty outbox prints nothing, status 0 (%d: %r)"
                  % (option, done.returncode, done.stdout))

        reporter = subprocess.Popen(
            [binary, "-pidToWatch", "Editor", "-serverPostURL", "not a url", "-targetBundlePath",
             os.path.join(root, "missing.desktop"), "stray", "--verbose", "-company"],
            env=env, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        check(reporter.poll() is None, "wrong settings do not end the reporter")
        reporter.send_signal(signal.SIGTERM)
        _, log = reporter.communicate(timeout=10)
        print(log)
        check(reporter.returncode == -signal.SIGTERM, "a signal still ends the reporter")
        for line in ('The setting pidToWatch "Editor" is not a valid process identifier; no process is watched',
                     'The setting serverPostURL "not a url" is not a URL',
                     'The setting targetBundlePath "%s" names no file' % os.path.join(root, "missing.desktop"),
                     'Ignoring the argument "stray"',
                     "Ignoring the unknown option --verbose",
                     "Ignoring the setting -company: it has no value",
                     "The setting company is missing"):
            check(log.count(line) == 1, "logged once: " + line)



if __name__ == "__main__":
    main()
    finish()
