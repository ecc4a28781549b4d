#!/usr/bin/env python3
"""Every test of the build can be picked by its name and by what it needs:
no name carries a parameter's bytes ("56-byte object <05-00 ...>", which
differ from build to build) or only a case number ("/3", which says nothing
and moves when a case is added: name the cases with suite_test::CaseName),
and every test has one of the labels the README lists.

    test_names_check.py BUILD_DIR

Prints one line per test that fails and exits non-zero.
"""
import json
import re
import subprocess
import sys

LABELS = {"unit", "program", "qemu", "slow", "browser"}
UNSTABLE = re.compile(r"-byte object <|GetParam\(\)|/\d+$")


def main():
    listing = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    problems = []
    for test in json.loads(listing)["tests"]:
        name = test["name"]
        labels = set()
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels.update(prop["value"])
        if UNSTABLE.search(name):
            problems.append(f"{name}: named after the parameter's bytes or number (name the cases: suite_test::CaseName)")
        if not labels & LABELS:
            problems.append(f"{name}: none of the labels {', '.join(sorted(LABELS))}")
    for problem in problems:
        print(f"test_names_check: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
