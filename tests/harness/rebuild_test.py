#!/usr/bin/env python3
"""The build that `./suite run` starts (`ninja -C build`) rebuilds a changed
kernel source for both targets, and on an unchanged tree has nothing to do
but ask the PowerPC sub-build (no glob checks, no version script).

    rebuild_test.py BUILD_DIR SOURCE_DIR

Dry runs only (ninja -n): the source's modification time is moved ahead for
them and put back afterwards, so nothing is built and the tree is left as it
was. Exits non-zero with one line per failed check.
"""
import os
import subprocess
import sys
import time

SOURCE = os.path.join("examples", "crc32", "ir_c", "crc_top_IR.cpp")


def dry_run(build_dir):
    """The descriptions of the steps `ninja -n` would run."""
    out = subprocess.run(["ninja", "-C", build_dir, "-n"], capture_output=True, text=True, check=True).stdout
    return [line.split("] ", 1)[1] for line in out.splitlines() if line.startswith("[") and "] " in line]


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    sub_build = os.path.join(build_dir, "ppc")
    failures = []

    def check(ok, message):
        if not ok:
            failures.append(message)

    steps = dry_run(build_dir)
    check(len(steps) == 1 and "ninja -C" in steps[0] and steps[0].rstrip().endswith("/ppc"),
          f"an unchanged tree runs more than the sub-build's check: {steps}")
    check(dry_run(sub_build) == [], "the PowerPC sub-build has work on an unchanged tree")

    source = os.path.join(source_dir, SOURCE)
    before = os.stat(source)
    try:
        # As an edit would: newer than anything built from it.
        edited = max(before.st_mtime_ns, time.time_ns()) + 2 * 10**9
        os.utime(source, ns=(before.st_atime_ns, edited))
        x86 = [s for s in dry_run(build_dir) if SOURCE.split(os.sep)[-1] in s]
        ppc = [s for s in dry_run(sub_build) if SOURCE.split(os.sep)[-1] in s]
    finally:
        os.utime(source, ns=(before.st_atime_ns, before.st_mtime_ns))
    check(any("crc32-x86-64" in s for s in x86), f"a changed {SOURCE} is not compiled again for x86-64: {x86}")
    check(any("crc32-ppc" in s for s in ppc), f"a changed {SOURCE} is not compiled again for PowerPC: {ppc}")
    check(dry_run(sub_build) == [], "the sub-build has work after the time was put back")

    for failure in failures:
        print(f"rebuild_test: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
