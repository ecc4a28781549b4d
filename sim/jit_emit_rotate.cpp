// Translated rotates and shifts, by the shift rules of sem_rotate.hpp.
#include "jit_block.hpp"
#include "jit_emit_loadstore.hpp"
#include "sem_rotate.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

bool emit_rotate(Block& b) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  const view::Rotate& r = b.insn().rotate;
  const view::RotateReg& rr = b.insn().rotate_reg;
  const view::Logic& l = b.insn().logic;
  const InsnId id = b.id();
  unsigned target = r.ra;
  switch (id) {
    case rlwinm:
      if (!(b.variant() & kRc)) {
        // On the target's host register; srwi and slwi as one shift.
        const Xbyak::Reg32 s = regs.use(r.rs);
        const Xbyak::Reg32 d = regs.def(r.ra);
        const auto mask = static_cast<std::uint32_t>(r.mask);
        if (byte_index_load(b)) {
          e.movzx(edx, s.cvt8());
          b.byte_index_for = b.ahead(1)->pc;
          b.byte_index_of = r.ra;
          b.byte_index_scale = 1u << r.sh;
        }
        if (d != s) e.mov(d, s);
        if (r.sh && mask == ~std::uint32_t{0} >> (32 - r.sh)) {
          e.shr(d, 32 - r.sh);
        } else if (r.sh && mask == ~std::uint32_t{0} << r.sh) {
          e.shl(d, r.sh);
        } else {
          if (r.sh) e.rol(d, r.sh);
          if (mask != ~std::uint32_t{0}) e.and_(d, mask);
        }
        return true;
      }
      e.mov(eax, regs.use(r.rs));
      if (r.sh) e.rol(eax, r.sh);
      if (r.mask != -1) e.and_(eax, r.mask);
      break;
    case rlwnm:
      e.mov(ecx, regs.use(rr.rb));
      e.mov(eax, regs.use(rr.rs));
      e.rol(eax, cl);
      if (rr.mask != -1) e.and_(eax, rr.mask);
      target = rr.ra;
      break;
    case rlwimi:
      e.mov(eax, regs.use(r.rs));
      if (r.sh) e.rol(eax, r.sh);
      e.and_(eax, r.mask);
      e.mov(ecx, regs.use(r.ra));
      e.and_(ecx, ~r.mask);
      e.or_(eax, ecx);
      break;
    case slw:
    case srw:
      // The host shifts by the low five bits; the kShiftsAllOut bit clears.
      e.mov(ecx, regs.use(l.rb));
      e.mov(eax, regs.use(l.rs));
      e.xor_(edx, edx);
      if (id == slw)
        e.shl(eax, cl);
      else
        e.shr(eax, cl);
      e.test(cl, sem::kShiftsAllOut);
      e.move_if(Cond::NE, eax, edx);
      target = l.ra;
      break;
    case srawi: {
      const unsigned sh = r.sh;
      e.mov(eax, regs.use(r.rs));
      // CA: negative and one of the dropped bits set (none for a shift by 0).
      e.mov(ecx, eax);
      e.sar(ecx, 31);
      e.and_(ecx, eax);
      e.test(ecx, sem::dropped_bits(sh));
      e.set(Cond::NE, cl);
      e.mov(cpu_byte(offsetof(Cpu, ca)), cl);
      if (sh) e.sar(eax, sh);
      break;
    }
    default:
      return false;
  }
  b.result(target);
  b.record_eax(target);
  return true;
}

}  // namespace ppcsim::jit
