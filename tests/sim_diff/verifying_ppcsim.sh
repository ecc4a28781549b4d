#!/bin/sh
# ppcsim ($REAL_PPCSIM) with every translated block checked against the
# interpreter; a difference ends the run with a jit-mismatch report, which
# sim_diff counts as a program ppcsim did not finish.
exec "$REAL_PPCSIM" --jit-verify "$@"
