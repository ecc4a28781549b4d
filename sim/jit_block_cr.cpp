// The lazy CR field: a compare's field stays pending in the host flags or
// its operands, and is stored only where something could read or observe it.

#include "jit_block.hpp"

#include <stdexcept>
#include <type_traits>

#include "insn_registers.hpp"
#include "jit_cr_liveness.hpp"
#include "sem_branch.hpp"

namespace ppcsim::jit {
namespace {

using namespace Xbyak::util;

}  // namespace

void Block::compared(unsigned field, bool is_signed, unsigned a, Operand b) {
  // emit_insn stored any other pending field before this instruction.
  if (pending_.on && pending_.field != field) throw std::logic_error("translator: a pending CR field was not stored");
  pending_ = Pending{true, field, is_signed, guest(a), b};
  flags_ = Flags{k_, static_cast<int>(field), is_signed};
}

bool Block::flags_hold_pending() const {
  return pending_.on && flags_.held() && flags_.field == static_cast<int>(pending_.field);
}

Block::Pending Block::placed() const {
  Pending p = pending_;
  p.in_flags = false;
  for (Operand* o : {&p.a, &p.b})
    if (o->kind == Operand::Guest) o->host = regs.holder(o->value);
  return p;
}

Block::Pending Block::placed_in(const Pinned& there) const {
  Pending p = pending_;
  p.in_flags = false;
  for (Operand* o : {&p.a, &p.b})
    if (o->kind == Operand::Guest) o->host = there.host[o->value];
  return p;
}

namespace {

Xbyak::Address saved_operand(std::uint32_t slot) { return ctx_dword(offsetof(Context, cr_operands) + 4 * slot); }

// f(x), x the operand as a host register, its word in memory, or an immediate.
template <class F>
void with_operand(const Block::Operand& o, F f) {
  switch (o.kind) {
    case Block::Operand::Guest:
      if (o.host >= 0)
        f(r32(o.host));
      else
        f(gpr(o.value));
      break;
    case Block::Operand::Saved:
      f(saved_operand(o.value));
      break;
    case Block::Operand::Imm:
      f(o.value);
      break;
  }
}

}  // namespace

void Block::compare_again(const Pending& p) {
  // Straight from where the operands are, unless both are in memory.
  const bool a_in_register = p.a.kind == Operand::Guest && p.a.host >= 0;
  const bool b_in_memory = p.b.kind == Operand::Saved || (p.b.kind == Operand::Guest && p.b.host < 0);
  if (a_in_register || !b_in_memory) {
    with_operand(p.a, [&](const auto& a) {
      // (a compared value is never an immediate)
      if constexpr (!std::is_integral_v<std::decay_t<decltype(a)>>)
        with_operand(p.b, [&](const auto& b) { e.cmp(a, b); });
    });
    return;
  }
  with_operand(p.a, [&](const auto& a) { e.mov(eax, a); });
  with_operand(p.b, [&](const auto& b) { e.cmp(eax, b); });
}

// eax, ecx and edx are free at every settling point: between instructions,
// before a handler call, on the way out.
void Block::settle(const Pending& p) {
  if (!p.on) return;
  if (!p.in_flags) compare_again(p);
  e.movzx(eax, cpu_byte(offsetof(Cpu, so)));
  e.lea(ecx, ptr[rax + sem::kCrGt]);
  e.lea(edx, ptr[rax + sem::kCrLt]);
  e.move_if(p.is_signed ? Cond::L : Cond::B, ecx, edx);
  e.lea(edx, ptr[rax + sem::kCrEq]);
  e.move_if(Cond::E, ecx, edx);
  e.mov(cr_field_byte(p.field), cl);
}

void Block::settle() {
  if (!pending_.on) return;
  Pending p = placed();
  p.in_flags = flags_hold_pending();
  settle(p);
  // The flags hold the compare now (as of the instruction before: the
  // current one may change them).
  flags_ = Flags{k_ - 1, static_cast<int>(p.field), p.is_signed};
  pending_.on = false;
}

void Block::store_pending() {
  Pending p = placed();
  p.in_flags = false;
  settle(p);
}

void Block::expect_settled() const {
  if (pending_.on) throw std::logic_error("translator: leaving with a CR field unstored");
}

// The field stays pending across instructions that neither read nor write
// a CR field and do not leave: their faults' out-of-line paths store it;
// across a branch on it that jumps on the compare's flags (each way out
// stores it or finds it dead), and up to an instruction that sets the whole
// field again (then it is dead). A guest register it was compared from that
// an instruction overwrites is saved first.
bool Block::before_insn() {
  if (!pending_.on) return false;
  const Decoded& d = scan_.insns[k_].d;
  const unsigned f = pending_.field;
  if (sets_whole_field(d, f)) return true;  // a handler call instead stores it first
  if (d.id == bc) {
    const sem::BranchRule rule = sem::branch_rule(d.insn.branch.bo);
    if (rule.tests_cr && !rule.decrements_ctr && d.insn.branch.field == f && d.insn.branch.bit != sem::kCrSo) {
      if (!flags_hold_pending()) {
        compare_again(placed());
        flags_ = Flags{k_ - 1, static_cast<int>(f), pending_.is_signed};
      }
      return false;
    }
    // bdnz/bdz: the field goes on to both targets (each stores it, finds
    // it dead or carries it in); the count's subtraction changes the flags.
    if (rule.decrements_ctr && !rule.tests_cr && !(d.variant & kLk)) {
      flags_ = Flags{};
      return false;
    }
  }
  if (d.id == bclr && !(d.variant & kLk)) {
    // A return: emit_return stores it where the caller may see it.
    const sem::BranchRule rule = sem::branch_rule(d.insn.branch.bo);
    if (!rule.tests_cr && !rule.decrements_ctr) return false;
  }
  const RegisterUse use = insn_registers(d);
  if (use.reads.cr || use.writes.cr || (ends_block(d.id) && d.id != InsnId::b)) {
    settle();
    return false;
  }
  const std::uint64_t written = cached_writes(d);
  pending_dies_ = plain_load(d) && field_set_next(f);
  std::uint32_t slot = 0;
  for (Operand* o : {&pending_.a, &pending_.b}) {
    if (o->kind == Operand::Guest && (written >> o->value & 1) && !pending_dies_) {
      if (const int h = regs.holder(o->value); h >= 0) {
        e.mov(saved_operand(slot), r32(h));
      } else {
        e.mov(eax, gpr(o->value));
        e.mov(saved_operand(slot), eax);
      }
      *o = Operand{Operand::Saved, slot};
    }
    ++slot;
  }
  return false;
}

// A load without update writes its target only after the access: its fault
// path (or the handler call settling first) still finds the operands in their
// registers.
bool Block::plain_load(const Decoded& d) {
  switch (d.id) {
    case lwz:
    case lwzx:
    case lbz:
    case lbzx:
    case lhz:
    case lhzx:
    case lha:
    case lhax:
      return true;
    default:
      return false;
  }
}

// Whether the instructions after the current one, within this block, set
// field f before anything could read or observe it (the rule of
// field_dead_at: only arithmetic that neither touches a CR field nor
// accesses memory nor leaves).
bool Block::field_set_next(unsigned f) const {
  for (int k = k_ + 1; k < scan_.count; ++k) {
    const Decoded& d = scan_.insns[k].d;
    if (sets_whole_field(d, f)) return true;
    const RegisterUse use = insn_registers(d);
    if (!arithmetic_insn(d) || use.reads.cr || use.writes.cr) return false;
  }
  return false;
}

bool Block::pending_dead_at(std::uint64_t to, std::uint64_t from) {
  // Chained straight there, with no budget check and no register move on
  // the way, to a block that already exists: the words field_dead_at reads
  // are its first ones, so rewriting them flushes this block too.
  if (!env.chain || to - env.lo >= env.span || !env.inner[(to - env.lo) / 4]) return false;
  const Allocation::Budget there = env.allocation.budget_at(to);
  if (there.head || checks_for(to, from) || env.allocation.at(to) != regs.pinned()) return false;
  return field_dead_at(env, to, pending_.field);
}

bool Block::compare_condition(unsigned bit, bool value, bool is_signed, Cond& taken) {
  const bool s = is_signed;
  switch (bit) {
    case sem::kCrLt:
      taken = value ? (s ? Cond::L : Cond::B) : (s ? Cond::GE : Cond::AE);
      return true;
    case sem::kCrGt:
      taken = value ? (s ? Cond::G : Cond::A) : (s ? Cond::LE : Cond::BE);
      return true;
    case sem::kCrEq:
      taken = value ? Cond::E : Cond::NE;
      return true;
    default:  // SO is not in the flags
      return false;
  }
}

bool Block::branch_on_compare(unsigned field, unsigned bit, bool value, Cond& taken) {
  if (!flags_.held() || flags_.field != static_cast<int>(field)) return false;
  if (!compare_condition(bit, value, flags_.is_signed, taken)) return false;
  fused_ = k_;
  return true;
}

void Block::record(const Xbyak::Reg32& result, unsigned target) {
  if (variant() & kRc) {
    e.test(result, result);
    compared(0, true, target, imm(0));
  }
}

void Block::test_cr_bit(unsigned field, unsigned bit) { e.test(cr_field_byte(field), bit); }

}  // namespace ppcsim::jit
