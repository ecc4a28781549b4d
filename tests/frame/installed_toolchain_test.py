#!/usr/bin/env python3
"""The install step as the README gives it: `cmake --install` of the build to
a prefix, then a project of one's own configured with CMAKE_TOOLCHAIN_FILE
alone, built, and its test run through the installed ppcsim.

    installed_toolchain_test.py SOURCE_DIR BUILD_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

SOURCE, BUILD, WORK = (os.path.abspath(p) for p in sys.argv[1:4])


def run(argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stdout[-3000:], result.stderr[-3000:])
        sys.exit(f"FAIL: {' '.join(argv)} exits {result.returncode}")
    return result.stdout


def main():
    prefix, project_build = os.path.join(WORK, "prefix"), os.path.join(WORK, "hello-build")
    for folder in (prefix, project_build):
        shutil.rmtree(folder, ignore_errors=True)
    run(["cmake", "--install", BUILD, "--prefix", prefix])
    toolchain = os.path.join(prefix, "share", "kernel-suite", "toolchain.cmake")
    run(["cmake", "-S", os.path.join(SOURCE, "tests", "frame", "installed_project"), "-B", project_build,
         "-G", "Ninja", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"])
    run(["cmake", "--build", project_build])
    out = run(["ctest", "--test-dir", project_build, "--output-on-failure"])
    listing = run(["ctest", "--test-dir", project_build, "-N", "-V"])
    if f"Test command: {os.path.join(prefix, 'bin', 'ppcsim')} " not in listing:
        sys.exit(f"FAIL: the test does not run through the installed ppcsim:\n{listing}")
    print(out.strip().splitlines()[-1] if out.strip() else "")
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
