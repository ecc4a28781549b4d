// Short forward branches as selects. A conditional branch on a CR bit that
// skips at most kMostSkipped arithmetic instructions, all writing only
// registers the block's allocation keeps, is not a jump: the skipped
// instructions run always, their targets' old values saved first (in the
// scratch registers, which those emitters then leave alone, or in the
// targets' words in the Cpu struct, which a kept register does not use
// inside the block), and where the branch is taken the old values come
// back (cmov) and the budget gets the skipped instructions back. The skipped instructions
// cannot fault, call a handler or leave, touch no CR field, XER or memory,
// so nothing can observe them between: what the block leaves is exactly
// the interpreter's state, and so is its count. A data-dependent branch
// that the host predicts badly costs more than the few instructions run
// for nothing.
#include <bit>

#include "insn_registers.hpp"
#include "jit_block.hpp"
#include "jit_emit_float.hpp"
#include "sem_branch.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

constexpr int kMostSkipped = 4;

// Instructions the integer and rotate emitters emit without a handler call,
// an out-of-line path, a CR field or XER (no Rc, no OE, no CA).
bool selectable(const Decoded& d) {
  if (d.variant & (kRc | kOe)) return false;
  switch (d.id) {
    case addi:
    case addis:
    case add:
    case subf:
    case neg:
    case mullw:
    case mulli:
    case and_:
    case or_:
    case xor_:
    case nor:
    case nand:
    case eqv:
    case extsb:
    case extsh:
    case ori:
    case oris:
    case xori:
    case xoris:
    case rlwinm:
      return true;
    default:
      return false;
  }
}

}  // namespace

int Block::skipped_by(int k) const {
  const Decoded& d = scan_.insns[k].d;
  if (d.id != bc || (d.variant & (kLk | kAa))) return 0;
  const sem::BranchRule rule = sem::branch_rule(d.insn.branch.bo);
  if (!rule.tests_cr || rule.decrements_ctr || d.insn.branch.bit == sem::kCrSo) return 0;
  const std::uint64_t to = sem::relative_target(scan_.insns[k].pc, d.insn);
  const std::uint64_t from = scan_.insns[k].pc;
  if (to <= from + 4 || to > from + 4 * (kMostSkipped + 1)) return 0;
  const int n = static_cast<int>((to - from) / 4) - 1;
  if (k + n >= scan_.count) return 0;
  // Sign moves' selects are SSE logic and cmov (begin_fp_select), none of
  // which changes the host flags.
  bool signs = true;
  for (int j = k + 1; j <= k + n; ++j) signs = signs && is_sign_move(scan_.insns[j].d);
  if (signs) return n;
  std::uint32_t kept = 0;
  for (unsigned g = 0; g < 32; ++g)
    if (regs.kept(g) >= 0) kept |= std::uint32_t{1} << g;
  for (int j = k + 1; j <= k + n; ++j) {
    const Decoded& s = scan_.insns[j].d;
    if (!selectable(s)) return 0;
    // An rlwinm leaving its byte in edx for the next load (byte_index_load).
    if (s.id == rlwinm && j == k + n && k + n + 1 < scan_.count) switch (scan_.insns[k + n + 1].d.id) {
        case lwzx:
        case lbzx:
        case lhzx:
        case lhax:
          return 0;
        default:
          break;
      }
    const RegisterUse use = insn_registers(s);
    if ((use.writes.gpr & ~kept) || use.writes.cr || use.writes.other) return 0;
    // As emit_insn: the cache must take the other registers without a handler.
    if (std::popcount(static_cast<std::uint32_t>(cached_use(s)) & ~kept) > regs.slots()) return 0;
  }
  return n;
}

void Block::begin_select() {
  const int n = skipped_by(k_);
  if (is_sign_move(scan_.insns[k_ + 1].d)) return begin_fp_select(n);
  select_branch_ = k_;
  select_end_ = k_ + n;
  std::uint32_t targets = 0;
  for (int j = k_ + 1; j <= select_end_; ++j) targets |= insn_registers(scan_.insns[j].d).writes.gpr;
  // A compared target's old value takes a scratch register first (of four
  // targets, the last goes to its word): the compare at the end reads it
  // there, so a kept compared register is in a host register then, target
  // or not. eax is used too unless comparing again at the end may need it
  // (neither compared value sure to be in a host register).
  const view::Branch& br = scan_.insns[k_].d.insn.branch;
  const bool compares = pending_.on && pending_.field == br.field;
  const auto stays = [&](const Operand& o) {
    return o.kind == Operand::Imm || (o.kind == Operand::Guest && regs.kept(o.value) >= 0);
  };
  const bool eax_free = !compares || stays(pending_.a) || stays(pending_.b);
  std::uint32_t first = 0;
  for (const Operand* o : {&pending_.a, &pending_.b})
    if (compares && o->kind == Operand::Guest && o->value < 32) first |= targets & std::uint32_t{1} << o->value;
  const int scratch[] = {Xbyak::Operand::EDX, Xbyak::Operand::ECX, Xbyak::Operand::EAX};
  const int free = eax_free ? 3 : 2;
  int used = 0;
  select_saved_.clear();
  for (const std::uint32_t group : {first, targets & ~first})
    for (unsigned g = 0; g < 32; ++g)
      if (group >> g & 1) {
        const Xbyak::Reg32 h = r32(regs.kept(g));
        if (used < free) {
          e.mov(r32(scratch[used]), h);
          select_saved_.emplace_back(g, scratch[used++]);
        } else {
          e.mov(gpr(g), h);
          select_saved_.emplace_back(g, -1);
        }
      }
  // A compared register the skipped code overwrites is saved to memory by
  // before_insn; its old value is also in a scratch register here, which
  // the compare at the end reads sooner.
  for (int i = 0; i < 2; ++i) {
    const Operand& o = i == 0 ? pending_.a : pending_.b;
    select_operand_host_[i] = -1;
    if (pending_.on && pending_.field == br.field && o.kind == Operand::Guest)
      for (const auto& [g, h] : select_saved_)
        if (g == o.value) select_operand_host_[i] = h;
  }
  regs.registers_only(true);  // no source through a scratch register
}

// The condition first (the CR bit's test: a pending field of it is stored
// first), as a mask M in xmm5, all ones where the branch is not taken; the
// budget's refund right away. Then each sign move on the FPR copies, with
// no trip through a general register (the FPR's value is on the
// operations' dependency chain): a target that is its own source gets its
// sign bit changed under S & M (S the sign bit) in place; any other gets
// (new & M) | (old & ~M). The copies stay (the targets' hold the selected values).
void Block::begin_fp_select(int n) {
  select_branch_ = k_;
  select_end_ = k_ + n;
  fp_select_ = true;
  if (fp_status_left) write_left_fp_status(e, fp_status_left);  // (xmm0-xmm5 are used below)
  fp_status_left = 0;
  const view::Branch& br = scan_.insns[k_].d.insn.branch;
  if (pending_.on && pending_.field == br.field) settle();
  test_cr_bit(br.field, br.bit);
  flags_ = Flags{};
  const bool value = sem::branch_rule(br.bo).cr_value;
  e.set(value ? Cond::E : Cond::NE, al);  // not taken
  e.lea(rcx, ptr[kLeft + n]);
  e.move_if(value ? Cond::NE : Cond::E, kLeft, rcx);
  e.movzx(eax, al);
  e.neg(rax);
  e.movq(xmm5, rax);  // M
  e.pcmpeqd(xmm3, xmm3);
  e.psllq(xmm3, 63);  // S
  e.movapd(xmm4, xmm3);
  e.andpd(xmm4, xmm5);  // S & M
  for (int j = k_ + 1; j <= select_end_; ++j) {
    const Decoded& d = scan_.insns[j].d;
    const view::Float& i = d.insn.fp;
    if (i.frt == i.frb) {
      if (d.id == fmr) continue;  // changes nothing
      const bool held = fp.holder(i.frt) >= 0;
      const Xbyak::Xmm t = fp.take(i.frt);
      if (!held) e.movsd(t, fpr(i.frt));
      if (d.id == fneg) {
        e.xorpd(t, xmm4);
      } else if (d.id == fnabs) {
        e.orpd(t, xmm4);
      } else {  // fabs
        e.movapd(xmm2, xmm4);
        e.andnpd(xmm2, t);
        e.movapd(t, xmm2);
      }
      fp.written(i.frt);
      continue;
    }
    const int b = fp.holder(i.frb);
    const Xbyak::Xmm source(b >= 0 ? b : 2);
    if (b < 0) e.movsd(xmm2, fpr(i.frb));
    if (d.id == fmr) {
      e.movapd(xmm1, source);
    } else {
      e.movapd(xmm1, xmm3);
      if (d.id == fneg)
        e.xorpd(xmm1, source);
      else if (d.id == fabs)
        e.andnpd(xmm1, source);  // ~S & b
      else
        e.orpd(xmm1, source);
    }
    e.andpd(xmm1, xmm5);  // new & M
    const int t = fp.holder(i.frt);
    if (t < 0) e.movsd(xmm0, fpr(i.frt));  // (the packed operations' memory operands must be aligned)
    e.movapd(xmm2, xmm5);
    e.andnpd(xmm2, Xbyak::Xmm(t >= 0 ? t : 0));  // old & ~M
    e.orpd(xmm1, xmm2);
    e.movapd(fp.take(i.frt), xmm1);
    fp.written(i.frt);
  }
}

void Block::end_select() {
  if (fp_select_) {  // (begin_fp_select did it all)
    fp_select_ = false;
    select_end_ = -1;
    return;
  }
  regs.registers_only(false);
  const view::Branch& br = scan_.insns[select_branch_].d.insn.branch;
  const bool value = sem::branch_rule(br.bo).cr_value;
  Cond taken;
  if (pending_.on && pending_.field == br.field) {
    // The skipped instructions changed the flags (not the field's operands:
    // those they overwrote were saved).
    Pending p = placed();
    // (a compared value in slot i of Context::cr_operands is operand i)
    for (Operand* o : {&p.a, &p.b})
      if (o->kind == Operand::Saved && select_operand_host_[o->value] >= 0)
        *o = Operand{Operand::Guest, kZeroReg, select_operand_host_[o->value]};
    compare_again(p);
    compare_condition(br.bit, value, p.is_signed, taken);
    flags_ = Flags{k_, static_cast<int>(p.field), p.is_signed};
  } else {
    test_cr_bit(br.field, br.bit);
    taken = value ? Cond::NE : Cond::E;
    flags_ = Flags{};
  }
  for (const auto& [g, h] : select_saved_) {
    if (h >= 0)
      e.move_if(taken, r32(regs.kept(g)), r32(h));
    else
      e.move_if(taken, r32(regs.kept(g)), gpr(g));
  }
  e.lea(rcx, ptr[kLeft + (select_end_ - select_branch_)]);
  e.move_if(taken, kLeft, rcx);
  select_end_ = -1;
}

}  // namespace ppcsim::jit
