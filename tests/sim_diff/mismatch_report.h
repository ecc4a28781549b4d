// The text shown for a sequence on which the two runs disagree: where it
// comes from, how to rerun it alone, its starting state, its code, and each
// differing register or memory word, QEMU's value against ppcsim's.
#pragma once

#include <iosfwd>
#include <string>

#include "result_compare.h"
#include "sequence.h"

namespace sim_diff {

void print_mismatch(std::ostream& out, const Sequence& seq, std::size_t position, const SequenceMismatch& mismatch,
                    const std::string& rerun_command);

// The starting state and code alone (for --show).
void print_sequence(std::ostream& out, const Sequence& seq, std::size_t position);

}  // namespace sim_diff
