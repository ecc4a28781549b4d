// Branches; each returns the address of the next instruction.
#pragma once

#include "sem_common.hpp"

namespace ppcsim::sem {

// What BO asks of a conditional branch: 16 = ignore the condition, 8 = the
// value it must have, 4 = leave CTR alone, 2 = branch when CTR reaches zero
// (else when it does not). The translator decides its code from the same rule.
struct BranchRule {
  bool decrements_ctr;
  bool on_ctr_zero;  // with decrements_ctr: taken when CTR becomes 0
  bool tests_cr;
  bool cr_value;  // with tests_cr: the value the CR bit must have
};
constexpr BranchRule branch_rule(unsigned bo) {
  return BranchRule{(bo & 4) == 0, (bo & 2) != 0, (bo & 16) == 0, (bo & 8) != 0};
}

[[gnu::always_inline]] inline bool branch_taken(Cpu& c, const Insn& i) {
  const BranchRule rule = branch_rule(i.branch.bo);
  bool ok = true;
  if (rule.decrements_ctr) {
    --c.ctr;
    ok = (c.ctr == 0) == rule.on_ctr_zero;
  }
  if (rule.tests_cr) ok = ok && (((c.cr[i.branch.field] & i.branch.bit) != 0) == rule.cr_value);
  return ok;
}

// Branch targets: b and bc add their displacement to their own address
// (wrapping at 2^32); bclr and bcctr go to the word LR or CTR points into.
inline constexpr std::uint32_t kWordAddress = ~3u;
constexpr std::uint32_t relative_target(std::uint32_t pc, const Insn& i) {
  return pc + static_cast<std::uint32_t>(i.branch.target);
}

// A relative branch: taken or not, the target is relative_target().
struct Relative {
  bool taken;
};

PPC_SEM auto b(PPC_ARGS) {
  if constexpr ((V & kLk) != 0) m.cpu.lr = pc + 4;
  if constexpr ((V & kAa) != 0)
    return static_cast<std::uint32_t>(i.branch.target);
  else
    return Relative{true};
}

PPC_SEM auto bc(PPC_ARGS) {
  const bool taken = branch_taken(m.cpu, i);
  if constexpr ((V & kLk) != 0) m.cpu.lr = pc + 4;
  if constexpr ((V & kAa) != 0)
    return taken ? static_cast<std::uint32_t>(i.branch.target) : pc + 4;
  else
    return Relative{taken};
}

PPC_SEM std::uint32_t bclr(PPC_ARGS) {
  const std::uint32_t target = m.cpu.lr & kWordAddress;
  const bool taken = branch_taken(m.cpu, i);
  if constexpr ((V & kLk) != 0) m.cpu.lr = pc + 4;
  return taken ? target : pc + 4;
}

// bcctr with a CTR-decrementing BO is an invalid form; the CTR test is
// ignored and CTR left alone, so the branch depends on the CR bit only.
PPC_SEM std::uint32_t bcctr(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t target = c.ctr & kWordAddress;
  const BranchRule rule = branch_rule(i.branch.bo);
  const bool taken = !rule.tests_cr || (((c.cr[i.branch.field] & i.branch.bit) != 0) == rule.cr_value);
  if constexpr ((V & kLk) != 0) c.lr = pc + 4;
  return taken ? target : pc + 4;
}

}  // namespace ppcsim::sem
