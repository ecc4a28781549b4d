// Running a loaded machine: decode-once, direct-threaded interpretation.
#pragma once

#include <cstdint>
#include <memory>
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
// mnemonics; the outcome, counts and state are the interpreter's. With
// verify, every translated block is also interpreted and compared
// (jit_verify.hpp); a difference stops the run with StopKind::JitMismatch.
// A block is translated the translate_after-th time it starts (jit.hpp);
// under verify, at once.
RunResult run(Machine& m, std::uint64_t max_insns, bool count_mnemonics, bool translate = true, bool verify = false,
              unsigned translate_after = 1);

// ppcsim's translate_after: a block costs some 20 us to translate, far more
// than a few runs of it in the interpreter.
inline constexpr unsigned kTranslateAfter = 16;

// A run in steps: the decoded and translated code lives as long as the
// Runner, so a run can stop after exactly N instructions, have its state
// changed (an injection, a debugger) and go on where it stopped, with
// either engine. Only one Runner per Machine at a time.
class Runner {
 public:
  Runner(Machine& m, bool translate, bool count_mnemonics = false, bool verify = false, unsigned translate_after = 1);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs at most n more instructions from m.cpu.pc and returns how many
  // completed. A run that ended at its budget (instruction-limit) goes on;
  // one that exited or faulted stays stopped (0) until m.stop is cleared.
  std::uint64_t run(std::uint64_t n);
  std::uint64_t executed() const;                    // over all run() calls
  const std::vector<std::uint64_t>& counts() const;  // by dispatch_index, when counting
  // Code bytes were changed other than by a guest store: the decoded and
  // translated copies of them are dropped.
  void code_written(std::uint32_t address, unsigned size);

 private:
  struct State;
  Machine& m_;
  std::unique_ptr<State> s_;
};

}  // namespace ppcsim
