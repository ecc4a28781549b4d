#!/usr/bin/env python3
"""Two builds of the same sources in different folders give byte-identical
deliverables on both targets.

    reproducible_build_test.py SOURCE_DIR BUILD_DIR WORK_DIR

Builds the deliverables again in WORK_DIR/<a longer folder name>, with the
host tools and newlib of BUILD_DIR and the same compilers and kernel flags,
and compares every deliverable byte for byte with BUILD_DIR/bin. (The link
maps next to the PowerPC programs name their folders and are not compared.)
"""
import os
import re
import shutil
import subprocess
import sys

SOURCE, BUILD, WORK = (os.path.abspath(p) for p in sys.argv[1:4])
DELIVERABLES = ["crc32-x86-64", "crc32-ppc", "adpcm-x86-64", "adpcm-ppc", "sha-x86-64", "sieve-x86-64", "sieve-ppc"]


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            match = re.match(rf"{name}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if match:
                return match.group(1)
    return None


def main():
    second = os.path.join(WORK, "second-build-in-a-folder-of-another-length")
    shutil.rmtree(second, ignore_errors=True)
    settings = [f"-DSUITE_TOOLS_BUILD={BUILD}", "-DCMAKE_BUILD_TYPE=Release"]
    for name in ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "SUITE_KERNEL_OPT", "PPC_COMPILER"):
        value = cache_value(name)
        if value:
            settings.append(f"-D{name}={value}")
    for step in (["cmake", "-S", SOURCE, "-B", second, "-G", "Ninja", *settings], ["cmake", "--build", second]):
        run = subprocess.run(step, capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout[-3000:], run.stderr[-3000:])
            sys.exit(f"FAIL: {' '.join(step)} exits {run.returncode}")
    failures = 0
    for name in DELIVERABLES:
        ours, theirs = os.path.join(BUILD, "bin", name), os.path.join(second, "bin", name)
        if not os.path.exists(ours) or not os.path.exists(theirs):
            print(f"FAIL {name}: missing from {'the second' if os.path.exists(ours) else 'the first'} build")
            failures += 1
            continue
        a, b = open(ours, "rb").read(), open(theirs, "rb").read()
        if a != b:
            first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
            print(f"FAIL {name}: differs from byte {first:#x} ({len(a)} and {len(b)} bytes)")
            failures += 1
        else:
            print(f"same {name} ({len(a)} bytes)")
    if failures == 0:
        shutil.rmtree(second, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
