// Integer arithmetic and logical instructions.
#pragma once

#include "sem_common.hpp"

namespace ppcsim::sem {

// a + b + carry_in into RT, with XER[CA] when SetCa, XER[OV] for OE forms
// and CR0 for record forms. Every add and subtract is one of these sums
// (subtraction adds the complement).
template <int V, bool SetCa>
[[gnu::always_inline]] inline void sum(Machine& m, const Insn& i, std::uint32_t a, std::uint32_t b, std::uint32_t cin) {
  Cpu& c = m.cpu;
  // Summed in 64 bits so the carry out lands in bit 32. The largest sum, 0xffffffff + 0xffffffff +
  // 1, is 0x1ffffffff, so the high word is 0 or 1.
  const std::uint64_t wide = std::uint64_t{a} + b + cin;
  const std::uint32_t r = static_cast<std::uint32_t>(wide);
  if constexpr (SetCa) c.ca = static_cast<std::uint8_t>(wide >> 32);
  // Signed overflow means both operands have the sign the result lacks: 0x7fffffff + 1 gives
  // 0x80000000, which differs from both in bit 31. Subtractions pass RA already complemented, so
  // the same test serves them.
  overflow<V>(c, (((a ^ r) & (b ^ r)) >> 31) != 0);
  c.r[i.arith.rt] = r;
  // CR0 includes a copy of XER[SO], which an OE form may just have set, so this has to follow
  // overflow.
  record<V>(c, r);
}

PPC_SEM void add(PPC_ARGS) { sum<V, false>(m, i, m.cpu.r[i.arith.ra], m.cpu.r[i.arith.rb], 0); }
PPC_SEM void addc(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.arith.ra], m.cpu.r[i.arith.rb], 0); }
// The old carry is passed by value, so sum can overwrite c.ca without disturbing its own input. An
// addc on the low words followed by adde on the high words adds 64-bit numbers.
PPC_SEM void adde(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.arith.ra], m.cpu.r[i.arith.rb], m.cpu.ca); }
// Adding 0xffffffff subtracts one: RA = 5 with CA = 0 gives 4 and sets CA.
PPC_SEM void addme(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.arith.ra], 0xffffffffu, m.cpu.ca); }
PPC_SEM void addze(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.arith.ra], 0, m.cpu.ca); }
// RB - RA as ~RA + RB + 1: for RA = 3 and RB = 10, 0xfffffffc + 10 + 1 is 0x100000007, so RT = 7.
// In the forms that set CA, that carry of 1 means no borrow.
PPC_SEM void subf(PPC_ARGS) { sum<V, false>(m, i, ~m.cpu.r[i.arith.ra], m.cpu.r[i.arith.rb], 1); }
PPC_SEM void subfc(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.arith.ra], m.cpu.r[i.arith.rb], 1); }
PPC_SEM void subfe(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.arith.ra], m.cpu.r[i.arith.rb], m.cpu.ca); }
PPC_SEM void subfme(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.arith.ra], 0xffffffffu, m.cpu.ca); }
PPC_SEM void subfze(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.arith.ra], 0, m.cpu.ca); }
// Negating 0x80000000 gives it back, and the sum's overflow test reports it: 0x7fffffff + 0 + 1
// changes sign.
PPC_SEM void neg(PPC_ARGS) { sum<V, false>(m, i, ~m.cpu.r[i.arith.ra], 0, 1); }

// D forms: addi/addis read (RA|0), decoded as register 32.
PPC_SEM void addi(PPC_ARGS) { m.cpu.r[i.arith.rt] = m.cpu.r[i.arith.ra] + static_cast<std::uint32_t>(i.arith.si); }
// V is fixed at 0 here, so neither OV nor CR0 is touched; addic_rc passes kRc to get CR0.
PPC_SEM void addic(PPC_ARGS) { sum<0, true>(m, i, m.cpu.r[i.arith.ra], static_cast<std::uint32_t>(i.arith.si), 0); }
PPC_SEM void addic_rc(PPC_ARGS) {
  sum<kRc, true>(m, i, m.cpu.r[i.arith.ra], static_cast<std::uint32_t>(i.arith.si), 0);
}
PPC_SEM void subfic(PPC_ARGS) { sum<0, true>(m, i, ~m.cpu.r[i.arith.ra], static_cast<std::uint32_t>(i.arith.si), 1); }

PPC_SEM void mulli(PPC_ARGS) {
  // The product is formed in 64 bits because overflow of a signed 32-bit multiply is undefined in
  // C++; RT keeps the low word.
  m.cpu.r[i.arith.rt] = static_cast<std::uint32_t>(
      static_cast<std::int64_t>(static_cast<std::int32_t>(m.cpu.r[i.arith.ra])) * i.arith.si);
}

PPC_SEM void mullw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::int64_t p =
      std::int64_t{static_cast<std::int32_t>(c.r[i.arith.ra])} * static_cast<std::int32_t>(c.r[i.arith.rb]);
  const std::uint32_t r = static_cast<std::uint32_t>(p);
  // Overflow when the low word, sign-extended, is no longer the product: 0x10000 * 0x8000 is
  // 2147483648, but its low word reads as -2147483648.
  overflow<V>(c, p != static_cast<std::int32_t>(r));
  c.r[i.arith.rt] = r;
  record<V>(c, r);
}

PPC_SEM void mulhw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::int64_t p =
      std::int64_t{static_cast<std::int32_t>(c.r[i.arith.ra])} * static_cast<std::int32_t>(c.r[i.arith.rb]);
  const std::uint32_t r = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) >> 32);
  c.r[i.arith.rt] = r;
  record<V>(c, r);
}

PPC_SEM void mulhwu(PPC_ARGS) {
  Cpu& c = m.cpu;
  // Operands are widened without sign, unlike mulhw: 0xffffffff times itself gives 0xfffffffe here
  // and 0 there.
  const std::uint32_t r = static_cast<std::uint32_t>((std::uint64_t{c.r[i.arith.ra]} * c.r[i.arith.rb]) >> 32);
  c.r[i.arith.rt] = r;
  record<V>(c, r);
}

// The architecture leaves RT undefined for a zero divisor and for
// 0x80000000 / -1; ppcsim gives RA (what QEMU user mode gives), sets OV for
// OE forms and CR0 from that result, never a host trap.
PPC_SEM void divw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::int32_t a = static_cast<std::int32_t>(c.r[i.arith.ra]), b = static_cast<std::int32_t>(c.r[i.arith.rb]);
  // Both cases are undefined for the C++ division, so they must be caught before a / b is
  // evaluated.
  const bool bad = b == 0 || (a == INT32_MIN && b == -1);
  const std::uint32_t r = bad ? c.r[i.arith.ra] : static_cast<std::uint32_t>(a / b);
  overflow<V>(c, bad);
  c.r[i.arith.rt] = r;
  record<V>(c, r);
}

PPC_SEM void divwu(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t a = c.r[i.arith.ra], b = c.r[i.arith.rb];
  // Zero is the only special divisor, since an unsigned quotient always fits.
  const std::uint32_t r = b == 0 ? a : a / b;
  overflow<V>(c, b == 0);
  c.r[i.arith.rt] = r;
  record<V>(c, r);
}

// Logical: RA = RS op RB.
#define PPC_LOGICAL(name, expr)                                   \
  PPC_SEM void name(PPC_ARGS) {                                   \
    Cpu& c = m.cpu;                                               \
    const std::uint32_t s = c.r[i.logic.rs], b = c.r[i.logic.rb]; \
    const std::uint32_t r = (expr);                               \
    c.r[i.logic.ra] = r;                                          \
    record<V>(c, r);                                              \
  }
PPC_LOGICAL(and_, s& b)
PPC_LOGICAL(andc, s & ~b)
PPC_LOGICAL(or_, s | b)
PPC_LOGICAL(orc, s | ~b)
PPC_LOGICAL(xor_, s ^ b)
PPC_LOGICAL(nand, ~(s& b))
PPC_LOGICAL(nor, ~(s | b))
PPC_LOGICAL(eqv, ~(s ^ b))
#undef PPC_LOGICAL

PPC_SEM void ori(PPC_ARGS) { m.cpu.r[i.logic.ra] = m.cpu.r[i.logic.rs] | static_cast<std::uint32_t>(i.logic.ui); }
PPC_SEM void xori(PPC_ARGS) { m.cpu.r[i.logic.ra] = m.cpu.r[i.logic.rs] ^ static_cast<std::uint32_t>(i.logic.ui); }
// CR0 is set whatever V holds, as this instruction has no form without it.
PPC_SEM void andi_rc(PPC_ARGS) {
  const std::uint32_t r = m.cpu.r[i.logic.rs] & static_cast<std::uint32_t>(i.logic.ui);
  m.cpu.r[i.logic.ra] = r;
  set_cr0(m.cpu, r);
}

#define PPC_UNARY(name, expr)                \
  PPC_SEM void name(PPC_ARGS) {              \
    Cpu& c = m.cpu;                          \
    const std::uint32_t s = c.r[i.logic.rs]; \
    const std::uint32_t r = (expr);          \
    c.r[i.logic.ra] = r;                     \
    record<V>(c, r);                         \
  }
// The signed casts copy the top bit of the narrow value upwards, so extsb turns 0x80 into
// 0xffffff80. For cntlzw a zero source gives 32, which std::countl_zero defines.
PPC_UNARY(extsb, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(s))))
PPC_UNARY(extsh, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(s))))
PPC_UNARY(cntlzw, static_cast<std::uint32_t>(std::countl_zero(s)))
#undef PPC_UNARY

}  // namespace ppcsim::sem
