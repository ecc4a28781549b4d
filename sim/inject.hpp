// Fault injection exact to the instruction: a spec names a piece of machine
// state, an XOR mask and the number of completed instructions after which
// the mask is applied (0: before the first one). Parsing, applying and
// running are separate so that campaigns can use them in process; nothing
// here prints.
//
//   r5^0x8@N  f2^0x1@N  cr^M@N  xer^M@N  lr^M@N  ctr^M@N  pc^M@N
//   mem:ADDR^M@N          one byte of guest memory
//   SYMBOL[INDEX]^M@N     one element of a global array
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "globals.hpp"
#include "interpreter.hpp"
#include "machine.hpp"

namespace ppcsim {

class Tracer;

enum class InjectTarget : std::uint8_t { Gpr, Fpr, Cr, Xer, Lr, Ctr, Pc, Memory };

struct Injection {
  std::string spec;  // as given
  std::string what;  // "r5", "pc", "mem:0x10010000", "in_Data[5]"
  InjectTarget target = InjectTarget::Gpr;
  unsigned reg = 0;           // Gpr, Fpr
  std::uint32_t address = 0;  // Memory: the first byte
  unsigned size = 0;          // Memory: bytes (1 for mem:, the element size for SYMBOL[INDEX])
  std::uint64_t mask = 0;
  std::uint64_t when = 0;  // completed instructions before it applies
};

// Element sizes of globals that the program file cannot tell (from a
// catalogue of result globals), by symbol name.
using ElementSizes = std::map<std::string, unsigned>;

// Throws UsageError naming the spec. An element's size is, in order: the
// one in `sizes`; for in_Data, what ARR_SIZE implies; for a symbol of 1, 2,
// 4 or 8 bytes, its size (a scalar, index 0); otherwise 1 (bytes).
Injection parse_injection(const std::string& spec, const ElfImage& image, const ElementSizes& sizes = {});

struct InjectionRecord {
  Injection injection;
  bool applied = false;
  std::uint64_t old_value = 0, new_value = 0;  // read back after the change
};

// Whether the memory an injection changes is mapped (registers always
// are); parse_injection checks symbols, not addresses.
bool injection_mapped(const Machine& m, const Injection& injection);

// Applies one injection now (not applied into unmapped memory). Changed
// code is dropped from `runner`'s decoded and translated copies.
InjectionRecord apply_injection(Machine& m, Runner& runner, const Injection& injection);

struct InjectedRun {
  RunResult run;
  std::vector<InjectionRecord> records;  // in the order given; unreached ones not applied
};

// Runs m for at most max_insns instructions, stopping after exactly N
// completed instructions for each injection (several at one N apply in the
// order given). An N the run never reaches (it ended first, or N is past
// max_insns) leaves that injection not applied. With a tracer, its window
// of the run is traced.
InjectedRun run_with_injections(Machine& m, std::uint64_t max_insns, const std::vector<Injection>& injections,
                                bool translate, bool count_mnemonics = false, Tracer* tracer = nullptr,
                                bool verify = false, unsigned translate_after = 1);

}  // namespace ppcsim
