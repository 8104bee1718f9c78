"""What the end-to-end drivers share on the accessibility bus (AT-SPI): a
process's application, its controls found by role and name, and buttons
pressed as a screen reader would press them. The process needs
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and the driver a D-Bus session."""

import time

import pyatspi


def application(pid):
    """The application of the process with that pid on the bus, or None."""
    for candidate in pyatspi.Registry.getDesktop(0):
        try:
            if candidate is not None and candidate.get_process_id() == pid:
                return candidate
        except Exception as error:  # a vanished or half-registered application: ask again
            print("  accessibility: %s" % error)
    return None


def find(pid, role, name):
    """The control of that role and name in the process's application, or None."""
    found = application(pid)
    if found is None:
        return None
    try:
        return pyatspi.findDescendant(
            found, lambda node: node is not None and node.getRoleName() == role and node.name == name)
    except Exception as error:
        print("  accessibility: %s" % error)
        return None


def press(pid, role, name, timeout=10):
    """Presses the button or tab of that name once it is there; False when it does not come."""
    deadline = time.monotonic() + timeout
    while True:
        control = find(pid, role, name)
        if control is not None:
            control.queryAction().doAction(0)
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)
