// Random PowerPC instruction sequences covering the 32-bit user-level
// integer instruction set, with edge values for registers and immediates,
// and optionally the floating-point instructions with special operands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence.h"

namespace sim_diff {

struct GeneratorOptions {
  int min_units = 6;  // instructions (with their set-up) per sequence
  int max_units = 20;
  // Floating-point sequences: random FPRs biased to special values, a
  // random FPSCR rounding mode and status, most units floating-point.
  bool floating_point = false;
};

// Sequence `index` of `seed`; depends on nothing else, so it can be
// regenerated alone.
Sequence generate_sequence(std::uint64_t seed, std::uint64_t index, const GeneratorOptions& options);

// Every mnemonic the generator can emit as a tested instruction.
const std::vector<std::string>& covered_mnemonics();
const std::vector<std::string>& covered_fp_mnemonics();

}  // namespace sim_diff
