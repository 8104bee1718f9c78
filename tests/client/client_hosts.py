"""What the drivers of hosts that link the crash reporter client share: the test's own library folders, hosts
started through the client with the real reporter beside them, and the reporters' windows read and answered
through the accessibility bus, as a screen reader would."""

import os
import re
import subprocess

from e2e_accessible import application, find, press

COMPANY = "ACME"
TITLE = COMPANY + " Crash Reporter"


def environment(root):
    """Library, configuration and home inside the test's folder; the reporter on the accessibility bus."""
    env = dict(os.environ, ZB_USER_LIBRARY_DIR=os.path.join(root, "library"),
               ZB_LOCAL_LIBRARY_DIR=os.path.join(root, "local"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               HOME=root, LANG="C.UTF-8", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("ZB_CRASH_REPORTER", None)
    return env


def logs_folder(root):
    return os.path.join(root, "library", "Logs", "DiagnosticReports")


# A frame line's C++ name, as the client writes it: "#0   0x… _Z… + 14 (module + 0x…)".
FRAME_NAME = re.compile(r"^(#\d+ +0x[0-9a-f]+ )(_Z\S+)( \+ \d+ \()", re.MULTILINE)


def as_shown(log):
    """The log as the reporter shows it: each frame's C++ name demangled, here by binutils' c++filt."""
    names = sorted({match.group(2) for match in FRAME_NAME.finditer(log)})
    if not names:
        return log
    demangled = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                               check=True).stdout.split("\n")
    readable = dict(zip(names, demangled))
    return FRAME_NAME.sub(lambda match: match.group(1) + readable[match.group(2)] + match.group(3), log)


def own_log(root, pid):
    """The text of the log the client wrote for that process, or None."""
    folder = logs_folder(root)
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        if name.endswith("_pid%d.crash" % pid):
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
                return log.read()
    return None


def start_host(host_program, reporter_program, env, stderr, mode="null-dereference", crash_after_ms=None):
    """Starts the host, which starts the reporter through the client. Returns the host and what it printed (status,
    pid of the reporter, ...). With crash_after_ms the host crashes that long after the start call on its own;
    without, it waits until its standard input is closed."""
    arguments = [host_program, mode, "--start-reporter", COMPANY, "http://127.0.0.1:9/report", "(null)",
                 host_program, "e2e", reporter_program]
    if crash_after_ms is not None:
        arguments.append(str(crash_after_ms))
    host = subprocess.Popen(arguments, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                            text=True)
    outcome = {}
    while "message" not in outcome:
        line = host.stdout.readline()
        if not line:
            break
        key, _, value = line.rstrip("\n").partition("=")
        outcome[key] = value
    return host, outcome


def alive(pid):
    """Whether the process runs; a reporter that ended but was not reaped yet does not count."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()[0] not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return False


def end(pid):
    if pid > 0 and alive(pid):
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass


def on_wayland():
    """Whether the drivers run in a Wayland session, where no client sees another's windows."""
    return "WAYLAND_DISPLAY" in os.environ and "DISPLAY" not in os.environ


def window_shown(pid):
    """Whether the reporter with that pid shows its report window: on X, a visible window of that title; on
    Wayland, its window on the accessibility bus, showing."""
    if not on_wayland():
        from e2e_screen import visible_window
        return visible_window(TITLE) is not None
    import pyatspi
    return _window_has_state(pid, pyatspi.STATE_SHOWING)


def window_active(pid):
    """Whether the report window of the reporter with that pid is the active one, as the accessibility bus tells."""
    import pyatspi
    return _window_has_state(pid, pyatspi.STATE_ACTIVE)


def _window_has_state(pid, state):
    found = application(pid)
    try:
        # A top-level window of the application, whatever role Qt gives it (the report window is a "filler").
        return found is not None and any(
            window is not None and window.name == TITLE and window.getState().contains(state)
            for window in found)
    except Exception as error:
        print("  accessibility: %s" % error)
        return False


def platform_plugin(pid):
    """The Qt platform plugin the process has loaded ("wayland", "xcb", ...), or None."""
    try:
        with open("/proc/%d/maps" % pid) as maps:
            for line in maps:
                match = re.search(r"/platforms/libq(\w+?)(?:-\w+)?\.so", line)
                if match:
                    return match.group(1)
    except (FileNotFoundError, ProcessLookupError):
        pass
    return None


def shown_crash_log(pid):
    """The text of the "Crash log" view of the reporter with that pid, or None while it shows none."""
    view = find(pid, "text", "Crash log")
    if view is None:
        return None
    try:
        return view.queryText().getText(0, -1)
    except Exception as error:
        print("  accessibility: %s" % error)
        return None


def decline(pid):
    """Presses the reporter's "Don't Send" button; False when it is not there."""
    return press(pid, "push button", "Don't Send", timeout=0)
