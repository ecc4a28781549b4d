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
  const std::uint64_t wide = std::uint64_t{a} + b + cin;
  const std::uint32_t r = static_cast<std::uint32_t>(wide);
  if constexpr (SetCa) c.ca = static_cast<std::uint8_t>(wide >> 32);
  overflow<V>(c, (((a ^ r) & (b ^ r)) >> 31) != 0);
  c.r[i.d] = r;
  record<V>(c, r);
}

PPC_SEM void add(PPC_ARGS) { sum<V, false>(m, i, m.cpu.r[i.a], m.cpu.r[i.b], 0); }
PPC_SEM void addc(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.a], m.cpu.r[i.b], 0); }
PPC_SEM void adde(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.a], m.cpu.r[i.b], m.cpu.ca); }
PPC_SEM void addme(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.a], 0xffffffffu, m.cpu.ca); }
PPC_SEM void addze(PPC_ARGS) { sum<V, true>(m, i, m.cpu.r[i.a], 0, m.cpu.ca); }
PPC_SEM void subf(PPC_ARGS) { sum<V, false>(m, i, ~m.cpu.r[i.a], m.cpu.r[i.b], 1); }
PPC_SEM void subfc(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.a], m.cpu.r[i.b], 1); }
PPC_SEM void subfe(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.a], m.cpu.r[i.b], m.cpu.ca); }
PPC_SEM void subfme(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.a], 0xffffffffu, m.cpu.ca); }
PPC_SEM void subfze(PPC_ARGS) { sum<V, true>(m, i, ~m.cpu.r[i.a], 0, m.cpu.ca); }
PPC_SEM void neg(PPC_ARGS) { sum<V, false>(m, i, ~m.cpu.r[i.a], 0, 1); }

// D forms: addi/addis read (RA|0), decoded as register 32.
PPC_SEM void addi(PPC_ARGS) { m.cpu.r[i.d] = m.cpu.r[i.a] + static_cast<std::uint32_t>(i.imm); }
PPC_SEM void addic(PPC_ARGS) { sum<0, true>(m, i, m.cpu.r[i.a], static_cast<std::uint32_t>(i.imm), 0); }
PPC_SEM void addic_rc(PPC_ARGS) { sum<kRc, true>(m, i, m.cpu.r[i.a], static_cast<std::uint32_t>(i.imm), 0); }
PPC_SEM void subfic(PPC_ARGS) { sum<0, true>(m, i, ~m.cpu.r[i.a], static_cast<std::uint32_t>(i.imm), 1); }

PPC_SEM void mulli(PPC_ARGS) {
  m.cpu.r[i.d] = static_cast<std::uint32_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(m.cpu.r[i.a])) * i.imm);
}

PPC_SEM void mullw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::int64_t p = std::int64_t{static_cast<std::int32_t>(c.r[i.a])} * static_cast<std::int32_t>(c.r[i.b]);
  const std::uint32_t r = static_cast<std::uint32_t>(p);
  overflow<V>(c, p != static_cast<std::int32_t>(r));
  c.r[i.d] = r;
  record<V>(c, r);
}

PPC_SEM void mulhw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::int64_t p = std::int64_t{static_cast<std::int32_t>(c.r[i.a])} * static_cast<std::int32_t>(c.r[i.b]);
  const std::uint32_t r = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) >> 32);
  c.r[i.d] = r;
  record<V>(c, r);
}

PPC_SEM void mulhwu(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t r = static_cast<std::uint32_t>((std::uint64_t{c.r[i.a]} * c.r[i.b]) >> 32);
  c.r[i.d] = r;
  record<V>(c, r);
}

// The architecture leaves RT undefined for a zero divisor and for
// 0x80000000 / -1; ppcsim gives RA (what QEMU user mode gives), sets OV for
// OE forms and CR0 from that result, never a host trap.
PPC_SEM void divw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::int32_t a = static_cast<std::int32_t>(c.r[i.a]), b = static_cast<std::int32_t>(c.r[i.b]);
  const bool bad = b == 0 || (a == INT32_MIN && b == -1);
  const std::uint32_t r = bad ? c.r[i.a] : static_cast<std::uint32_t>(a / b);
  overflow<V>(c, bad);
  c.r[i.d] = r;
  record<V>(c, r);
}

PPC_SEM void divwu(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t a = c.r[i.a], b = c.r[i.b];
  const std::uint32_t r = b == 0 ? a : a / b;
  overflow<V>(c, b == 0);
  c.r[i.d] = r;
  record<V>(c, r);
}

// Logical: RA = RS op RB (d = RA, a = RS).
#define PPC_LOGICAL(name, expr)                     \
  PPC_SEM void name(PPC_ARGS) {                     \
    Cpu& c = m.cpu;                                 \
    const std::uint32_t s = c.r[i.a], b = c.r[i.b]; \
    const std::uint32_t r = (expr);                 \
    c.r[i.d] = r;                                   \
    record<V>(c, r);                                \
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

PPC_SEM void ori(PPC_ARGS) { m.cpu.r[i.d] = m.cpu.r[i.a] | static_cast<std::uint32_t>(i.imm); }
PPC_SEM void xori(PPC_ARGS) { m.cpu.r[i.d] = m.cpu.r[i.a] ^ static_cast<std::uint32_t>(i.imm); }
PPC_SEM void andi_rc(PPC_ARGS) {
  const std::uint32_t r = m.cpu.r[i.a] & static_cast<std::uint32_t>(i.imm);
  m.cpu.r[i.d] = r;
  set_cr0(m.cpu, r);
}

#define PPC_UNARY(name, expr)         \
  PPC_SEM void name(PPC_ARGS) {       \
    Cpu& c = m.cpu;                   \
    const std::uint32_t s = c.r[i.a]; \
    const std::uint32_t r = (expr);   \
    c.r[i.d] = r;                     \
    record<V>(c, r);                  \
  }
PPC_UNARY(extsb, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(s))))
PPC_UNARY(extsh, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(s))))
PPC_UNARY(cntlzw, static_cast<std::uint32_t>(std::countl_zero(s)))
#undef PPC_UNARY

}  // namespace ppcsim::sem
