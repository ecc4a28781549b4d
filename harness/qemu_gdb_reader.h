// Runs a 32-bit PowerPC program under QEMU user mode with GDB attached,
// stops it at `_exit` (where newlib's exit ends the program) and reads the
// named globals and the exit status (r3). This is the second opinion that
// our own simulator is checked against.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "run_outcome.h"

namespace harness {

// Each run talks to its QEMU over a Unix socket in a private temporary
// directory, so any number of runs can go on in parallel. QEMU and GDB are
// killed on every path; nothing is left running.
RunOutcome run_qemu_gdb(const std::string& program, const std::vector<std::string>& globals,
                        std::chrono::milliseconds timeout = std::chrono::minutes(5));

}  // namespace harness
