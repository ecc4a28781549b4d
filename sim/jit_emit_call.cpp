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
// sentinel frame whose guest address (1) no target matches; frames below
// kReturnFrames are dropped by going back to it; every exit from translated
// code drops them all (Jit::emit_runtime), so no frame outlives the code it
// returns to.
#include "jit_block.hpp"
#include "sem_branch.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

void emit_call(Block& b) {
  Emitter& e = b.e;
  const std::uint32_t back = b.pc() + 4;
  const std::uint64_t frame = std::uint64_t{static_cast<std::uint32_t>(b.env.allocation.id_at(back))} << 32 | back;
  b.call_block(sem::relative_target(b.pc(), b.insn()), [&] {
    e.cmp(rsp, ctx_qword(offsetof(Context, frames_limit)));
    e.cmovbe(rsp, ctx_qword(offsetof(Context, frames_base)));
    e.mov(rax, frame);
    e.push(rax);
  });
  // The host return lands here, the registers kept as at `back`.
  b.continue_after_return(back, b.env.allocation.at(back));
}

void emit_return(Block& b, bool checked) {
  // eax: the target (LR without its low bits).
  Emitter& e = b.e;
  Xbyak::Label miss, other;
  e.cmp(dword[rsp + 8], eax);
  e.jne(miss, Xbyak::CodeGenerator::T_NEAR);
  e.cmp(dword[rsp + 12], b.env.allocation.id_at(b.start()));
  e.jne(other, Xbyak::CodeGenerator::T_NEAR);
  e.ret(8);
  e.L(other);  // the right frame, but its registers are kept otherwise
  e.add(rsp, 16);
  e.L(miss);
  if (!checked) check_target(b);
  b.indirect_exit();
}

}  // namespace ppcsim::jit
