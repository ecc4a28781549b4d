// Turns a batch of sequences into one assembly program: for each sequence a
// prologue that loads its initial state from its record of diff_results,
// the body, and an epilogue that stores the final state back; then exit.
#pragma once

#include <string>
#include <vector>

#include "sequence.h"

namespace sim_diff {

// Symbols the program defines.
inline constexpr const char* kResultSymbol = "diff_results";
// The exit code (li r0,1; li r3,0; sc) starts at _exit, where the QEMU+GDB
// reader stops the guest and reads diff_results.
inline constexpr const char* kExitSymbol = "_exit";
// `blr` in the lowest 32 KiB (section .lowtext, linked at kLowTextAddress),
// the target of bca/bcla.
inline constexpr const char* kLowReturnSymbol = "diff_low_return";
inline constexpr unsigned kLowTextAddress = 0x4000;

std::string write_program(const std::vector<Sequence>& batch);

// The body of the sequence at `position` in its batch as it appears in the
// program (placeholders resolved), for reports.
std::vector<std::string> resolved_body(const Sequence& seq, std::size_t position);

// The initial contents of a record, as the program's data holds it.
std::vector<unsigned char> initial_record(const Sequence& seq);

// The state stored in the record at `position` of a dump of diff_results
// (r31 and the undefined-result slots are not part of it).
MachineState read_record(const std::vector<unsigned char>& dump, std::size_t position);

}  // namespace sim_diff
