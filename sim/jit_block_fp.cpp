// The block's FP state across its code: the FPSCR guard at its inner entry
// (fp_known) and the FPR copies kept across a one-block loop's back edge.

#include "jit_block.hpp"

#include "fpscr.hpp"
#include "insn_registers.hpp"
#include "jit_entry_contract.hpp"
#include "sem_branch.hpp"

namespace ppcsim::jit {
namespace {

using namespace Xbyak::util;

}  // namespace

// A block branching back to its own start keeps its FPRs in fixed xmm
// registers across the back edge (chained blocks never do: a block's
// entries load nothing but its own FPRs).
void Block::pin_fp_for_loop() {
  if (!env.chain) return;
  bool loops = false;
  std::uint32_t used = 0;
  for (int k = 0; k < scan_.count; ++k) {
    const Decoded& d = scan_.insns[k].d;
    loops = loops || branches_to_start(scan_.insns[k]);
    const RegisterUse use = insn_registers(d);
    used |= use.reads.fpr | use.writes.fpr;
    fp_written_ |= use.writes.fpr;
  }
  fp_loops_ = loops && used && fp.pin(used);
}

bool Block::branches_to_start(const BlockInsn& i) const {
  return (i.d.id == bc || i.d.id == InsnId::b) && !(i.d.variant & (kLk | kAa)) &&
         sem::relative_target(i.pc, i.d.insn) == scan_.start;
}

bool Block::keeps_fp_to(std::uint64_t to, std::uint64_t carry) const {
  if (!fp_loops_ || to != scan_.start || !fp.holds_pinned() || checks_for(to, branch_pc()) ||
      env.allocation.at(to) != regs.pinned() || (fp_known_at_loop_ && !fp_known))
    return false;
  // A contract's version loops to itself with its field pending as at its
  // entry; another block with none pending, or one dead at its start.
  return contract_ ? pending_.on && carry == contract_ : !carry;
}

// Before the budget is counted: the version goes on from its own inner
// entry. The flags and eax hold nothing at an inner entry.
void Block::guard_fp_status() {
  using namespace ppcsim::fpscr;
  e.mov(eax, cpu_word(offsetof(Cpu, fpscr)));
  e.and_(eax, kXX | kRN);
  e.cmp(eax, kXX);
  const std::uint64_t key = contract_ | kFpChecked;
  if (const void* t = env.chain ? env.contracts->find(scan_.start, key) : nullptr) {
    e.jump_to(Cond::NE, t);
  } else {
    Cold& c = cold(Cold::Chain);  // (under --jit-verify the dispatcher enters the version next)
    e.jump(Cond::NE, c.label);
    c.site = e.last_jump_site();
    c.target = scan_.start;
    c.carry = key;
  }
  fp_known = true;
}

}  // namespace ppcsim::jit
