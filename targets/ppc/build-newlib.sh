#!/bin/sh
# Builds newlib and libgloss's PowerPC simulator support (sim-crt0.o, libsim.a)
# for powerpc-eabisim with Debian's powerpc-linux-gnu cross tools.
#
#   build-newlib.sh TARBALL VARIANT WORK_DIR INSTALL_DIR
#
# VARIANT is "hard" (hardware floating point) or "soft" (-msoft-float).
# The build log stays in WORK_DIR/build.log; on failure its tail is printed.
set -eu

if [ $# -ne 4 ]; then
  echo "build-newlib.sh: usage: build-newlib.sh TARBALL hard|soft WORK_DIR INSTALL_DIR" >&2
  exit 2
fi
tarball=$1 variant=$2 work=$3 install=$4

case $variant in
  hard) float_flag= ;;
  soft) float_flag=-msoft-float ;;
  *) echo "build-newlib.sh: unknown variant: $variant" >&2; exit 2 ;;
esac
[ -r "$tarball" ] || { echo "build-newlib.sh: cannot read the newlib source: $tarball" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/src" "$work/tools" "$work/obj"
log=$work/build.log
trap 'status=$?; if [ $status -ne 0 ]; then tail -n 30 "$log" >&2; echo "build-newlib.sh: newlib ($variant) failed, log: $log" >&2; fi' EXIT

# newlib's configure looks for tools named after its target; point them at the
# Linux cross tools. newlib's headers refuse the compiler's 128-bit long double.
for tool in ar as ld nm ranlib objdump objcopy readelf strip; do
  printf '#!/bin/sh\nexec powerpc-linux-gnu-%s "$@"\n' "$tool" > "$work/tools/powerpc-eabisim-$tool"
done
for tool in gcc cc; do
  printf '#!/bin/sh\nexec powerpc-linux-gnu-gcc -mlong-double-64 %s "$@"\n' "$float_flag" > "$work/tools/powerpc-eabisim-$tool"
done
chmod +x "$work"/tools/*
PATH=$work/tools:$PATH
export PATH
# configure, and through it the Makefiles' recipes, run under /bin/sh (dash
# on Debian) rather than the bash configure would pick: the same libraries,
# built with about 7% less processor time.
CONFIG_SHELL=/bin/sh
export CONFIG_SHELL

tar -xf "$tarball" -C "$work/src" --strip-components=1
jobs=$(nproc 2>/dev/null || echo 2)
cd "$work/obj"
{
  "$work/src/configure" --target=powerpc-eabisim --prefix="$work/prefix" \
    --disable-multilib --disable-newlib-supplied-syscalls --enable-newlib-io-c99-formats
  # Without newlib's default -g: the same code (GCC's debug info never
  # changes it), some 11 % less processor time, and nothing here reads
  # newlib's debug sections.
  make -j"$jobs" CFLAGS_FOR_TARGET=-O2 all-target-newlib
  # Of libgloss only the simulator start-up and its system-call library are
  # needed; the other PowerPC boards do not build with this compiler.
  make configure-target-libgloss
  make -C powerpc-eabisim/libgloss/rs6000 sim-crt0.o libsim.a
  make install-target-newlib
} > "$log" 2>&1

mkdir -p "$install"
cp "$work/prefix/powerpc-eabisim/lib/libc.a" "$work/prefix/powerpc-eabisim/lib/libm.a" "$install/"
cp powerpc-eabisim/libgloss/rs6000/sim-crt0.o powerpc-eabisim/libgloss/rs6000/libsim.a "$install/"
rm -rf "$install/include"
cp -r "$work/prefix/powerpc-eabisim/include" "$install/include"
