#include "jit_cr_liveness.hpp"

#include "insn_registers.hpp"
#include "jit_block.hpp"

namespace ppcsim::jit {
namespace {

// Looked at from a jump's target: enough for the compares that follow a
// few register moves.
constexpr int kLookAhead = 6;

bool writes_whole_field(const RegisterUse& use, unsigned f) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << f);
  return (use.writes.cr & bit) && !(use.reads.cr & bit);
}

}  // namespace

bool arithmetic_insn(const Decoded& d) {
  const Translation t = insn_table()[d.id].translation;
  return t == Translation::Integer || t == Translation::Rotate || t == Translation::Carry;
}

bool sets_whole_field(const Decoded& d, unsigned f) {
  return arithmetic_insn(d) && writes_whole_field(insn_registers(d), f);
}

bool field_dead_at(const Environment& env, std::uint64_t to, unsigned f, int* words) {
  // The words must be in the block that starts at `to` (one allocation,
  // executable, in the span): its code runs them straight through.
  const std::uint64_t bound = env.allocation.bound_after(to);
  for (int k = 0; k < kLookAhead; ++k) {
    const std::uint64_t pc = to + 4 * static_cast<std::uint64_t>(k);
    if (pc >= bound || pc - env.lo >= env.span || !env.m.executable(static_cast<std::uint32_t>(pc)) ||
        !env.m.executable(static_cast<std::uint32_t>(pc + 3)))
      return false;
    Decoded d;
    if (!decode(Memory::from_guest<std::uint32_t>(env.m.mem.host(static_cast<std::uint32_t>(pc))), d)) return false;
    if (!arithmetic_insn(d)) return false;
    const RegisterUse use = insn_registers(d);
    if (writes_whole_field(use, f)) {
      if (words) *words = k + 1;
      return true;
    }
    if (use.reads.cr || use.writes.cr) return false;
  }
  return false;
}

}  // namespace ppcsim::jit
