"""What the end-to-end drivers share: one line per check and the closing count."""

import sys

failures = []
checks = 0


def check(condition, what):
    global checks
    checks += 1
    print(("PASS   " if condition else "FAIL!  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def finish():
    print("%d passed, %d failed" % (checks - len(failures), len(failures)))
    # A driver that stopped before its first check proved nothing.
    sys.exit(1 if failures or not checks else 0)
