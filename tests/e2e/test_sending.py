#!/usr/bin/python3
"""The demo host's crash reported and sent, on a virtual X display, as a person would.

The real demo host starts the real reporter beside itself and crashes; the
report window shows its crash log and, on the Console Log tab, its messages.
The description is typed in and "Send to Acme" pressed through the
accessibility bus, as a screen reader would; what the window and the notices
show is read back from screenshots by OCR:
- to the real report collector: it stores the four fields, the reporter ends
  with status 0 and the collector's reply stays on screen as a notice;
- to a server that answers 200 with an empty body: no notice, the reporter
  still ends with status 0;
- to a server that is down: the notice says the report will be sent later and
  the report waits in the outbox; once the server is up (and the report's
  back-off is over), a new reporter delivers it while it watches its host;
- to a server that takes the request and never answers: "Don't Send" while the
  upload waits ends the reporter at once, without a verdict.

The console messages come from the console log file that the demo host writes
into the local library folder. ZB_JOURNAL_DIR names an empty folder, so the
reporter reads that file whether or not this machine runs a systemd journal
(CI containers have none); the journal itself is tested with real journal
files in tests/platform.

Usage: xvfb-run -a dbus-run-session -- test_sending.py crash-reporter crash-reporter-demo-host crash-report-collector
"""

import glob
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi

from e2e_accessible import press
from e2e_checks import check, finish
from e2e_screen import LogReader, contains_phrase, screenshot_words, visible_window, wait_for_window, wait_until

COMPANY = "Acme"
TITLE = COMPANY + " Crash Reporter"
NOTICE_TITLE = "Important Message From " + COMPANY
HOST = "crash-reporter-demo-host"
DESCRIPTION = "It crashed while rebuilding the cache."
EMAIL = "jo@example.org"
CONSOLE_MESSAGES = ("Opening the demo document", "Autosave is on", "The cache is stale, rebuilding it",
                    "Rebuilding failed, crashing")
# Quitting is immediate; the rest is for a busy machine.
QUIT_DUE_S = 3


class AnsweringHandler(http.server.BaseHTTPRequestHandler):
    """Takes the whole upload, then answers with the server's status and body."""

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.posts += 1
        body = self.server.answer_body.encode()
        self.send_response(self.server.answer_status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


class SilentServer:
    """Accepts connections and reads what comes, never answering."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.url = "http://127.0.0.1:%d/" % self.socket.getsockname()[1]
        self.received = b""
        self._connections = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self._connections.append(connection)
            threading.Thread(target=self._read, args=(connection,), daemon=True).start()

    def _read(self, connection):
        while True:
            try:
                data = connection.recv(65536)
            except OSError:
                return
            if not data:
                return
            self.received += data

    def close(self):
        self.socket.close()
        for connection in self._connections:
            connection.close()


class Collector:
    """The real report collector on a free port of 127.0.0.1."""

    def __init__(self, binary, data_dir, port=0):
        self.binary = binary
        self.data_dir = data_dir
        self.exports = 0
        self.process = subprocess.Popen([binary, "--port", str(port), "--bind", "127.0.0.1", "--data-dir", data_dir],
                                        stdout=subprocess.PIPE, text=True)
        first_line = self.process.stdout.readline().strip()
        self.url = first_line[len("Listening on "):] if first_line.startswith("Listening on ") else None

    def reports(self):
        """The stored reports as the collector exports them, one JSON file each."""
        self.exports += 1
        folder = "%s-export-%d" % (self.data_dir, self.exports)
        subprocess.run([self.binary, "--data-dir", self.data_dir, "--export", folder], check=True,
                       stdout=subprocess.DEVNULL)
        return sorted(glob.glob(os.path.join(folder, "*.json")))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Crash:
    """One run of the demo host in its own folders: it starts the reporter (through a wrapper that keeps the
    reporter's exit status, since the reporter is not this test's child) and crashes once the reporter
    watches it."""

    def __init__(self, root, binaries, server_url):
        self.root = root
        self.user_library = os.path.join(root, "user")
        config = os.path.join(root, "config")
        empty_journal = os.path.join(root, "journal")
        for folder in (config, empty_journal):
            os.makedirs(folder)
        with open(os.path.join(config, "emaildefaults"), "w") as card:
            card.write("[PROFILE_Default]\nEmailAddress=%s\n" % EMAIL)
        self.status_file = os.path.join(root, "reporter-status")
        wrapper = os.path.join(root, "crash-reporter")
        with open(wrapper, "w") as script:
            script.write('#!/bin/sh\n"%s" "$@"\necho $? > "%s"\n' % (binaries["reporter"], self.status_file))
        os.chmod(wrapper, 0o755)
        env = dict(os.environ, ZB_USER_LIBRARY_DIR=self.user_library,
                   ZB_LOCAL_LIBRARY_DIR=os.path.join(root, "local"), ZB_JOURNAL_DIR=empty_journal,
                   XDG_CONFIG_HOME=config, HOME=root, LANG="C.UTF-8", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.pop("EMAIL", None)
        env.pop("QT_QPA_PLATFORM", None)
        self.host = subprocess.Popen([binaries["demo_host"], "--server", server_url, "--company", COMPANY,
                                      "--reporter", wrapper, "--crash-on-enter"],
                                     env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        # The reporter inherits the host's standard error: its log lines arrive here too.
        self.log = LogReader(self.host.stderr)

    def reporter_status(self, timeout):
        if not wait_until(lambda: os.path.exists(self.status_file) and os.path.getsize(self.status_file) > 0,
                          timeout):
            return None
        with open(self.status_file) as status:
            return int(status.read())

    def crash_log(self):
        logs = glob.glob(os.path.join(self.user_library, "Logs", "DiagnosticReports", HOST + "_*.crash"))
        if len(logs) != 1:
            return None
        with open(logs[0]) as log:
            return log.read()

    def report_window(self):
        """The report window once the host has crashed; None when it did not open."""
        check(self.log.wait_for("Watching process %d" % self.host.pid, 15), "the reporter watches the demo host")
        self.host.stdin.close()
        self.host.wait(timeout=10)
        check(self.host.returncode == -11, "the demo host dies of SIGSEGV (status %s)" % self.host.returncode)
        window = wait_for_window(TITLE, 15)
        if not check(window is not None, "the report window opens"):
            return None
        pid = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip()
        self.reporter_pid = int(pid) if pid else None
        return window

    def describe(self, window):
        """Types the description into the field that has the focus when the window opens."""
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        subprocess.run(["xdotool", "type", "--delay", "10", DESCRIPTION], check=True)

    def send(self, window):
        self.describe(window)
        return self.press_send()

    def press_send(self):
        return self.press("Send to " + COMPANY)

    def press(self, button):
        return check(press(self.reporter_pid, "push button", button), "'%s' is pressed" % button)

    def stop(self):
        """Ends what is left: the reporter (by the pid the wrapper gave it) and any notice."""
        for window in filter(None, (visible_window(TITLE), visible_window(NOTICE_TITLE))):
            pid = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True).stdout.strip()
            if pid:
                subprocess.run(["kill", pid])
        if self.host.poll() is None:
            self.host.kill()
            self.host.wait()


def read_and_dismiss_notice(root, phrase, what, keep_as):
    """The notice that outlives the reporter: it shows the phrase, and OK dismisses it."""
    notice = wait_for_window(NOTICE_TITLE, 10)
    if not check(notice is not None, "a notice shows %s after the reporter has ended" % what):
        return
    time.sleep(0.5)
    notice_words = screenshot_words(notice, root, keep_as)
    if not check(contains_phrase(notice_words, phrase), "the notice shows %s" % what):
        print("  OCR read: " + " ".join(word for word, _, _ in notice_words))
    subprocess.run(["xdotool", "windowfocus", "--sync", notice], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    check(wait_until(lambda: visible_window(NOTICE_TITLE) is None, 5), "OK dismisses the notice")


def stored_report(collector):
    """The fields of the one report the collector stored, the description and address checked; None if not one."""
    reports = collector.reports()
    if not check(len(reports) == 1, "the collector stored one report (%d)" % len(reports)):
        return None
    with open(reports[0]) as stored:
        fields = json.load(stored)
    check(fields.get("userNotes") == DESCRIPTION, "the description arrives: %r" % fields.get("userNotes"))
    check(fields.get("userEmail") == EMAIL, "the e-mail address arrives: %r" % fields.get("userEmail"))
    return fields


def shows_notice_after_a_stored_report(binaries, keep_screenshots):
    with tempfile.TemporaryDirectory() as root:
        collector = Collector(binaries["collector"], os.path.join(root, "reports"))
        if not check(collector.url is not None, "the report collector listens"):
            return
        crash = Crash(root, binaries, collector.url)
        try:
            window = crash.report_window()
            if window is None:
                return
            time.sleep(0.5)
            words = screenshot_words(window, root, keep_screenshots + "-window.png")
            # The crashing frame lies below the header's first screen; the stored report is checked for it.
            for phrase in (HOST + " has unexpectedly quit.", "Send to " + COMPANY, "SIGSEGV",
                           "Identifier: org.crashreporter.DemoHost", "Version: 1.0 (demo)", EMAIL):
                if not check(contains_phrase(words, phrase), "the report window shows '%s'" % phrase):
                    print("  OCR read: " + " ".join(word for word, _, _ in words))
            crash.describe(window)
            check(press(crash.reporter_pid, "page tab", "Console Log"), "the Console Log tab is pressed")
            time.sleep(0.3)
            console_words = screenshot_words(window, root, keep_screenshots + "-console.png")
            for message in CONSOLE_MESSAGES:
                if not check(contains_phrase(console_words, message), "the console tab shows '%s'" % message):
                    print("  OCR read: " + " ".join(word for word, _, _ in console_words))

            if not crash.press_send():
                return
            status = crash.reporter_status(15)
            check(status == 0, "the reporter ends with status 0 after Send (status %s)" % status)
            check(crash.log.count("Successfully sent crash report to " + COMPANY) == 1, "the success is logged")
            check(any(line.endswith(" did succeed") and "Got ZBHTTPCrashSubmitter" in line
                      for line in crash.log.lines), "the verdict names the submitter and its success")

            fields = stored_report(collector)
            if fields is not None:
                check(fields.get("crashLog", "").strip() == (crash.crash_log() or "").strip(),
                      "the crash log arrives as the host's crash handler wrote it")
                check(all(text in fields.get("crashLog", "") for text in
                          ("demoHostCrashByNullDereference", "\nVersion:         1.0 (demo)\n",
                           "\nIdentifier:      org.crashreporter.DemoHost\n")),
                      "the crash log arrives with the crashing function and the host's version and identifier")
                console = fields.get("consoleLog", "")
                check(all(message in console for message in CONSOLE_MESSAGES),
                      "the console messages arrive: %r" % console)

            read_and_dismiss_notice(root, "Your crash report was received", "the collector's reply",
                                    keep_screenshots + "-notice.png")
        finally:
            crash.stop()
            collector.stop()


# status, body, the verdict's log line
ANSWERS_WITHOUT_NOTICE = ((200, "", "Successfully sent crash report to " + COMPANY),)


def answers_without_notice(binaries):
    for status_code, body, verdict in ANSWERS_WITHOUT_NOTICE:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AnsweringHandler)
        server.answer_status, server.answer_body, server.posts = status_code, body, 0
        threading.Thread(target=server.serve_forever, daemon=True).start()
        answer = "%d with %s" % (status_code, "a body" if body else "no body")
        with tempfile.TemporaryDirectory() as root:
            crash = Crash(root, binaries, "http://127.0.0.1:%d/report" % server.server_address[1])
            try:
                window = crash.report_window()
                if window is None or not crash.send(window):
                    continue
                status = crash.reporter_status(15)
                check(server.posts == 1, "the server answering %s got the report" % answer)
                check(status == 0, "the reporter ends with status 0 after %s (status %s)" % (answer, status))
                check(crash.log.count(verdict) == 1, "after %s the log says '%s'" % (answer, verdict))
                time.sleep(1)
                check(visible_window(NOTICE_TITLE) is None, "after %s no notice is shown" % answer)
            finally:
                crash.stop()
                server.shutdown()
                server.server_close()


def free_port():
    """A port of 127.0.0.1 that nobody listens on, for now."""
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


def backdate_next_attempt(report_path):
    """What a minute's wait would do: the report's back-off is over."""
    past = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(time.time() - 3600))
    with open(report_path[:-len(".report")] + ".state", "w") as state:
        json.dump({"state": "waiting", "attempts": 1, "lastAttempt": past, "nextAttempt": past}, state)


def kept_while_the_server_is_down_and_delivered_later(binaries):
    port = free_port()
    server_url = "http://127.0.0.1:%d/" % port
    with tempfile.TemporaryDirectory() as root:
        crash = Crash(root, binaries, server_url)
        collector = None
        watched = None
        reporter = None
        try:
            window = crash.report_window()
            if window is None or not crash.send(window):
                return
            status = crash.reporter_status(15)
            check(status == 0, "the reporter ends with status 0 when the server is down (status %s)" % status)
            read_and_dismiss_notice(root, "will be sent later", "that the report will be sent later", None)
            kept = glob.glob(os.path.join(crash.user_library, "CrashReporter", "Outbox", "*.report"))
            if not check(len(kept) == 1, "the report is kept in the outbox (%d)" % len(kept)):
                return
            with open(kept[0], "rb") as report:
                check(DESCRIPTION.encode() in report.read(), "the kept report holds the description")

            env = dict(os.environ, ZB_USER_LIBRARY_DIR=crash.user_library, HOME=root, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=os.path.join(root, "config"))
            listed = subprocess.run([binaries["reporter"], "--list-unsent"], env=env, capture_output=True, text=True,
                                    timeout=30)
            lines = listed.stdout.splitlines()
            check(listed.returncode == 0 and len(lines) == 1 and " waiting " in lines[0]
                  and ("url=" + server_url) in lines[0], "--list-unsent shows the waiting report: %r" % lines)

            sent = subprocess.run([binaries["reporter"], "--send-unsent"], env=env, capture_output=True, text=True,
                                  timeout=60)
            lines = sent.stdout.splitlines()
            check(sent.returncode == 1 and len(lines) == 1 and " waiting " in lines[0]
                  and "Connection refused" in lines[0],
                  "--send-unsent while the server is down: status 1, the report still waits: %r" % lines)

            collector = Collector(binaries["collector"], os.path.join(root, "reports"), port)
            if not check(collector.url is not None, "the report collector listens on the report's address"):
                return
            backdate_next_attempt(kept[0])
            watched = subprocess.Popen(["sleep", "300"])
            reporter = subprocess.Popen([binaries["reporter"], "-pidToWatch", str(watched.pid), "-company", "Other",
                                         "-serverPostURL", "http://127.0.0.1:9/"],
                                        env=env, stderr=subprocess.PIPE, text=True)
            log = LogReader(reporter.stderr)
            check(log.wait_for("Delivered the unsent crash report", 20),
                  "a new reporter, watching another host, delivers the report")
            check(wait_until(lambda: not glob.glob(os.path.join(crash.user_library, "CrashReporter", "Outbox",
                                                                "*.report")), 5),
                  "the delivered report leaves the outbox")
            check(reporter.poll() is None, "the reporter goes on watching its host")
            stored_report(collector)
        finally:
            for process in (reporter, watched):
                if process is not None and process.poll() is None:
                    process.kill()
                    process.wait()
            if collector is not None:
                collector.stop()
            crash.stop()


def declining_while_sending_quits_at_once(binaries):
    server = SilentServer()
    with tempfile.TemporaryDirectory() as root:
        crash = Crash(root, binaries, server.url)
        try:
            window = crash.report_window()
            if window is None or not crash.send(window):
                return
            if not check(wait_until(lambda: b"name=\"crashLog\"" in server.received, 10),
                         "the upload reaches the server"):
                return
            declined = time.monotonic()
            check(press(crash.reporter_pid, "push button", "Don't Send"),
                  "'Don't Send' is pressed while the server keeps the upload waiting")
            status = crash.reporter_status(QUIT_DUE_S)
            check(status == 0, "declining while sending ends the reporter with status 0 in %.1f s (status %s)"
                  % (time.monotonic() - declined, status))
            check(not any(line for line in crash.log.lines if " did succeed" in line or " did fail" in line),
                  "no verdict is logged")
            check(visible_window(NOTICE_TITLE) is None, "no notice is shown")
        finally:
            crash.stop()
            server.close()


def main():
    binaries = dict(zip(("reporter", "demo_host", "collector"), (os.path.abspath(path) for path in sys.argv[1:4])))
    keep_screenshots = os.path.abspath("e2e-sending")
    # Start the accessibility bus before the reporters, so that they register at once.
    pyatspi.Registry.getDesktop(0)
    shows_notice_after_a_stored_report(binaries, keep_screenshots)
    answers_without_notice(binaries)
    kept_while_the_server_is_down_and_delivered_later(binaries)
    declining_while_sending_quits_at_once(binaries)
    print("Screenshots: %s-*.png" % keep_screenshots)


if __name__ == "__main__":
    main()
    finish()
