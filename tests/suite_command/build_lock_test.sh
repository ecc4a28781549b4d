#!/usr/bin/env bash
# Two ./suite test at once in one tree: the second waits for the first's
# build (and says so), then builds, and neither fails. The suite script runs
# as it is, from a copy in a scratch tree, with cmake, ninja and ctest
# replaced by stand-ins: the first one's ninja holds the build until the
# second has said it is waiting, so no timing decides the outcome.
#
#   build_lock_test.sh SUITE_SCRIPT
set -euo pipefail
suite=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/suite-lock-test.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() { echo "build_lock_test: $1" >&2; for f in "$scratch"/*.err "$scratch/events"; do echo "--- $f" >&2; cat "$f" >&2 || true; done; exit 1; }

mkdir -p "$scratch/tree/build" "$scratch/bin"
cp "$suite" "$scratch/tree/suite"
touch "$scratch/tree/CMakePresets.json"
touch -d '1 minute' "$scratch/tree/build/build.ninja"  # configured: no cmake run
: >"$scratch/events"
# Every package counts as installed; ninja logs its start and end, and the
# first one waits for the file "go"; ctest passes.
cat >"$scratch/bin/dpkg-query" <<'STUB'
#!/bin/sh
for a; do case $a in -*) ;; *) echo "installed $a" ;; esac; done
STUB
cat >"$scratch/bin/ninja" <<STUB
#!/bin/sh
echo "ninja start \$SUITE_LOCK_TEST_NAME" >>"$scratch/events"
[ "\$SUITE_LOCK_TEST_NAME" != first ] || until [ -e "$scratch/go" ]; do sleep 0.02; done
echo "ninja end \$SUITE_LOCK_TEST_NAME" >>"$scratch/events"
STUB
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/ctest"
cp "$scratch/bin/ctest" "$scratch/bin/cmake"
chmod +x "$scratch/bin"/*

# Waits (at most 60 s: a hung lock fails the test) until a file holds a
# line; fails at once when the second build starts before that.
wait_for() {
  for _ in $(seq 3000); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    grep -q "ninja start second" "$scratch/events" && fail "the second build started while the first held the tree"
    sleep 0.02
  done
  fail "no \"$2\" in $1"
}

export PATH="$scratch/bin:$PATH"
SUITE_LOCK_TEST_NAME=first "$scratch/tree/suite" test >"$scratch/first.out" 2>"$scratch/first.err" &
first=$!
wait_for "$scratch/events" "ninja start first"
SUITE_LOCK_TEST_NAME=second "$scratch/tree/suite" test >"$scratch/second.out" 2>"$scratch/second.err" &
second=$!
wait_for "$scratch/second.err" "suite: waiting for another ./suite using build/"
touch "$scratch/go"
wait "$first" || fail "the first ./suite test failed"
wait "$second" || fail "the second ./suite test failed"

expected=$'ninja start first\nninja end first\nninja start second\nninja end second'
[ "$(cat "$scratch/events")" = "$expected" ] || fail "the builds overlapped or one is missing"
grep -q waiting "$scratch/first.err" && fail "the first ./suite said it was waiting"
echo "build_lock_test: the second ./suite waited for the first; both passed"
