#!/bin/sh
# A deliberately wrong simulator for the test of sim_diff itself: runs the
# real ppcsim ($REAL_PPCSIM) and changes the first byte of every dumped
# global, which is r0 of the first sequence. sim_diff must report it.
"$REAL_PPCSIM" "$@" | sed -E 's/("bytes": *")0/\1f/; t; s/("bytes": *")[0-9a-f]/\10/'
