// Translated floating-point register moves: the sign-bit moves are plain
// 64-bit integer operations on the register image. Record forms (CR1 from
// FPSCR), arithmetic, loads and stores call their handlers.
#include "jit_block.hpp"
#include "sem_float.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

bool emit_float(Block& b) {
  const InsnId id = b.id();
  if ((id != fmr && id != fneg && id != fabs && id != fnabs) || (b.variant() & kRc)) return false;
  Emitter& e = b.e;
  const Insn& i = b.insn();
  e.mov(rax, fpr(i.b));
  if (id != fmr) {
    e.mov(rcx, sem::kSignBit);
    if (id == fneg) {
      e.xor_(rax, rcx);
    } else if (id == fnabs) {
      e.or_(rax, rcx);
    } else {
      e.not_(rcx);
      e.and_(rax, rcx);
    }
  }
  e.mov(fpr(i.d), rax);
  return true;
}

}  // namespace ppcsim::jit
