#!/bin/sh
# Builds libgcc's floating-point routines for PowerPC with -msoft-float, from
# the GCC source Debian ships (gcc-12-source): Debian's cross compiler comes
# with a hard-float libgcc only, whose objects a soft-float program cannot
# link. The archive holds libgcc's soft-fp functions for single and double
# precision (arithmetic, comparisons, conversions) and libgcc2.c's powi and
# complex multiply and divide; the rest of libgcc (integer helpers) is the
# compiler's own.
#
#   build-libgcc-soft.sh TARBALL WORK_DIR OUTPUT
#
# The build log stays in WORK_DIR/build.log; on failure its tail is printed.
set -eu

if [ $# -ne 3 ]; then
  echo "build-libgcc-soft.sh: usage: build-libgcc-soft.sh TARBALL WORK_DIR OUTPUT" >&2
  exit 2
fi
tarball=$1 work=$2 output=$3
[ -r "$tarball" ] || { echo "build-libgcc-soft.sh: cannot read the GCC source: $tarball" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/src" "$work/obj" "$work/config" "$(dirname "$output")"
log=$work/build.log
trap 'status=$?; if [ $status -ne 0 ]; then tail -n 30 "$log" >&2; echo "build-libgcc-soft.sh: failed, log: $log" >&2; fi' EXIT

top=$(tar -tf "$tarball" | head -n 1 | cut -d/ -f1)
tar -xf "$tarball" -C "$work/src" --strip-components=1 \
  "$top/libgcc/soft-fp" "$top/libgcc/config/rs6000/sfp-machine.h" "$top/libgcc/libgcc2.c" \
  "$top/libgcc/libgcc2.h" "$top/include/longlong.h"

# libgcc2.c expects the headers of a configured GCC build; these few macros
# are all its float functions need on a 32-bit target.
: > "$work/config/tconfig.h"
: > "$work/config/coretypes.h"
: > "$work/config/libgcc_tm.h"
printf '#include <stddef.h>\n#include <float.h>\n#include <limits.h>\n' > "$work/config/tsystem.h"
printf '#define MIN_UNITS_PER_WORD 4\n#define LIBGCC2_UNITS_PER_WORD 4\n' > "$work/config/tm.h"

cc="powerpc-linux-gnu-gcc -msoft-float -mlong-double-64 -O2 -fno-pic -fbuilding-libgcc -DIN_LIBGCC2"
cc="$cc -I$work/config -I$work/src/libgcc -I$work/src/libgcc/soft-fp -I$work/src/libgcc/config/rs6000 -I$work/src/include"

soft_fp=
for m in sf df; do
  for f in add${m}3 sub${m}3 mul${m}3 div${m}3 neg${m}2 eq${m}2 ge${m}2 le${m}2 unord${m}2; do
    soft_fp="$soft_fp $f"
  done
  for i in si di; do
    soft_fp="$soft_fp fix${m}${i} fixuns${m}${i} float${i}${m} floatun${i}${m}"
  done
done
soft_fp="$soft_fp extendsfdf2 truncdfsf2"

{
  for f in $soft_fp; do
    $cc -c "$work/src/libgcc/soft-fp/$f.c" -o "$work/obj/$f.o"
  done
  for f in powisf2 powidf2 mulsc3 muldc3 divsc3 divdc3; do
    $cc -DL_$f -c "$work/src/libgcc/libgcc2.c" -o "$work/obj/$f.o"
  done
  rm -f "$output.tmp"
  powerpc-linux-gnu-ar rcs "$output.tmp" "$work"/obj/*.o
} > "$log" 2>&1
mv "$output.tmp" "$output"
