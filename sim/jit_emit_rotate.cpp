// Translated rotates and shifts, by the shift rules of sem_rotate.hpp.
#include "insn_registers.hpp"
#include "jit_block.hpp"
#include "jit_emit_loadstore.hpp"
#include "sem_rotate.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

bool shift_as_lea(const Insn& insn, int variant) {
  const view::Rotate& r = insn.rotate;
  return !(variant & kRc) && r.sh >= 1 && r.sh <= 3 && static_cast<std::uint32_t>(r.mask) == ~std::uint32_t{0} << r.sh;
}

namespace {

// Whether the CA this instruction writes is written again before anything
// can read or observe it: only arithmetic (which neither faults nor
// leaves) and selects come before an instruction that writes CA without
// reading it; no reader of CA, access, handler family, side exit or the
// block's end in between.
bool carry_dead_after(const Block& b) {
  for (int n = 1; const BlockInsn* next = b.ahead(n); ++n) {
    const Translation t = insn_table()[next->d.id].translation;
    const RegisterUse use = insn_registers(next->d);
    if (use.reads.other & kUseCa) return false;  // (a compare reads SO only)
    if (use.writes.other & kUseCa)
      return t == Translation::Integer || t == Translation::Rotate || t == Translation::Carry;
    if (b.select_ahead(n)) continue;
    if (t != Translation::Integer && t != Translation::Rotate && t != Translation::Carry) return false;
  }
  return false;
}

}  // namespace

bool emit_rotate(Block& b) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  const view::Rotate& r = b.insn().rotate;
  const view::RotateReg& rr = b.insn().rotate_reg;
  const view::Logic& l = b.insn().logic;
  const InsnId id = b.id();
  unsigned target = r.ra;
  switch (id) {
    case rlwinm: {
      const auto mask = static_cast<std::uint32_t>(r.mask);
      Xbyak::Reg32 d = eax;
      if (byte_index_load(b)) {
        const Xbyak::Reg32 s = regs.use(r.rs);
        if (b.byte_index_in_edx != b.pc()) e.movzx(edx, s.cvt8());
        b.byte_index_for = b.ahead(1)->pc;
        b.byte_index_of = r.ra;
        b.byte_index_scale = 1u << r.sh;
        d = regs.def(r.ra);
        if (d != s) e.mov(d, s);
      } else if (shift_as_lea(b.insn(), b.variant())) {
        // Keeps the flags (Block::keeps_flags).
        Xbyak::Reg32 s = eax;
        if (r.ra != r.rs && regs.from_memory(r.rs)) {
          d = regs.def(r.ra);
          e.mov(d, gpr(r.rs));
          s = d;
        } else {
          s = regs.use(r.rs);
          d = regs.def(r.ra);
        }
        e.lea(d, r.sh == 1 ? ptr[s.cvt64() + s.cvt64()] : ptr[s.cvt64() * (1 << r.sh)]);
        return true;
      } else {
        d = unary_source(b, r.ra, r.rs);
      }
      // srwi and slwi as one shift.
      if (r.sh && mask == ~std::uint32_t{0} >> (32 - r.sh)) {
        e.shr(d, 32 - r.sh);
      } else if (r.sh && mask == ~std::uint32_t{0} << r.sh) {
        e.shl(d, r.sh);
      } else {
        if (r.sh) e.rol(d, r.sh);
        if (mask != ~std::uint32_t{0}) e.and_(d, mask);
      }
      b.record(d, r.ra);
      return true;
    }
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
      // CA: negative and one of the dropped bits set (none for a shift by
      // 0): RS & (sign | dropped) above the sign bit alone.
      const unsigned sh = r.sh;
      const Xbyak::Reg32 s = regs.use(r.rs);
      if (carry_dead_after(b)) {
      } else if (sh) {
        e.mov(ecx, s);
        if (sh < 31) e.and_(ecx, 0x80000000u | sem::dropped_bits(sh));
        e.cmp(ecx, 0x80000000u);
        e.seta(cpu_byte(offsetof(Cpu, ca)));
      } else {
        e.mov(cpu_byte(offsetof(Cpu, ca)), 0);
      }
      const Xbyak::Reg32 d = regs.def(r.ra);
      if (d != s) e.mov(d, s);
      if (sh) e.sar(d, sh);
      b.record(d, r.ra);
      return true;
    }
    default:
      return false;
  }
  b.result(target);
  b.record_eax(target);
  return true;
}

}  // namespace ppcsim::jit
