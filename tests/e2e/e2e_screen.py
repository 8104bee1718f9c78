"""What the end-to-end drivers of the report window share: the reporter's log
lines as they come, its windows on the X display found by title, and their
words read back from a screenshot by OCR."""

import os
import shutil
import subprocess
import threading
import time


class LogReader:
    """Collects the reporter's log lines from its standard error."""

    def __init__(self, stream):
        self.lines = []
        self._stream = stream
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._stream:
            self.lines.append(line.rstrip("\n"))
            print("  reporter: " + line.rstrip("\n"), flush=True)

    def wait_for(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.count(text):
                return True
            time.sleep(0.01)
        return False

    def count(self, text):
        return sum(text in line for line in self.lines)


def visible_windows(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           capture_output=True, text=True)
    return found.stdout.split()


def visible_window(title):
    ids = visible_windows(title)
    return ids[0] if ids else None


def wait_for_window(title, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        window = visible_window(title)
        if window:
            return window
        time.sleep(0.01)
    return None


def window_geometry(window):
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                           capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in shell.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot_words(window, folder, keep_as):
    """The window's words with their centres on screen, read by OCR."""
    x, y, width, height = window_geometry(window)
    shot = os.path.join(folder, "screen.png")
    subprocess.run(["import", "-window", "root", shot], check=True)
    if keep_as:
        shutil.copy(shot, keep_as)
    # Tripled, framed in white and in grey levels: OCR misses small words near an
    # image's edge, and the logs' fixed-pitch digits and capitals (0 and @, V and
    # Y) need the size and the grey edges that a black-and-white threshold loses.
    # Read as a column of text blocks, the default button's tinted face included.
    scale, border = 3, 16
    enlarged = os.path.join(folder, "window.png")
    subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                    "-bordercolor", "white", "-border", str(border),
                    "-resize", "%d%%" % (scale * 100), "-colorspace", "Gray", enlarged], check=True)
    # One thread: on a busy machine tesseract's own threads only wait for each other.
    tsv = subprocess.run(["tesseract", enlarged, "stdout", "--psm", "4", "tsv"],
                         capture_output=True, text=True, check=True,
                         env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    words = []
    for row in tsv.splitlines()[1:]:
        cells = row.split("\t")
        if len(cells) == 12 and cells[11].strip():
            left, top, w, h = (int(v) for v in cells[6:10])
            words.append((cells[11].strip(), x + (left + w // 2) // scale - border,
                          y + (top + h // 2) // scale - border))
    return words


def contains_phrase(words, phrase):
    text = " ".join(word for word, _, _ in words)
    return phrase in text


def wait_until(condition, timeout, step=0.05):
    """The condition's first true answer within the time-out, else its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        answer = condition()
        if answer:
            return answer
        time.sleep(step)
    return condition()
