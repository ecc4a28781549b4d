// Runs a native x86-64 program under ptrace, stops it as it exits and reads
// the named globals from its memory. The program itself is never modified:
// no breakpoints, no writes, only the kernel's exit stop.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "run_outcome.h"

namespace harness {

// Every symbol must exist in the program's symbol table, else the outcome is
// `not_started`. A program still running after `timeout` is killed and the
// outcome is `timeout`. No child is left behind on any path.
RunOutcome run_native(const std::string& program, const std::vector<std::string>& globals,
                      std::chrono::milliseconds timeout = std::chrono::minutes(2));

}  // namespace harness
