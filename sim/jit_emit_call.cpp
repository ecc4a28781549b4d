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
// the continuation's allocation (Allocation::id_at). The entry pushes a
// sentinel frame whose allocation (-1) no block has and that is never
// popped (LR, compared as it is, may hold any guest address); frames below
// kReturnFrames are dropped by going back to it; every exit from translated
// code drops them all (Jit::emit_runtime), so no frame outlives the code it
// returns to.
#include "jit_block.hpp"
#include "sem_branch.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

bool emit_call(Block& b) {
  Emitter& e = b.e;
  const std::uint32_t back = b.pc() + 4;
  const std::uint64_t to = sem::relative_target(b.pc(), b.insn());
  // Only where neither the call nor the return moves a register: a host
  // call into another allocation (a loop calling a function outside it)
  // measured slower than a chain jump and the table's return (up to 1.2x
  // in a tight loop).
  if (b.env.allocation.at(to) != b.env.allocation.at(back)) return false;
  const std::uint64_t frame = std::uint64_t{static_cast<std::uint32_t>(b.env.allocation.id_at(back))} << 32 | back;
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
  Xbyak::Label miss, other;
  e.cmp(dword[rsp + 8], kept < 0 ? eax : r32(kept));
  e.jne(miss, Xbyak::CodeGenerator::T_NEAR);
  e.cmp(dword[rsp + 12], b.env.allocation.id_at(b.start()));
  e.jne(other, Xbyak::CodeGenerator::T_NEAR);
  e.ret(8);
  e.L(other);  // the right frame, but its registers are kept otherwise
  e.cmp(rsp, ctx_qword(offsetof(Context, frames_base)));
  e.je(miss, Xbyak::CodeGenerator::T_NEAR);  // not the sentinel
  e.add(rsp, 16);
  e.L(miss);
  load_target(b, kLrReg);
  if (!checked) check_target(b);
  b.indirect_exit();
}

}  // namespace ppcsim::jit
