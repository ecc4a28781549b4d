// Running a loaded machine: decode-once, direct-threaded interpretation.
#pragma once

#include <cstdint>
#include <vector>

#include "machine.hpp"

namespace ppcsim {

// Without --max-insns a run still ends: ten billion instructions is far
// beyond any of the suite's programs and a few seconds of simulation.
inline constexpr std::uint64_t kDefaultMaxInsns = 10'000'000'000ull;

struct RunResult {
  std::uint64_t instructions = 0;     // completed instructions (the exit sc included)
  std::vector<std::uint64_t> counts;  // by dispatch_index, only when counting
};

// Runs until the guest exits or faults, or max_insns instructions have run;
// the outcome is in m.stop. Throws LoadError if the code cannot be cached.
// With translate, blocks of code run as host code (jit.hpp) unless counting
// mnemonics; the outcome, counts and state are the interpreter's.
RunResult run(Machine& m, std::uint64_t max_insns, bool count_mnemonics, bool translate = true);

}  // namespace ppcsim
