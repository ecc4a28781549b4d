// Translated integer arithmetic, logical instructions and compares. OE
// forms are left to their handlers, the carrying instructions to
// jit_emit_carry.cpp.
#include "jit_block.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

// RA = RS op RB (or a unary op on RS) with the record form's CR0.
template <class Body>
void logical(Block& b, Body body) {
  const view::Logic& i = b.insn().logic;
  b.e.mov(eax, b.regs.use(i.rs));
  body();
  b.result(i.ra);
  b.record_eax(i.ra);
}

// The target is also the first source and CR0 is not recorded: one host
// instruction on the register that holds it.
bool in_place(const Block& b, unsigned target, unsigned source) { return target == source && !(b.variant() & kRc); }

}  // namespace

bool emit_integer(Block& b) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  const view::Arith& i = b.insn().arith;
  const view::Logic& l = b.insn().logic;
  const view::Compare& c = b.insn().compare;
  const InsnId id = b.id();
  switch (id) {
    case addi:
    case addis:
      if (i.ra == kZeroReg) {
        e.mov(regs.def(i.rt), static_cast<std::uint32_t>(i.si));
      } else if (in_place(b, i.rt, i.ra)) {
        const Xbyak::Reg32 d = regs.in_place(i.rt);
        if (i.si) e.lea(d, ptr[d.cvt64() + i.si]);  // keeps the flags (Block::keeps_flags)
      } else {
        // The sources before the target: taking its slot never evicts them.
        const Xbyak::Reg32 s = regs.use(i.ra);
        const Xbyak::Reg32 d = regs.def(i.rt);
        if (i.si)
          e.lea(d, ptr[s.cvt64() + i.si]);
        else
          e.mov(d, s);
      }
      return true;
    case add:
    case subf:
    case neg:
      if (b.variant() & kOe) return false;
      if (id == add && in_place(b, i.rt, i.ra)) {
        const Xbyak::Reg32 d = regs.in_place(i.rt);
        const Xbyak::Reg32 t = regs.use(i.rb);
        e.lea(d, ptr[d.cvt64() + t.cvt64()]);  // keeps the flags
        return true;
      }
      if (id == add && !(b.variant() & kRc)) {
        const Xbyak::Reg32 s = regs.use(i.ra);
        const Xbyak::Reg32 t = regs.use(i.rb);
        e.lea(regs.def(i.rt), ptr[s.cvt64() + t.cvt64()]);
        return true;
      }
      if (id == add) {
        e.mov(eax, regs.use(i.ra));
        e.add(eax, regs.use(i.rb));
      } else if (id == subf) {
        e.mov(eax, regs.use(i.rb));
        e.sub(eax, regs.use(i.ra));
      } else {
        e.mov(eax, regs.use(i.ra));
        e.neg(eax);
      }
      b.result(i.rt);
      b.record_eax(i.rt);
      return true;
    case mullw:
      if (b.variant() & kOe) return false;
      if (!(b.variant() & kRc)) {
        // On the target's host register (the product commutes).
        const Xbyak::Reg32 s = regs.use(i.ra);
        const Xbyak::Reg32 t = regs.use(i.rb);
        const Xbyak::Reg32 d = regs.def(i.rt);
        if (d == t) {
          e.imul(d, s);
        } else {
          if (d != s) e.mov(d, s);
          e.imul(d, t);
        }
        return true;
      }
      e.mov(eax, regs.use(i.ra));
      e.imul(eax, regs.use(i.rb));
      b.result(i.rt);
      b.record_eax(i.rt);
      return true;
    case mulli: {
      const Xbyak::Reg32 s = regs.use(i.ra);
      const Xbyak::Reg32 d = regs.def(i.rt);
      if (i.si == 3 || i.si == 5 || i.si == 9)  // one lea: s + s * 2, 4 or 8
        e.lea(d, ptr[s.cvt64() + s.cvt64() * (i.si - 1)]);
      else
        e.imul(d, s, i.si);
      return true;
    }
    case and_:
    case or_:
    case xor_:
      if (id == or_ && l.rs == l.rb && !(b.variant() & kRc)) {  // mr
        const Xbyak::Reg32 s = regs.use(l.rs);
        const Xbyak::Reg32 d = regs.def(l.ra);
        if (d != s) e.mov(d, s);
        return true;
      }
      if (in_place(b, l.ra, l.rs)) {
        const Xbyak::Reg32 d = regs.in_place(l.ra);
        const Xbyak::Reg32 s = regs.use(l.rb);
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
          e.and_(eax, regs.use(l.rb));
        else if (id == xor_)
          e.xor_(eax, regs.use(l.rb));
        else if (l.rs != l.rb)
          e.or_(eax, regs.use(l.rb));
      });
      return true;
    case nor:
      logical(b, [&] {
        e.or_(eax, regs.use(l.rb));
        e.not_(eax);
      });
      return true;
    case nand:
      logical(b, [&] {
        e.and_(eax, regs.use(l.rb));
        e.not_(eax);
      });
      return true;
    case eqv:
      logical(b, [&] {
        e.xor_(eax, regs.use(l.rb));
        e.not_(eax);
      });
      return true;
    case andc:
    case orc:
      logical(b, [&] {
        e.mov(ecx, regs.use(l.rb));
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
      if (in_place(b, l.ra, l.rs)) {
        const Xbyak::Reg32 d = regs.in_place(l.ra);
        if (id == ori || id == oris)
          e.or_(d, l.ui);
        else
          e.xor_(d, l.ui);
        return true;
      }
      e.mov(eax, regs.use(l.rs));
      if (l.ui) {
        if (id == ori || id == oris)
          e.or_(eax, l.ui);
        else
          e.xor_(eax, l.ui);
      }
      b.result(l.ra);
      return true;
    case andi_rc:
    case andis_rc:
      e.mov(eax, regs.use(l.rs));
      e.and_(eax, l.ui);
      b.result(l.ra);
      e.test(eax, eax);
      b.compared(0, true, l.ra, Block::imm(0));
      return true;
    case cmp:
    case cmpl: {
      const Xbyak::Reg32 ra = regs.use(c.ra);
      e.cmp(ra, regs.use(c.rb));
      b.compared(c.bf, id == cmp, c.ra, Block::guest(c.rb));
      return true;
    }
    case cmpi:
    case cmpli:
      e.cmp(regs.use(c.ra), c.imm);
      b.compared(c.bf, id == cmpi, c.ra, Block::imm(static_cast<std::uint32_t>(c.imm)));
      return true;
    default:
      return false;
  }
}

}  // namespace ppcsim::jit
