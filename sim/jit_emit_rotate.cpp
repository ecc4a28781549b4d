// Translated rotates and shifts, by the shift rules of sem_rotate.hpp.
#include "jit_block.hpp"
#include "sem_rotate.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

bool emit_rotate(Block& b) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  const Insn& i = b.insn();
  const InsnId id = b.id();
  switch (id) {
    case rlwinm:
      e.mov(eax, regs.use(i.a));
      if (i.b & 31) e.rol(eax, i.b & 31);
      if (i.imm != -1) e.and_(eax, i.imm);
      break;
    case rlwnm:
      e.mov(ecx, regs.use(i.b));
      e.mov(eax, regs.use(i.a));
      e.rol(eax, cl);
      if (i.imm != -1) e.and_(eax, i.imm);
      break;
    case rlwimi:
      e.mov(eax, regs.use(i.a));
      if (i.b & 31) e.rol(eax, i.b & 31);
      e.and_(eax, i.imm);
      e.mov(ecx, regs.use(i.d));
      e.and_(ecx, ~i.imm);
      e.or_(eax, ecx);
      break;
    case slw:
    case srw:
      // The host shifts by the low five bits; the kShiftsAllOut bit clears.
      e.mov(ecx, regs.use(i.b));
      e.mov(eax, regs.use(i.a));
      e.xor_(edx, edx);
      if (id == slw)
        e.shl(eax, cl);
      else
        e.shr(eax, cl);
      e.test(cl, sem::kShiftsAllOut);
      e.move_if(Cond::NE, eax, edx);
      break;
    case srawi: {
      const unsigned sh = i.b & 31;
      e.mov(eax, regs.use(i.a));
      if (sh == 0) {
        e.mov(cpu_byte(offsetof(Cpu, ca)), 0);
      } else {
        // CA: negative and one of the dropped bits set.
        e.mov(ecx, eax);
        e.sar(ecx, 31);
        e.and_(ecx, eax);
        e.test(ecx, sem::dropped_bits(sh));
        e.set(Cond::NE, cl);
        e.mov(cpu_byte(offsetof(Cpu, ca)), cl);
        e.sar(eax, sh);
      }
      break;
    }
    default:
      return false;
  }
  b.result(i.d);
  b.record_eax();
  return true;
}

}  // namespace ppcsim::jit
