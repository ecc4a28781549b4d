// The engines a program is run on, and the comparison of their final
// states. The first engine is the reference; every other one must leave the
// same registers, stop, pc, instruction count and memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interpreter.hpp"
#include "machine.hpp"

namespace engine_diff {

struct Engine {
  std::string name;
  std::function<ppcsim::RunResult(ppcsim::Machine&, std::uint64_t budget)> run;
  bool verifying = false;  // --jit-verify: a quick campaign leaves it out
};

// The interpreter (the reference), the translator (from a block's first
// run, and from its second), and the translator under --jit-verify. A new
// engine or mode is one more entry here.
const std::vector<Engine>& engines();

struct Comparison {
  std::string report;              // empty when all agree; else a line per engine that differs, naming what
  ppcsim::StopKind stop{};         // how the reference run ended
  std::uint64_t instructions = 0;  // and after how many instructions
};

// Loads the ELF file on a fresh machine for each engine (the verifying ones
// only with `verify`), runs it for kBudget instructions and compares every
// engine with the first. Throws ppcsim::LoadError when the file cannot be
// loaded.
Comparison compare_engines(const std::vector<std::uint8_t>& elf, bool verify = true);

}  // namespace engine_diff
