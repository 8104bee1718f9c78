#!/usr/bin/python3
"""The real crash-reporter binary's command line: help for people, a usage
error (status 64) at once when there is no process to watch, and clear log
lines for other wrong or missing settings without ending the reporter; a
signal still ends it.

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
    check("64" in shown.stdout and "Exit status" in shown.stdout, "--help lists the usage exit status 64")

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

        ended = subprocess.Popen(["true"])
        ended.wait()
        invalid = 'The setting pidToWatch "%s" is not a valid process identifier; nothing to watch (see --help)'
        for settings, line in (([], "The setting pidToWatch is missing; nothing to watch (see --help)"),
                               (["-pidToWatch", ""], "The setting pidToWatch is missing"),
                               (["-pidToWatch", "0"], invalid % "0"),
                               (["-pidToWatch", "-42"], invalid % "-42"),
                               (["-pidToWatch", "Editor"], invalid % "Editor"),
                               (["-pidToWatch", "4294967338"], invalid % "4294967338"),
                               (["-pidToWatch", str(ended.pid)],
                                "The setting pidToWatch %d names no running process; nothing to watch" % ended.pid)):
            started = time.monotonic()
            refused = subprocess.run([binary] + settings + ["-company", "Acme"], env=env, capture_output=True,
                                     text=True, timeout=30)
            check(refused.returncode == 64 and line in refused.stderr and time.monotonic() - started < 10,
                  "pidToWatch %s: status 64 at once with the line %r (%d: %s)"
                  % (settings[1:] or "missing", line, refused.returncode, refused.stderr.strip()))

        host = subprocess.Popen(["sleep", "300"])
        reporter = subprocess.Popen(
            [binary, "-pidToWatch", str(host.pid), "-serverPostURL", "not a url", "-targetBundlePath",
             os.path.join(root, "missing.desktop"), "stray", "--verbose", "-company"],
            env=env, stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        check(reporter.poll() is None, "wrong settings do not end the reporter")
        reporter.send_signal(signal.SIGTERM)
        _, log = reporter.communicate(timeout=10)
        host.kill()
        host.wait()
        print(log)
        check(reporter.returncode == -signal.SIGTERM, "a signal still ends the reporter")
        for line in ('The setting serverPostURL "not a url" is not a URL',
                     'The setting targetBundlePath "%s" names no file' % os.path.join(root, "missing.desktop"),
                     'Ignoring the argument "stray"',
                     "Ignoring the unknown option --verbose",
                     "Ignoring the setting -company: it has no value",
                     "The setting company is missing"):
            check(log.count(line) == 1, "logged once: " + line)



if __name__ == "__main__":
    main()
    finish()
