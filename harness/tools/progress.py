"""Progress of long work (matrix cells, conformance tests) on a terminal.

    from progress import Progress
    progress = Progress(total=len(cells))
    for cell in cells:
        progress.step(cell, "building")   # "[3/8] clang-O2: building (5 left)"
        ...
    progress.done()

On a terminal the line is rewritten in place; elsewhere (a log, CI) nothing
is printed, so output files stay clean.
"""
import sys


class Progress:
    def __init__(self, total, stream=sys.stderr):
        self.total = total
        self.index = 0
        self.stream = stream
        self.live = stream.isatty()
        self.width = 0

    def _show(self, text):
        if not self.live:
            return
        self.stream.write("\r" + text.ljust(self.width))
        self.stream.flush()
        self.width = len(text)

    def step(self, name, doing):
        """Starts item `name` (counted once), or says what it does now."""
        if getattr(self, "_name", None) != name:
            self.index += 1
            self._name = name
        self._show(f"[{self.index}/{self.total}] {name}: {doing} ({self.total - self.index} left)")

    def note(self, line):
        """A line that stays (a failure), printed above the progress line."""
        if self.live:
            self.stream.write("\r" + " " * self.width + "\r")
            self.width = 0
        self.stream.write(line + "\n")
        self.stream.flush()

    def done(self):
        if self.live and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0
