// The block's ways out: plain exits to the dispatcher, chain jumps to other
// blocks (patched once those exist), the budget checks on the way, and the
// host call of a block (jit_emit_call.cpp).

#include "jit_block.hpp"

#include "jit_entry_contract.hpp"

namespace ppcsim::jit {
namespace {

using namespace Xbyak::util;

}  // namespace

void Block::plain_exit(std::int32_t restore, std::uint32_t to, Exit why, const Pinned* kept) {
  expect_settled();
  fp.store_for_exit();
  if (kept)
    transition(e, *kept, Pinned{});
  else
    regs.store_pinned();
  if (restore) e.add(kLeft, restore);
  e.mov(cpu_word(offsetof(Cpu, pc)), to);
  e.mov(eax, static_cast<std::uint32_t>(why));
  e.jump_to(env.exit);
}

// The way out for the jump whose displacement is at site, to the pc `to` in
// the span, with the registers `kept` in host registers: the dispatcher
// points the jump straight at to's inner entry.
void Block::unchained(JumpSite site, std::uint64_t to, const Pinned& kept, std::uint64_t carry) {
  expect_settled();
  fp.store_for_exit();
  for (unsigned g = 0; g < kCachedRegs; ++g)
    if (kept.host[g] >= 0) e.mov(gpr(g), r32(kept.host[g]));
  e.mov(cpu_word(offsetof(Cpu, pc)), static_cast<std::uint32_t>(to));
  e.mov(rax, reinterpret_cast<std::uint64_t>(site));
  e.mov(ctx_qword(offsetof(Context, last_exit)), rax);
  if (carry) {
    e.mov(rax, carry);
    e.mov(ctx_qword(offsetof(Context, wanted)), rax);
  }
  e.mov(eax, static_cast<std::uint32_t>(Exit::Continue));
  e.jump_to(env.exit);
}

// Blocks of a loop that are no head of it count without checking: they
// run only forward from a head that checked for every word to the loop's
// end. Anything else leading to them checks the same for them first.
bool Block::checks_for(std::uint64_t to, std::uint64_t from) const {
  const Allocation::Budget there = env.allocation.budget_at(to);
  return !there.head && !(there.loop == budget_.loop && to > from);
}

void Block::chain_exit(std::uint64_t to) { chain_exit(to, branch_pc()); }

void Block::chain_exit(std::uint64_t to, std::uint64_t from) {
  const bool dead = pending_.on && pending_dead_at(to, from);
  const std::uint64_t carry = pending_.on && !dead ? carry_to(to) : 0;
  if (pending_.on && !dead && !carry) settle();
  // Still pending: to's block exists and sets the field first (dropped at
  // the jump), or it goes on as to's entry contract.
  chain_from(to, checks_for(to, from), regs.pinned(), carry);
}

const void* Block::chained_entry(std::uint64_t to, std::uint64_t carry) const {
  if (!env.chain) return nullptr;
  return carry ? env.contracts->find(static_cast<std::uint32_t>(to), carry) : env.inner[(to - env.lo) / 4];
}

std::uint64_t Block::carry_to(std::uint64_t to) const {
  if (!env.chain || !env.contracts || to - env.lo >= env.span) return 0;
  return contract_key(EntryContract{pending_.field, pending_.is_signed, pending_.a, pending_.b});
}

void Block::check_budget_for(std::uint64_t to, const Pinned& now) {
  // Too little left: the dispatcher leaves the rest to the interpreter.
  e.cmp(kLeft, env.allocation.budget_at(to).words);
  Cold& c = cold(Cold::Short);
  e.jump(Cond::L, c.label);
  c.target = to;
  c.kept = &now;
}

void Block::chain_from(std::uint64_t to, bool check, const Pinned& now, std::uint64_t carry) {
  if (!check && now == env.allocation.at(to) && keeps_fp_to(to, carry)) {
    e.jmp(fp_loop_, Xbyak::CodeGenerator::T_NEAR);
    pending_.on = false;
    return;
  }
  fp.store_for_exit();
  if (to - env.lo < env.span) {
    const bool flags_held = !check && flags_hold_pending();
    if (check) check_budget_for(to, now);
    const Pinned& there = env.allocation.at(to);
    transition(e, now, there);
    const void* t = chained_entry(to, carry);
    if (t) {
      e.jump_to(t);
      pending_.on = false;
      return;
    }
    const JumpSite site = e.open_jump();
    if (pending_.on) {
      // Only until the jump is pointed at to's block (its contract's version).
      Pending p = placed_in(there);
      p.in_flags = flags_held;
      settle(p);
      pending_.on = false;
    }
    unchained(site, to, there, carry);
    return;
  }
  plain_exit(0, static_cast<std::uint32_t>(to), Exit::Continue, &now);
}

void Block::chain_jump(Cond when, std::uint64_t to) {
  const bool dead = pending_.on && pending_dead_at(to, branch_pc());
  const std::uint64_t carry = pending_.on && !dead ? carry_to(to) : 0;
  if ((!pending_.on || dead || carry) && keeps_fp_to(to, carry)) {
    e.jump(when, fp_loop_);
    return;
  }
  if (env.allocation.at(to) != regs.pinned() || checks_for(to, branch_pc()) || (pending_.on && !dead && !carry)) {
    // The registers move, the budget is checked or the CR field stored
    // first: out of line.
    Cold& c = cold(Cold::Via);
    c.pending.in_flags = flags_hold_pending();
    e.jump(when, c.label);
    c.target = to;
    return;
  }
  if (fp.any_dirty()) {
    // Out of line to store the FPR copies first, the field as it is.
    Cold& c = cold(Cold::Stored);
    c.carried = c.pending;
    c.pending = Pending{};
    e.jump(when, c.label);
    c.target = to;
    c.carry = carry;
    return;
  }
  const void* t = chained_entry(to, carry);
  if (t) {
    e.jump_to(when, t);
    return;
  }
  Cold& c = cold(Cold::Chain);
  c.pending.in_flags = flags_hold_pending();
  e.jump(when, c.label);
  c.site = e.last_jump_site();
  c.target = to;
  c.carry = carry;
}

void Block::indirect_exit() {
  // eax: the target; rcx: its offset in the span (checked by the caller).
  // The target's entry loads what its allocation keeps.
  expect_settled();
  fp.store_for_exit();
  regs.store_pinned();
  Cold& c = cold(Cold::Dynamic);
  if (!env.chain) {
    e.jmp(c.label, Xbyak::CodeGenerator::T_NEAR);
    return;
  }
  e.mov(rdx, ctx_qword(offsetof(Context, blocks)));
  e.mov(rdx, qword[rdx + rcx * 2]);
  e.test(rdx, rdx);
  e.jump(Cond::E, c.label);
  e.jmp(rdx);
}

void Block::call_block(std::uint64_t to, const std::function<void()>& push_frame) {
  // The callee's blocks start with the CR stored, or with the field pending
  // as their entry contract; either way it is stored when they return.
  const std::uint64_t carry = pending_.on ? carry_to(to) : 0;
  if (!carry) settle();
  fp.store_dirty();  // the callee's blocks start without copies, and it clobbers them
  fp.forget();
  if (checks_for(to, branch_pc())) check_budget_for(to, regs.pinned());
  const Pinned& there = env.allocation.at(to);
  transition(e, regs.pinned(), there);
  push_frame();
  const void* t = chained_entry(to, carry);
  if (t) {
    e.call_to(t);
    pending_.on = false;
    return;
  }
  // Not translated yet: the call's way out is patched as a chain jump's.
  Cold& c = cold(Cold::Chain);
  c.pending = placed_in(there);  // the frame's bound check changed the flags
  e.call(c.label);
  c.site = e.last_jump_site();
  c.target = to;
  c.kept = &there;
  c.carry = carry;
  pending_.on = false;
}

void Block::continue_after_return(std::uint64_t to, const Pinned& now) {
  chain_from(to, !env.allocation.budget_at(to).head, now);
}

void Block::refer_to_interpreter(Cond when) { e.jump(when, cold(Cold::Refer).label); }

}  // namespace ppcsim::jit
