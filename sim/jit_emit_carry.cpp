// Translated carrying arithmetic (addic, addic., subfic, addc, subfc,
// adde, subfe, addze, addme, subfze, subfme): the host's carry flag is
// XER[CA], CF of an add as it is, of a subtraction (rb - ra, the borrow)
// complemented; CA in enters the host's add with carry. OE forms are left
// to their handlers.
#include "jit_block.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

// CF = XER[CA] (1 + 0xff carries, 0 + 0xff does not); only cl changes.
void carry_in(Emitter& e) {
  e.mov(cl, cpu_byte(offsetof(Cpu, ca)));
  e.add(cl, 0xff);
}

}  // namespace

bool emit_carry(Block& b) {
  Emitter& e = b.e;
  RegCache& regs = b.regs;
  const view::Arith& i = b.insn().arith;
  const InsnId id = b.id();
  if (b.variant() & kOe) return false;
  Cond carry = Cond::B;  // when CA is set
  switch (id) {
    case addic:
    case addic_rc:
      e.mov(eax, regs.use(i.ra));
      e.add(eax, i.si);
      break;
    case subfic:  // SI - RA
      e.mov(eax, static_cast<std::uint32_t>(i.si));
      e.sub(eax, regs.use(i.ra));
      carry = Cond::AE;
      break;
    case addc: {
      const Xbyak::Reg32 a = regs.use(i.ra);
      e.mov(eax, a);
      e.add(eax, regs.use(i.rb));
      break;
    }
    case subfc: {  // RB - RA
      const Xbyak::Reg32 a = regs.use(i.ra);
      e.mov(eax, regs.use(i.rb));
      e.sub(eax, a);
      carry = Cond::AE;
      break;
    }
    case adde:
    case subfe: {  // RA + RB + CA, ~RA + RB + CA
      const Xbyak::Reg32 a = regs.use(i.ra);
      const Xbyak::Reg32 r = regs.use(i.rb);
      e.mov(eax, a);
      if (id == subfe) e.not_(eax);
      carry_in(e);
      e.adc(eax, r);
      break;
    }
    case addze:
    case addme:
    case subfze:
    case subfme:  // (~)RA + CA (- 1)
      e.mov(eax, regs.use(i.ra));
      if (id == subfze || id == subfme) e.not_(eax);
      carry_in(e);
      e.adc(eax, id == addme || id == subfme ? -1 : 0);
      break;
    default:
      return false;
  }
  e.set(carry, cl);
  e.mov(cpu_byte(offsetof(Cpu, ca)), cl);
  b.result(i.rt);
  if (id == addic_rc) {
    e.test(eax, eax);
    b.compared(0, true, i.rt, Block::imm(0));
  } else {
    b.record_eax(i.rt);
  }
  return true;
}

}  // namespace ppcsim::jit
