// Calls and returns on the host's own call stack, so its return predictor
// sees them: `bl` pushes a return frame and calls the target's block; the
// code after that host call goes on at the guest's return address. A return
// through LR (`blr`) takes the host return only when the top frame's guest
// address is LR's target and the frame's continuation keeps the registers
// as this block does; otherwise it leaves through the block table as any
// indirect branch. So a prediction that LR or the stack made stale (longjmp,
// a changed LR, a return address written in memory) only costs the table.
//
// A frame is 16 bytes below the entry's: [rsp] the host continuation (the
// call's return address), [rsp + 8] the guest return address, [rsp + 12]
// the continuation's allocation (Allocation::id_at) and, in its top byte,
// 1 + a CR field the continuation sets before anything can see it, or 0:
// a return with that field pending takes it along unstored, when enough
// budget is left that the continuation's own check passes (no stop can
// then come before the field is set again). The entry pushes a
// sentinel frame whose allocation (-1) no block has and that is never
// popped (LR, compared as it is, may hold any guest address); frames below
// kReturnFrames are dropped by going back to it; every exit from translated
// code drops them all (Jit::emit_runtime), so no frame outlives the code it
// returns to.
#include "jit_block.hpp"
#include "jit_cr_liveness.hpp"
#include "sem_branch.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

constexpr int kDeadFieldShift = 24;
constexpr std::uint32_t kAllocationBits = (1u << kDeadFieldShift) - 1;
// The budget a return leaving a field unstored checks for: at least what
// its continuation's block checks for.
constexpr int kReturnBudget = kMaxBlock;

// The frame's word at [rsp + 12] for a call returning to `back`.
std::uint32_t frame_allocation(Block& b, std::uint32_t back) {
  const auto id = static_cast<std::uint32_t>(b.env.allocation.id_at(back));
  if (id > kAllocationBits) throw std::logic_error("translator: too many register allocations for a frame");
  const Allocation::Budget budget = b.env.allocation.budget_at(back);
  if (budget.head || budget.words > kReturnBudget) return id;
  for (unsigned f = 0; f < 8; ++f)
    if (int words = 0; field_dead_at(b.env, back, f, &words)) {
      b.made_from(back, words);
      return id | (f + 1) << kDeadFieldShift;
    }
  return id;
}

}  // namespace

bool emit_call(Block& b) {
  Emitter& e = b.e;
  const std::uint32_t back = b.pc() + 4;
  const std::uint64_t to = sem::relative_target(b.pc(), b.insn());
  // Only where neither the call nor the return moves a register: a host
  // call into another allocation (a loop calling a function outside it)
  // measured slower than a chain jump and the table's return (up to 1.2x
  // in a tight loop).
  if (b.env.allocation.at(to) != b.env.allocation.at(back)) return false;
  const std::uint64_t frame = std::uint64_t{frame_allocation(b, back)} << 32 | back;
  b.call_block(to, [&] {
    Xbyak::Label& push = b.label();
    e.cmp(rsp, ctx_qword(offsetof(Context, frames_limit)));
    e.jump(Cond::BE, b.out_of_line([&e, &push] {
      e.mov(rsp, ctx_qword(offsetof(Context, frames_base)));
      e.jmp(push, Xbyak::CodeGenerator::T_NEAR);
    }));
    e.L(push);
    e.mov(rax, frame);
    e.push(rax);
  });
  // The host return lands here, the registers kept as at `back`.
  b.continue_after_return(back, b.env.allocation.at(back));
  return true;
}

void emit_return(Block& b, bool checked) {
  Emitter& e = b.e;
  // LR as it is: with its low bits set it misses (a frame's address is a
  // word's), and the table path drops them.
  const int kept = b.regs.kept(kLrReg);
  if (kept < 0) e.mov(eax, gpr(kLrReg));
  const auto id = static_cast<std::uint32_t>(b.env.allocation.id_at(b.start()));
  const int field = b.pending_field();
  Xbyak::Label miss, other, flagged, store_and_miss;
  e.cmp(dword[rsp + 8], kept < 0 ? eax : r32(kept));
  if (field >= 0) {
    e.jne(store_and_miss, Xbyak::CodeGenerator::T_NEAR);
    Xbyak::Label store;
    e.cmp(dword[rsp + 12], id | static_cast<std::uint32_t>(field + 1) << kDeadFieldShift);
    e.jne(store, Xbyak::CodeGenerator::T_NEAR);
    e.cmp(kLeft, kReturnBudget);
    e.jl(store, Xbyak::CodeGenerator::T_NEAR);
    e.ret(8);
    e.L(store);
    b.store_pending();
  } else {
    e.jne(miss, Xbyak::CodeGenerator::T_NEAR);
  }
  e.cmp(dword[rsp + 12], id);
  e.jne(flagged, Xbyak::CodeGenerator::T_NEAR);
  e.ret(8);
  e.L(flagged);  // the frame names a dead field this return does not leave
  e.mov(edx, dword[rsp + 12]);
  e.and_(edx, kAllocationBits);
  e.cmp(edx, id);
  e.jne(other, Xbyak::CodeGenerator::T_NEAR);
  e.ret(8);
  e.L(other);  // the right frame, but its registers are kept otherwise
  e.cmp(rsp, ctx_qword(offsetof(Context, frames_base)));
  e.je(miss, Xbyak::CodeGenerator::T_NEAR);  // not the sentinel
  e.add(rsp, 16);
  if (field >= 0) {
    e.jmp(miss, Xbyak::CodeGenerator::T_NEAR);
    e.L(store_and_miss);
    b.store_pending();
  }
  b.forget_pending();
  e.L(miss);
  load_target(b, kLrReg);
  if (!checked) check_target(b);
  b.indirect_exit();
}

}  // namespace ppcsim::jit
