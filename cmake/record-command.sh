#!/bin/sh
# Compiler and linker launcher: records the exact command line of a kernel
# program's compile or link step, then runs it.
#
#   record-command.sh DIR COMMAND...
#
# writes DIR/<name of the -o output>.command, one argument a line, so the
# suite's results can name the command lines actually used.
set -eu
dir=$1
shift
output=
previous=
for arg in "$@"; do
  [ "$previous" = -o ] && output=$arg
  previous=$arg
done
if [ -n "$output" ]; then
  mkdir -p "$dir"
  record="$dir/${output##*/}.command"
  printf '%s\n' "$@" > "$record.tmp"
  mv -f "$record.tmp" "$record"
fi
exec "$@"
