#!/usr/bin/env python3
"""Builds and runs the suite over a grid of compilers and flags.

    matrix.py --build BUILD_DIR --source SOURCE_DIR [--compilers gcc,clang]
              [--opt -O0,-O2] [--flags "-funroll-loops -fno-tree-vectorize"]...
              [--grid FILE] [--baseline CELL] [--out DIR] [--json]

A cell is one compiler (GCC 12 or clang 14, for both targets), one
optimisation level and one set of extra flags; each is built in a folder of
its own (OUT/<cell>, default BUILD_DIR/matrix) with the host tools and newlib
of BUILD_DIR, and every deliverable is run and verified by suite-runner. A
cell that fails to configure, build or run is reported with its reason and
the others go on. Prints the tables (instructions of each PowerPC program,
kernel code size of each program, both absolute and relative to the
baseline cell, with the geometric mean) and writes every record to
OUT/results.jsonl and OUT/results.csv. --json prints, instead of the tables,
one JSON object with every cell and every record.

A grid file holds lines `compilers: gcc clang`, `opt: -O0 -O2`, and one
`flags: ...` line per set of extra flags (`flags:` alone is the empty set).
Exit status: 0 when every cell built and every record is verified, 1 when
not, 2 for a bad command line or grid.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from progress import Progress  # noqa: E402

# Both targets' compilers per choice; PowerPC uses the toolchain file's PPC_COMPILER.
COMPILERS = {
    "gcc": {"CMAKE_C_COMPILER": "gcc-12", "CMAKE_CXX_COMPILER": "g++-12", "PPC_COMPILER": "gcc"},
    "clang": {"CMAKE_C_COMPILER": "clang-14", "CMAKE_CXX_COMPILER": "clang++-14", "PPC_COMPILER": "clang"},
}
LEVELS = {"-O0", "-O1", "-O2", "-O3", "-Os", "-Og", "-Oz"}
JOBS = str(min(8, os.cpu_count() or 1))


def fail(message):
    print(f"matrix: {message}", file=sys.stderr)
    sys.exit(2)


def read_grid(path):
    grid = {"compilers": None, "opt": None, "flags": []}
    try:
        lines = open(path).read().splitlines()
    except OSError as error:
        fail(f"cannot read the grid: {path}: {error.strerror}")
    for number, line in enumerate(lines, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        key, sep, value = line.partition(":")
        key = key.strip()
        if not sep or key not in grid:
            fail(f"expected compilers:, opt: or flags: at {path}:{number}")
        if key == "flags":
            grid["flags"].append(value.strip())
        else:
            grid[key] = value.split()
    return grid


def cell_name(compiler, opt, flags):
    name = f"{compiler}{opt}"
    for flag in flags.split():
        name += "+" + re.sub(r"[^A-Za-z0-9=.-]+", "_", flag.lstrip("-"))
    return name


def last_error(log):
    lines = [line for line in log.splitlines() if line.strip()]
    errors = [line for line in lines if re.search(r"\berror\b|Error|FAILED", line)]
    return (errors or lines or ["no output"])[-1].strip()[:300]


def build_cell(cell, out, build, source, progress):
    folder = os.path.join(out, cell["name"])
    log_path = os.path.join(out, cell["name"] + ".log")
    settings = [f"-D{key}={value}" for key, value in COMPILERS[cell["compiler"]].items()]
    settings += [f"-DSUITE_TOOLS_BUILD={build}", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DSUITE_KERNEL_OPT={' '.join(filter(None, [cell['opt'], cell['flags']]))}"]
    steps = [("configuring", ["cmake", "-S", source, "-B", folder, "-G", "Ninja", *settings]),
             ("building", ["cmake", "--build", folder, "-j", JOBS])]
    with open(log_path, "w") as log:
        for doing, argv in steps:
            progress.step(cell["name"], doing)
            run = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            log.write(run.stdout)
            if run.returncode != 0:
                return None, f"{doing.replace('ing', '')} failed: {last_error(run.stdout)} (see {log_path})"
    return folder, None


def run_cell(cell, folder, build, source, progress):
    progress.step(cell["name"], "running")
    argv = [os.path.join(build, "bin", "suite-runner"), "--bin-dir", os.path.join(folder, "bin"),
            "--build-dir", folder, "--inputs-dir", os.path.join(source, "inputs"), "--source-dir", source,
            "--ppcsim", os.path.join(build, "bin", "ppcsim"), "--cell", cell["name"], "--json-lines"]
    run = subprocess.run(argv, capture_output=True, text=True)
    if run.returncode not in (0, 1):
        return [], f"suite-runner failed: {run.stderr.strip()[:300]}"
    records = [json.loads(line) for line in run.stdout.splitlines() if line]
    failed = [r["program"] + ": " + r["verdict"] for r in records if not r["verified"]]
    return records, ("not verified: " + "; ".join(failed)) if failed else None


def geometric_mean(values):
    values = [v for v in values if v and v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def print_table(title, rows, cells, value, baseline):
    """One absolute and one relative table: rows are programs, columns cells."""
    names = [c["name"] for c in cells]
    for relative in (False, True):
        heading = f"{title}, relative to {baseline}" if relative else title
        table = [["program", *names]]
        ratios = {name: [] for name in names}
        for program in rows:
            line = [program]
            base = value.get((baseline, program))
            for name in names:
                v = value.get((name, program))
                if v is None:
                    line.append("-")
                elif relative:
                    ratio = v / base if base else None
                    if ratio is not None:
                        ratios[name].append(ratio)
                    line.append(f"{ratio:.3f}" if ratio is not None else "-")
                else:
                    line.append(str(v))
            table.append(line)
        if relative:
            means = [geometric_mean(ratios[name]) for name in names]
            table.append(["geometric mean", *(f"{m:.3f}" if m else "-" for m in means)])
        widths = [max(len(row[i]) for row in table) for i in range(len(table[0]))]
        print(f"\n{heading}")
        for row in table:
            print("  ".join(cell.ljust(w) if i == 0 else cell.rjust(w) for i, (cell, w) in enumerate(zip(row, widths))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--compilers")
    parser.add_argument("--opt")
    parser.add_argument("--flags", action="append")
    parser.add_argument("--grid")
    parser.add_argument("--baseline")
    parser.add_argument("--out")
    parser.add_argument("--json", action="store_true")
    # Their values start with '-' (-O2, -funroll-loops), which argparse would
    # take for options: `--opt -O2` is read as `--opt=-O2`.
    argv, joined = sys.argv[1:], []
    while argv:
        arg = argv.pop(0)
        joined.append(f"{arg}={argv.pop(0)}" if arg in ("--opt", "--flags") and argv else arg)
    args = parser.parse_args(joined)

    build, source = os.path.abspath(args.build), os.path.abspath(args.source)
    grid = read_grid(args.grid) if args.grid else {"compilers": None, "opt": None, "flags": []}
    compilers = args.compilers.split(",") if args.compilers else grid["compilers"] or ["gcc", "clang"]
    levels = args.opt.split(",") if args.opt else grid["opt"] or ["-O0", "-O2"]
    flag_sets = args.flags if args.flags else grid["flags"] or [""]
    for compiler in compilers:
        if compiler not in COMPILERS:
            fail(f"unknown compiler: {compiler} (gcc or clang)")
    for level in levels:
        if level not in LEVELS:
            fail(f"unknown optimisation level: {level} ({', '.join(sorted(LEVELS))})")
    for flags in flag_sets:
        if any(not flag.startswith("-") for flag in flags.split()):
            fail(f"extra flags must be options: {flags}")
    if not os.path.exists(os.path.join(build, "bin", "suite-runner")):
        fail(f"no suite-runner in {build}/bin: build the suite first")

    cells = [{"name": cell_name(c, o, f), "compiler": c, "opt": o, "flags": f}
             for c in compilers for o in levels for f in flag_sets]
    baseline = args.baseline or cells[0]["name"]
    if baseline not in [c["name"] for c in cells]:
        fail(f"no cell {baseline} in the grid (its cells: {', '.join(c['name'] for c in cells)})")
    out = os.path.abspath(args.out or os.path.join(build, "matrix"))
    os.makedirs(out, exist_ok=True)

    progress = Progress(len(cells))
    records = []
    for cell in cells:
        folder, problem = build_cell(cell, out, build, source, progress)
        if folder:
            cell_records, problem = run_cell(cell, folder, build, source, progress)
            records += cell_records
        cell["verified"] = problem is None
        cell["problem"] = problem
        if problem:
            progress.note(f"matrix: {cell['name']}: {problem}")
    progress.done()

    jsonl = os.path.join(out, "results.jsonl")
    with open(jsonl, "w") as f:
        for record in records:
            f.write(json.dumps(record) + "\n")
    csv_path = os.path.join(out, "results.csv")
    with open(csv_path, "w") as f:
        subprocess.run([os.path.join(build, "bin", "suite-runner"), "--records", jsonl, "--csv"], stdout=f,
                       check=False)

    if args.json:
        print(json.dumps({"verified": all(c["verified"] for c in cells), "baseline": baseline, "cells": cells,
                          "records": records}, indent=2))
    else:
        instructions = {(r["cell"], r["program"]): r["instructions"] for r in records if r["instructions"] is not None}
        sizes = {(r["cell"], r["program"]): r["code_size"]["kernel"]["text"] for r in records
                 if r["code_size"]["kernel"]}
        programs = list(dict.fromkeys(r["program"] for r in records))
        print_table("instructions executed (ppcsim)", [p for p in programs if p.endswith("-ppc")], cells,
                    instructions, baseline)
        print_table("kernel code size (text bytes of the kernel's objects)", programs, cells, sizes, baseline)
        print("\ncells:")
        for cell in cells:
            print(f"  {cell['name']}: {'verified' if cell['verified'] else cell['problem']}")
        print(f"\nrecords: {jsonl}, {csv_path}")
    sys.exit(0 if all(c["verified"] for c in cells) else 1)


if __name__ == "__main__":
    main()
