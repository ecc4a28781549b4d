#!/usr/bin/env python3
"""suite-runner's result records against independent oracles.

    result_record_test.py BUILD_DIR SOURCE_DIR

Every output (--json, --json-lines with --repeat 2, --csv) validates against
harness/schema/results.schema.json; the schema rejects the faults it exists
to catch (values as strings, globals nested twice, no counts); and the
records' facts agree with other tools: input digests with hashlib, code sizes
with binutils' size, the git commit with git, the compile and link lines
with the commands ninja ran, the instruction counts with ppcsim itself.
"""
import copy
import csv
import hashlib
import io
import json
import os
import shlex
import subprocess
import sys

import jsonschema

BUILD, SOURCE = sys.argv[1:3]
BIN = os.path.join(BUILD, "bin")
SCHEMA = json.load(open(os.path.join(SOURCE, "harness", "schema", "results.schema.json")))
RECORD_SCHEMA = {"$ref": "#/$defs/record", "$defs": SCHEMA["$defs"]}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def runner(*args):
    run = subprocess.run([os.path.join(BIN, "suite-runner"), "--bin-dir", BIN, "--inputs-dir",
                          os.path.join(SOURCE, "inputs"), "--source-dir", SOURCE, *args],
                         capture_output=True, text=True, timeout=600)
    check(run.returncode == 0, f"suite-runner {' '.join(args)} exits {run.returncode}: {run.stderr}")
    return run.stdout


def errors(schema, document):
    return [f"/{'/'.join(map(str, e.absolute_path))}: {e.message[:200]}"
            for e in jsonschema.Draft202012Validator(schema).iter_errors(document)]


def size_of(tool, path, form):
    """(text, data, bss) of binutils' size in GNU (-G) or Berkeley (-B) form."""
    out = subprocess.run([tool, form, path], capture_output=True, text=True, check=True).stdout
    return tuple(int(x) for x in out.splitlines()[1].split()[:3])


def ninja_commands(build_dir, target):
    """The argument lists of the commands ninja runs to build `target`."""
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", target],
                         capture_output=True, text=True, check=True).stdout
    return [shlex.split(line) for line in out.splitlines()]


def ran(arguments, commands):
    """True when some command holds `arguments` in a row."""
    n = len(arguments)
    return any(command[i:i + n] == arguments for command in commands for i in range(len(command) - n + 1))


jsonschema.Draft202012Validator.check_schema(SCHEMA)
report = json.loads(runner("--json"))
check(not errors(SCHEMA, report), f"--json: {errors(SCHEMA, report)}")
records = report["deliverables"]
lines = [json.loads(line) for line in runner("--json-lines", "--repeat", "2").splitlines()]
for record in lines:
    check(not errors(RECORD_SCHEMA, record), f"--json-lines {record['program']}: {errors(RECORD_SCHEMA, record)}")
    check(record["wall_time_s"]["repeat"] == 2 and len(record["wall_time_s"]["runs"]) == 2,
          f"{record['program']}: --repeat 2 gives {record['wall_time_s']}")
table = list(csv.DictReader(io.StringIO(runner("--csv"))))
check([row["program"] for row in table] == [r["program"] for r in records], "CSV rows are not the JSON records")

# The schema catches what it is for: each of these broken records is refused.
good = next(r for r in records if r["program"] == "crc32-ppc")
broken = {
    "a global as a string": lambda r: r["globals"].__setitem__("my_crc", "0x8818d947"),
    "a global nested in itself": lambda r: r["globals"].__setitem__("my_crc", {"my_crc": 2283329863}),
    "a figure with its unit in the value": lambda r: r["figures"].__setitem__("snr_db", None) or
    r["figures"].__setitem__("snr", {"value": "19.31dB"}),
    "no instruction count": lambda r: r.pop("instructions"),
    "no code size of the kernel": lambda r: r["code_size"].pop("kernel"),
    "a short input digest": lambda r: r["inputs"][0].__setitem__("sha256", "abc"),
    "an unknown runner": lambda r: r.__setitem__("runner", "bochs"),
    "a negative size": lambda r: r["code_size"]["executable"].__setitem__("text", -1),
}
for what, breaks in broken.items():
    record = copy.deepcopy(good)
    breaks(record)
    check(errors(RECORD_SCHEMA, record), f"the schema accepts {what}")

commit = subprocess.run(["git", "-C", SOURCE, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
dirty = subprocess.run(["git", "-C", SOURCE, "status", "--porcelain", "--untracked-files=no"],
                       capture_output=True, text=True).stdout.strip() != ""
for record in records:
    name = record["program"]
    check(record["verified"], f"{name}: {record['verdict']}")
    check(record["source"]["commit"] == commit, f"{name}: commit {record['source']['commit']}, git says {commit}")
    check(record["source"]["dirty"] == dirty, f"{name}: dirty {record['source']['dirty']}, git says {dirty}")
    for entry in record["inputs"]:
        digest = hashlib.sha256(open(entry["path"], "rb").read()).hexdigest()
        check(entry["sha256"] == digest, f"{name}: {entry['file']} sha256 {entry['sha256']}, hashlib says {digest}")
    ppc = record["target"] == "ppc"
    size_tool = "powerpc-linux-gnu-size" if ppc else "size"
    exe = os.path.join(BIN, name)
    size = record["code_size"]["executable"]
    check(size_of(size_tool, exe, "-G") == (size["text"], size["rodata"] + size["data"], size["bss"]) and
          size_of(size_tool, exe, "-B") == (size["text"] + size["rodata"], size["data"], size["bss"]),
          f"{name}: code size {size} disagrees with {size_tool}")
    # The recorded lines are the ones the build ran (after the launcher that records them).
    build_dir = os.path.join(BUILD, "ppc") if ppc else BUILD
    commands = ninja_commands(build_dir, os.path.abspath(exe) if ppc else os.path.join("bin", name))
    for line in record["build"]["compile_lines"] + [record["build"]["link_line"]]:
        check(ran(shlex.split(line), commands), f"{name}: ninja ran no command {line[:120]}...")
    check(any("-O2" in line.split() for line in record["build"]["compile_lines"]),
          f"{name}: no -O2 in its compile lines")
    if record["runner"] == "ppcsim":
        report = json.loads(subprocess.run([os.path.join(BIN, "ppcsim"), "--json", exe],
                                           capture_output=True, text=True).stdout)
        check(record["instructions"] == report["instructions"],
              f"{name}: {record['instructions']} instructions, ppcsim says {report['instructions']}")
        again = next(r for r in lines if r["program"] == name)
        check(again["instructions"] == record["instructions"], f"{name}: the count differs between calls")
    else:
        check(record["instructions"] is None, f"{name}: a native run has no instruction count")
sieve = next(r for r in records if r["program"] == "sieve-x86-64")
check(sieve["globals"]["results"]["nonzero"] == sieve["figures"]["prime_count"] == 41538,
      f"sieve: {sieve['globals']['results']} {sieve['figures']}")

for failure in failures:
    print("FAIL", failure)
print(f"{len(records)} records checked, {len(failures)} failures")
sys.exit(1 if failures else 0)
