#!/usr/bin/env python3
"""Every kernel, compiled at -O0, -O1, -O2, -O3 and -Os for PowerPC, runs on
ppcsim to a clean exit and leaves the same result globals as the -O2
deliverable.

    check_opt_levels.py BUILD_DIR SOURCE_DIR PPCSIM WORK_DIR

Uses the PowerPC build's generated input (in_Data) and newlib; prints SKIP
and succeeds when those have not been built.
"""
import json
import os
import subprocess
import sys

KERNELS = {
    "adpcm": (["pcmdata", "adpcmdata", "coder_1_state"], "hard"),
    "crc32": (["my_crc", "my_charcnt"], "hard"),
    "sieve": (["results", "m"], "soft"),
}
LEVELS = ["-O0", "-O1", "-O2", "-O3", "-Os"]
FLAGS = ["-fno-pic", "-msdata=data", "-G", "8", "-mlong-double-64", "-ffreestanding", "-fno-builtin",
         "-fno-exceptions", "-fno-rtti", "-fno-tree-loop-distribute-patterns", "-fno-inline", "-fno-ipa-cp",
         "-fno-ipa-sra", "-w"]


def globals_of(ppcsim, program, names):
    args = [ppcsim, program, "--json"]
    for n in names:
        args += ["--dump", n]
    run = subprocess.run(args, capture_output=True, text=True)
    report = json.loads(run.stdout)
    return run.returncode, report


def main():
    build, source, ppcsim, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    failures = 0
    for kernel, (names, newlib_variant) in KERNELS.items():
        generated = os.path.join(build, "ppc", "examples", kernel, f"{kernel}-ppc-generated")
        newlib = os.path.join(build, "newlib", newlib_variant)
        script = os.path.join(build, "ppc", "ppc-entry-first.ld")
        deliverable = os.path.join(build, "bin", f"{kernel}-ppc")
        needed = [newlib + "/libc.a", script, deliverable]
        if kernel != "sieve":
            needed.append(generated)
        if not all(os.path.exists(p) for p in needed):
            print(f"SKIP {kernel}: PowerPC build not there")
            continue
        status, reference = globals_of(ppcsim, deliverable, names)
        if status != 0:
            print(f"FAIL {kernel}: deliverable exits {status}")
            failures += 1
            continue
        src_dir = os.path.join(source, "examples", kernel, "ir_c")
        sources = sorted(os.path.join(src_dir, f) for f in os.listdir(src_dir) if f.endswith(".cpp"))
        float_flags = ["-msoft-float"] if newlib_variant == "soft" else []
        for level in LEVELS:
            out = os.path.join(work, f"{kernel}{level}.elf")
            cmd = (["powerpc-linux-gnu-g++", level, *FLAGS, *float_flags, "-I", generated, *sources,
                    "-no-pie", "-static", "-nostdlib", f"-Wl,-T,{script}", os.path.join(newlib, "sim-crt0.o"),
                    "-Wl,--start-group", os.path.join(newlib, "libc.a"), os.path.join(newlib, "libsim.a"),
                    "-lgcc", "-Wl,--end-group", "-o", out])
            built = subprocess.run(cmd, capture_output=True, text=True)
            if built.returncode != 0:
                print(f"FAIL {kernel} {level}: does not build\n{built.stderr}")
                failures += 1
                continue
            status, report = globals_of(ppcsim, out, names)
            same = all(report["globals"][n]["bytes"] == reference["globals"][n]["bytes"] for n in names)
            verdict = "ok" if status == 0 and same else "FAIL"
            failures += verdict != "ok"
            print(f"{verdict} {kernel} {level}: exit {status}, {report['instructions']} instructions, "
                  f"{'same' if same else 'different'} results")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
