// Translated integer arithmetic, logical instructions and compares. OE
// forms and the carrying instructions are left to their handlers.
#include "jit_block.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

// RA op RB (or a unary op on RA) into RD-or-RA with the record form's CR0.
template <class Body>
void logical(Block& b, Body body) {
  const Insn& i = b.insn();
  b.e.mov(eax, b.regs.use(i.a));
  body();
  b.result(i.d);
  b.record_eax();
}

// RD = RD op operand when RD is also the first source and CR0 is not
// recorded: one host instruction on the register that holds it.
bool in_place(const Block& b) { return b.insn().d == b.insn().a && !(b.variant() & kRc); }

}  // namespace

bool emit_integer(Block& b) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  const Insn& i = b.insn();
  const InsnId id = b.id();
  switch (id) {
    case addi:
    case addis:
      if (i.a == kZeroReg) {
        e.mov(regs.def(i.d), static_cast<std::uint32_t>(i.imm));
      } else if (in_place(b)) {
        const Xbyak::Reg32 d = regs.in_place(i.d);
        if (i.imm) e.add(d, i.imm);
      } else {
        e.mov(eax, regs.use(i.a));
        if (i.imm) e.add(eax, i.imm);
        b.result(i.d);
      }
      return true;
    case add:
    case subf:
    case neg:
      if (b.variant() & kOe) return false;
      if (id == add && in_place(b)) {
        const Xbyak::Reg32 d = regs.in_place(i.d);
        e.add(d, regs.use(i.b));
        return true;
      }
      if (id == add) {
        e.mov(eax, regs.use(i.a));
        e.add(eax, regs.use(i.b));
      } else if (id == subf) {
        e.mov(eax, regs.use(i.b));
        e.sub(eax, regs.use(i.a));
      } else {
        e.mov(eax, regs.use(i.a));
        e.neg(eax);
      }
      b.result(i.d);
      b.record_eax();
      return true;
    case mullw:
      if (b.variant() & kOe) return false;
      e.mov(eax, regs.use(i.a));
      e.imul(eax, regs.use(i.b));
      b.result(i.d);
      b.record_eax();
      return true;
    case mulli:
      e.imul(eax, regs.use(i.a), i.imm);
      b.result(i.d);
      return true;
    case and_:
    case or_:
    case xor_:
      if (in_place(b)) {
        const Xbyak::Reg32 d = regs.in_place(i.d);
        const Xbyak::Reg32 s = regs.use(i.b);
        if (id == and_)
          e.and_(d, s);
        else if (id == or_)
          e.or_(d, s);
        else
          e.xor_(d, s);
        return true;
      }
      logical(b, [&] {
        if (id == and_)
          e.and_(eax, regs.use(i.b));
        else if (id == xor_)
          e.xor_(eax, regs.use(i.b));
        else if (i.a != i.b)
          e.or_(eax, regs.use(i.b));
      });
      return true;
    case nor:
      logical(b, [&] {
        e.or_(eax, regs.use(i.b));
        e.not_(eax);
      });
      return true;
    case nand:
      logical(b, [&] {
        e.and_(eax, regs.use(i.b));
        e.not_(eax);
      });
      return true;
    case eqv:
      logical(b, [&] {
        e.xor_(eax, regs.use(i.b));
        e.not_(eax);
      });
      return true;
    case andc:
    case orc:
      logical(b, [&] {
        e.mov(ecx, regs.use(i.b));
        e.not_(ecx);
        if (id == andc)
          e.and_(eax, ecx);
        else
          e.or_(eax, ecx);
      });
      return true;
    case extsb:
      logical(b, [&] { e.movsx(eax, al); });
      return true;
    case extsh:
      logical(b, [&] { e.movsx(eax, ax); });
      return true;
    case ori:
    case oris:
    case xori:
    case xoris:
      if (in_place(b)) {
        const Xbyak::Reg32 d = regs.in_place(i.d);
        if (id == ori || id == oris)
          e.or_(d, i.imm);
        else
          e.xor_(d, i.imm);
        return true;
      }
      e.mov(eax, regs.use(i.a));
      if (i.imm) {
        if (id == ori || id == oris)
          e.or_(eax, i.imm);
        else
          e.xor_(eax, i.imm);
      }
      b.result(i.d);
      return true;
    case andi_rc:
    case andis_rc:
      e.mov(eax, regs.use(i.a));
      e.and_(eax, i.imm);
      b.result(i.d);
      e.test(eax, eax);
      b.cr_from_flags(0, true);
      return true;
    case cmp:
    case cmpl: {
      const Xbyak::Reg32 ra = regs.use(i.a);
      e.cmp(ra, regs.use(i.b));
      b.cr_from_flags(i.d, id == cmp);
      return true;
    }
    case cmpi:
    case cmpli:
      e.cmp(regs.use(i.a), i.imm);
      b.cr_from_flags(i.d, id == cmpi);
      return true;
    default:
      return false;
  }
}

}  // namespace ppcsim::jit
