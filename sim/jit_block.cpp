#include "jit_block.hpp"

#include <bit>

#include <stdexcept>
#include <type_traits>

#include "fpscr.hpp"
#include "insn_registers.hpp"
#include "jit_cr_liveness.hpp"
#include "jit_emit_float.hpp"
#include "jit_emit_loadstore.hpp"
#include "jit_entry_contract.hpp"
#include "sem_branch.hpp"
#include "sem_call.hpp"

namespace ppcsim::jit {
namespace {

using namespace Xbyak::util;

// Handlers as plain functions: true = go on, false = the run stopped.
// Branches are emitted, never called this way.
using Helper = bool (*)(Machine&, const Insn&, std::uint32_t);

template <InsnId Id, int V>
bool helper(Machine& m, const Insn& i, std::uint32_t pc) {
  using R = decltype(sem::Call<Id>::template run<V>(m, i, pc));
  if constexpr (sem::kSetsPc<R>) {
    return false;
  } else {
    return sem::step<Id, V>(m, i, pc).go_on;
  }
}

const Helper kHelpers[] = {
#define INSN(id, mn, ...) &helper<id, 0>, &helper<id, 1>, &helper<id, 2>, &helper<id, 3>,
#include "insn_table.def"
#undef INSN
};

const void* helper_of(const BlockInsn& b) {
  return reinterpret_cast<const void*>(kHelpers[dispatch_index(b.d.id, b.d.variant)]);
}

}  // namespace

BlockScan scan_block(const Environment& env, std::uint32_t pc0) {
  BlockScan s;
  s.start = pc0;
  std::uint64_t pc = pc0;
  const std::uint64_t bound = env.allocation.bound_after(pc0);
  while (s.count < kMaxBlock && pc < bound) {
    if (pc - env.lo >= env.span || !env.m.executable(static_cast<std::uint32_t>(pc)) ||
        !env.m.executable(static_cast<std::uint32_t>(pc + 3)))
      break;
    const std::uint32_t word = Memory::from_guest<std::uint32_t>(env.m.mem.host(static_cast<std::uint32_t>(pc)));
    Decoded d;
    if (!decode(word, d)) break;
    if (ends_block(d.id)) {
      // Absolute branches and relative ones leaving the span are the
      // interpreter's to run (and to report).
      if ((d.id == b || d.id == bc) && (d.variant & kAa)) break;
      if (d.id == b || d.id == bc) {
        const std::int64_t index = static_cast<std::int64_t>((pc - env.lo) / 4) + (d.insn.branch.target >> 2);
        if (index < 0 || static_cast<std::uint64_t>(index) >= env.span / 4) break;
      }
      s.insns[s.count++] = BlockInsn{d, static_cast<std::uint32_t>(pc)};
      if (d.id == bc && !(d.variant & kLk)) {  // a side exit
        pc += 4;
        continue;
      }
      s.ends_in_branch = true;
      break;
    }
    s.insns[s.count++] = BlockInsn{d, static_cast<std::uint32_t>(pc)};
    pc += 4;
  }
  return s;
}

Block::Block(Emitter& emitter, const Environment& environment, const BlockScan& scan, std::uint64_t contract)
    : e(emitter),
      regs(emitter, environment.allocation.at(scan.start)),
      fp(emitter),
      env(environment),
      scan_(scan),
      budget_(environment.allocation.budget_at(scan.start)),
      contract_(contract) {
  for (int k = 0; k < scan.count; ++k) {
    uses_[k] = cached_use(scan.insns[k].d);
    reads_[k] = cached_reads(scan.insns[k].d);
  }
  regs.plan(uses_, reads_, scan.count);
  if (carries_field(contract)) {
    const EntryContract c = contract_of(contract);
    pending_ = Pending{true, c.field, c.is_signed, c.a, c.b};
  }
  for (int k = 0; k < scan.count; ++k)
    if (const int n = skipped_by(k); n > 0) {
      selects_ |= std::uint64_t{1} << k;
      k += n;
    }
  pin_fp_for_loop();
}

// A block branching back to its own start keeps its FPRs in fixed xmm
// registers across the back edge (chained blocks never do: a block's
// entries load nothing but its own FPRs).
void Block::pin_fp_for_loop() {
  if (!env.chain) return;
  bool loops = false, fused = false;
  std::uint32_t used = 0;
  for (int k = 0; k < scan_.count; ++k) {
    const Decoded& d = scan_.insns[k].d;
    loops = loops || branches_to_start(scan_.insns[k]);
    const RegisterUse use = insn_registers(d);
    used |= use.reads.fpr | use.writes.fpr;
    fp_written_ |= use.writes.fpr;
    fused = fused || fused_multiply_add(d.id);
  }
  fp_loops_ = loops && used && fp.pin(used, fused);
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

Block::Cold& Block::cold(Cold::Kind kind) {
  Cold& c = cold_.emplace_back();
  c.kind = kind;
  c.k = k_;
  c.pending = placed();
  c.fp = fp;
  return c;
}

Xbyak::Label& Block::out_of_line(std::function<void()> body) {
  Cold& c = cold(Cold::Code);
  c.pending = Pending{};  // it jumps back: the field stays pending (and its registers as they are)
  c.body = std::move(body);
  return c.label;
}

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

void Block::call_handler() {
  settle();  // the handler may read or observe it (first: it may use the flags)
  if (fp_status_left) write_left_fp_status(e, fp_status_left);
  fp_status_left = 0;
  fp.store_dirty();
  regs.write_back();
  regs.forget();
  regs.store_pinned();
  env.records.push_back(insn());
  e.mov(rdi, ctx_qword(offsetof(Context, machine)));
  e.mov(rsi, reinterpret_cast<std::uint64_t>(&env.records.back()));
  e.mov(edx, pc());
  e.call_function(helper_of(scan_.insns[k_]));
  regs.load_after_call(cached_writes(scan_.insns[k_].d));  // the table's columns: nothing else changed
  e.test(al, al);
  e.jump(Cond::E, cold(Cold::Stop).label);
  static_assert(offsetof(Context, reopened) == offsetof(Context, flush) + 1);
  e.cmp(ctx_word(offsetof(Context, flush)), 0);
  e.jump(Cond::NE, cold(Cold::Written).label);
}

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

void Block::result(unsigned g) { e.mov(regs.def(g), eax); }

void Block::test_cr_bit(unsigned field, unsigned bit) { e.test(cr_field_byte(field), bit); }

void Block::guard_access(bool resumable) {
  env.records.push_back(insn());
  Cold& c = cold(Cold::Slow);
  c.resumable = resumable;
  c.record = &env.records.back();
  c.dirty = regs.dirty();
  c.fp_status_left = fp_status_left;
  if (env.check_pages) {
    // Pages that fault too often are open to the host: an access touching
    // one (its first or last byte) takes the exact path without a fault.
    e.lea(ecx, ptr[rax + 7]);
    e.shr(ecx, Memory::kPageBits);
    e.mov(edx, eax);
    e.shr(edx, Memory::kPageBits);
    e.mov(cl, byte[kMem + rcx + Memory::kCheckedTableOffset]);
    e.or_(cl, byte[kMem + rdx + Memory::kCheckedTableOffset]);
    e.jump(Cond::NE, c.label);
  }
  c.start = e.here();
  guarded_ = &c;
}

FamilyEmitter family_emitter(Translation t) {
  static constexpr FamilyEmitter kFamilies[] = {nullptr,     emit_integer, emit_rotate, emit_loadstore,
                                                emit_branch, emit_float,   emit_carry};
  static_assert(std::size(kFamilies) == static_cast<std::size_t>(Translation::Carry) + 1);
  return kFamilies[static_cast<std::size_t>(t)];
}

// The family emitter the table names (by Translation); the handler when
// there is none or it leaves this variant alone.
void Block::emit_insn() {
  guarded_ = nullptr;
  const bool replaces = before_insn();
  const FamilyEmitter family = family_emitter(insn_table()[id()].translation);
  // The block's last branch: every way out of it finds the Cpu struct's
  // FPRs current, but for a jump back to the loop's start keeping them.
  if (ends_block_here() && !(fp_loops_ && branches_to_start(scan_.insns[k_]))) fp.store_dirty();
  // The cache must hold the instruction's other registers at once (the
  // allocation leaves room for the words it saw; code written since may
  // need more).
  std::uint32_t others = static_cast<std::uint32_t>(cached_use(scan_.insns[k_].d));
  for (unsigned g = 0; g < 32; ++g)
    if (regs.kept(g) >= 0) others &= ~(std::uint32_t{1} << g);
  if (may_unsettle_fp_guard(id())) fp_known = false;
  const bool emitted = family && std::popcount(others) <= regs.slots() && family(*this);
  if (!emitted) {
    call_handler();
  } else if (guarded_) {
    guarded_->end = e.here();
    // The handler's flags and registers replace those of the fast path:
    // the block goes on after it only where nothing relies on the flags.
    if (!pending_.on && !flags_.held() && guarded_->resumable) {
      guarded_->resumes = true;
      guarded_->held = regs.held();
      guarded_->fp_held = fp.held();
      e.L(guarded_->back);
    }
  }
  // A load overwriting a compared register, the field set again before
  // anything could see it: the load's fault path built it from the
  // registers before the write; from here on it is dead.
  if (pending_dies_) pending_ = Pending{};
  pending_dies_ = false;
  if (replaces && emitted && flags_.k != k_)
    throw std::logic_error("translator: an instruction setting a CR field did not set it");
  // A handler call clobbers the xmm registers (it stored them first); the
  // block's last branch left on every way.
  if (!emitted)
    fp.forget();
  else if (ends_block_here())
    fp.abandon();
  const bool fused_side_exit = fused_ == k_ && !ends_block_here();
  if (flags_.k != k_ && !(emitted && (keeps_flags() || fused_side_exit))) flags_ = Flags{};
}

// Whether the code the emitters give the current instruction leaves the
// host flags and the CR as they were: moves, lea forms (addi, add, mulli by
// 3, 5 or 9) and the accesses (movbe, bswap; without movbe a halfword's
// swap is a rotate, which sets CF). With checked pages the access's guard
// tests a table. A possible fault inside is no matter: the CR is stored.
bool Block::keeps_flags() const {
  const Decoded& d = scan_.insns[k_].d;
  switch (d.id) {
    case addi:
    case addis:
    case mfspr:
    case mtspr:
      return true;
    case add:
      return !(d.variant & (kRc | kOe));
    case or_:
      return d.insn.logic.rs == d.insn.logic.rb && !(d.variant & kRc);
    case mulli:
      return d.insn.arith.si == 3 || d.insn.arith.si == 5 || d.insn.arith.si == 9;
    case rlwinm:
      return shift_as_lea(d.insn, d.variant);
    case lwz:
    case lwzx:
    case lwzu:
    case lwzux:
    case lbz:
    case lbzx:
    case lbzu:
    case lbzux:
    case stw:
    case stwx:
    case stwu:
    case stwux:
    case stb:
    case stbx:
    case stbu:
    case stbux:
      return !env.check_pages;
    case lhz:
    case lhzx:
    case lhzu:
    case lhzux:
    case lha:
    case lhax:
    case lhau:
    case lhaux:
    case sth:
    case sthx:
    case sthu:
    case sthux:
      return !env.check_pages && host_has_movbe();
    default:
      return false;
  }
}

void Block::emit_cold(Cold& c) {
  e.L(c.label);
  const std::uint8_t* resume = e.here();
  const std::uint32_t at = scan_.insns[std::min(c.k, scan_.count - 1)].pc;
  settle(c.pending);
  pending_ = Pending{};
  fp = c.fp;
  switch (c.kind) {
    case Cold::Budget:
      plain_exit(seg_end_[0], scan_.start, Exit::Continue);
      break;
    case Cold::Entry:
      plain_exit(0, scan_.start, Exit::Continue);
      break;
    case Cold::Short:
      plain_exit(0, static_cast<std::uint32_t>(c.target), Exit::Continue, c.kept);
      break;
    case Cold::Chain:
      unchained(c.site, c.target, c.kept ? *c.kept : regs.pinned(), c.carry);
      break;
    case Cold::Via:
      chain_exit(c.target, at);
      break;
    case Cold::Stored:  // as the jump would have gone, the copies stored first
      pending_ = c.carried;
      flags_ = Flags{};
      chain_from(c.target, false, regs.pinned(), c.carry);
      break;
    case Cold::Stop:
      plain_exit(seg_end_[c.k] - c.k, at, Exit::Stopped);
      break;
    case Cold::Written:
      plain_exit(seg_end_[c.k] - c.k - 1, at + 4, Exit::Continue);
      break;
    case Cold::Refer:  // the interpreter reports the bad target
      plain_exit(seg_end_[c.k] - c.k, at, Exit::Interpret);
      break;
    case Cold::Dynamic:  // eax: the target, not translated yet
      e.mov(cpu_word(offsetof(Cpu, pc)), eax);
      e.mov(eax, static_cast<std::uint32_t>(Exit::Continue));
      e.jump_to(env.exit);
      break;
    case Cold::Code:
      c.body();
      break;
    case Cold::Slow: {
      // Reached from the fault handler with the registers of the access.
      // The handler makes the exact checks (shared pages, code, faults);
      // the block ends after it, as it may have written code.
      env.sites.push_back(AccessSite{c.start, c.end, resume});
      if (c.fp_status_left) write_left_fp_status(e, c.fp_status_left);
      fp.store_dirty();  // the handler reads FPRs from the Cpu struct
      for (const auto& [g, h] : c.dirty) e.mov(gpr(g), r32(h));
      regs.store_pinned();
      e.mov(rdi, ctx_qword(offsetof(Context, machine)));
      e.mov(rsi, reinterpret_cast<std::uint64_t>(c.record));
      e.mov(edx, at);
      e.call_function(helper_of(scan_.insns[c.k]));
      regs.load_pinned();  // the exit stores them
      Xbyak::Label stopped;
      e.test(al, al);
      e.jump(Cond::E, stopped);
      if (c.resumes) {
        // No code written and no page opened for the host: back into the
        // block, with the registers the handler left (it has stored them).
        Xbyak::Label leave;
        e.cmp(ctx_word(offsetof(Context, flush)), 0);
        e.jump(Cond::NE, leave);
        for (const auto& [g, h] : c.held) e.mov(r32(h), gpr(g));
        FpCache::reload(e, c.fp_held);
        e.pcmpeqd(xmm6, xmm6);  // no FP status left: the handler call clobbered xmm6 (written above)
        e.jmp(c.back, Xbyak::CodeGenerator::T_NEAR);
        e.L(leave);
      }
      plain_exit(seg_end_[c.k] - c.k - 1, at + 4, Exit::Continue);
      e.L(stopped);
      plain_exit(seg_end_[c.k] - c.k, at, Exit::Stopped);
      break;
    }
  }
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

const std::uint8_t* Block::build() {
  // Chained jumps land on the inner entry: aligned, so a hot loop's code
  // does not move with the size of the blocks made before it. A contract's
  // version is entered there only; other blocks run the nops only on the
  // way in from the dispatcher.
  const bool version = contract_ && env.chain;
  if (version) e.align(32);
  const std::uint8_t* entry = e.here();
  const int n = scan_.count;
  if (!version) {
    regs.load_pinned();
    if (n > 0 && !budget_.head) {
      // Entered from the dispatcher or the block table: check as a head would.
      e.cmp(kLeft, budget_.words);
      e.jump(Cond::L, cold(Cold::Entry).label);
    }
    e.align(32);
  }
  inner_ = e.here();
  if (n == 0) {
    settle();
    plain_exit(0, scan_.start, Exit::Interpret);
    return entry;
  }
  if (!(contract_ & kFpChecked) && fp_guard_pays(scan_)) guard_fp_status();
  // The FPR copies a loop keeps across its back edge (keeps_fp_to), which
  // jumps past their loads and the FPSCR test.
  if (fp_loops_) {
    fp.load_pinned();
    e.align(32);
    e.L(fp_loop_);
    fp.enter_loop(fp_written_);
    fp_known_at_loop_ = fp_known;
  }
  // The budget pays up front for each stretch up to a side exit (so a side
  // exit leaves with the count exact); the entry checks for the whole block,
  // a loop's head for the words to the loop's end.
  for (int k = n; k-- > 0;) seg_end_[k] = k + 1 < n && !side_exit_at(k) ? seg_end_[k + 1] : k + 1;
  const int need = budget_.loop >= 0 ? budget_.words : n;
  e.sub(kLeft, seg_end_[0]);
  if (budget_.head) {
    if (need > seg_end_[0]) e.cmp(kLeft, need - seg_end_[0]);
    e.jump(Cond::L, cold(Cold::Budget).label);
  }
  for (k_ = 0; k_ < n; ++k_) {
    // lea: the flags may still hold a compare's field.
    if (k_ > 0 && side_exit_at(k_ - 1)) e.lea(kLeft, ptr[kLeft - (seg_end_[k_] - k_)]);
    regs.at(k_);
    if (selects_ >> k_ & 1)
      begin_select();
    else if (!fp_select_ || k_ <= select_branch_ || k_ > select_end_)  // (begin_fp_select emitted those)
      emit_insn();
    if (k_ == select_end_) end_select();
  }
  if (!scan_.ends_in_branch) {
    regs.at(n);
    regs.write_back();
    chain_exit(std::uint64_t{scan_.insns[n - 1].pc} + 4);
  }
  // By index: a path may add another (Via's chain adds Short).
  for (std::size_t c = 0; c < cold_.size(); ++c) emit_cold(cold_[c]);
  return entry;
}

}  // namespace ppcsim::jit
