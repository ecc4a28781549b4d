// Translated branches (by the BO rule of sem_branch.hpp) and the moves to
// and from LR and CTR. Every branch ends its block: direct targets are
// chained, LR/CTR targets looked up in the block table.
#include "jit_block.hpp"
#include "sem_branch.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

// f(LR or CTR): the host register the block's allocation keeps it in, or
// its word in the Cpu struct.
template <class F>
void on_spr(Block& b, unsigned g, F f) {
  if (const int h = b.regs.kept(g); h >= 0)
    f(r32(h));
  else
    f(gpr(g));
}

// scan_block keeps only relative branches whose target is in the span.
std::uint64_t relative_target(const Block& b) { return sem::relative_target(b.pc(), b.insn()); }

void link(Block& b) {
  if (b.variant() & kLk) on_spr(b, kLrReg, [&](const Xbyak::Operand& lr) { b.e.mov(lr, b.pc() + 4); });
}

// The jumps to not_taken for each test BO asks for; false when there is none.
bool conditions(Block& b, bool may_use_ctr, const Xbyak::Label& not_taken) {
  const sem::BranchRule rule = sem::branch_rule(b.insn().branch.bo);
  bool any = false;
  if (may_use_ctr && rule.decrements_ctr) {
    on_spr(b, kCtrReg, [&](const Xbyak::Operand& ctr) { b.e.sub(ctr, 1); });
    b.e.jump(rule.on_ctr_zero ? Cond::NE : Cond::E, not_taken);
    any = true;
  }
  if (rule.tests_cr) {
    b.test_cr_bit(b.insn().branch.field, b.insn().branch.bit);
    b.e.jump(rule.cr_value ? Cond::E : Cond::NE, not_taken);
    any = true;
  }
  return any;
}

void conditional(Block& b) {
  Emitter& e = b.e;
  const sem::BranchRule rule = sem::branch_rule(b.insn().branch.bo);
  const std::uint64_t target = relative_target(b);
  if (rule.decrements_ctr != rule.tests_cr) {
    // One test: a conditional jump to the target, then the way on.
    Cond taken;
    if (rule.decrements_ctr) {
      on_spr(b, kCtrReg, [&](const Xbyak::Operand& ctr) { e.sub(ctr, 1); });
      taken = rule.on_ctr_zero ? Cond::E : Cond::NE;
    } else if (!b.branch_on_compare(b.insn().branch.field, b.insn().branch.bit, rule.cr_value, taken)) {
      b.test_cr_bit(b.insn().branch.field, b.insn().branch.bit);
      taken = rule.cr_value ? Cond::NE : Cond::E;
    }
    b.chain_jump(taken, target);
    if (b.ends_block_here()) b.chain_exit(std::uint64_t{b.pc()} + 4);
    return;
  }
  Xbyak::Label not_taken;
  const bool any = conditions(b, true, not_taken);
  b.chain_exit(target);
  if (any) e.L(not_taken);
  if (any && b.ends_block_here()) b.chain_exit(std::uint64_t{b.pc()} + 4);
}

// bclr/bcctr: the target from LR or CTR, checked against the span before
// anything changes (the interpreter reports a bad one). A return that
// changes nothing on the way (no CTR count, no LK) checks it only when its
// frame does not match (a frame's target is the continuation of a call).
void indirect(Block& b, unsigned source, bool may_use_ctr) {
  Emitter& e = b.e;
  const bool returns = source == kLrReg && !(b.variant() & kLk);
  const bool counts = may_use_ctr && sem::branch_rule(b.insn().branch.bo).decrements_ctr;
  if (!returns || counts) {
    load_target(b, source);
    check_target(b);
  }
  link(b);
  Xbyak::Label not_taken;
  const bool any = conditions(b, may_use_ctr, not_taken);
  if (returns)
    emit_return(b, counts);
  else
    b.indirect_exit();
  if (any) {
    e.L(not_taken);
    b.chain_exit(std::uint64_t{b.pc()} + 4);
  }
}

}  // namespace

void load_target(Block& b, unsigned source) {
  on_spr(b, source, [&](const Xbyak::Operand& s) { b.e.mov(eax, s); });
  b.e.and_(eax, sem::kWordAddress);
}

void check_target(Block& b) {
  Emitter& e = b.e;
  e.mov(ecx, eax);
  e.sub(ecx, b.env.lo);
  e.cmp(ecx, static_cast<std::uint32_t>(b.env.span));
  b.refer_to_interpreter(Cond::AE);
}

bool emit_branch(Block& b) {
  Emitter& e = b.e;
  const int v = b.variant();
  switch (b.id()) {
    case mfspr:
      if (v != kSprLr && v != kSprCtr) return false;
      on_spr(b, v == kSprLr ? kLrReg : kCtrReg,
             [&](const Xbyak::Operand& s) { e.mov(b.regs.def(b.insn().spr.rt), s); });
      return true;
    case mtspr:
      if (v != kSprLr && v != kSprCtr) return false;
      on_spr(b, v == kSprLr ? kLrReg : kCtrReg,
             [&](const Xbyak::Operand& d) { e.mov(d, b.regs.use(b.insn().spr.rt)); });
      return true;
    case InsnId::b:
      b.regs.write_back();
      link(b);
      if (!(v & kLk) || !emit_call(b)) b.chain_exit(relative_target(b));
      return true;
    case bc:
      b.regs.write_back();
      link(b);  // taken or not
      conditional(b);
      return true;
    case bclr:
      b.regs.write_back();
      indirect(b, kLrReg, true);
      return true;
    case bcctr:
      b.regs.write_back();
      indirect(b, kCtrReg, false);
      return true;
    default:
      return false;
  }
}

}  // namespace ppcsim::jit
