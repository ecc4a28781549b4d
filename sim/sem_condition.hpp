// Compares, condition-register logic and moves to and from CR, XER, LR, CTR.
#pragma once

#include "sem_common.hpp"

namespace ppcsim::sem {

// The L bit (compare.l) selects 64-bit compares, which a 32-bit machine does not
// have; the words are compared as 32-bit values.
PPC_SEM void cmp(PPC_ARGS) {
  m.cpu.cr[i.compare.bf] = cmp_field(static_cast<std::int32_t>(m.cpu.r[i.compare.ra]),
                                     static_cast<std::int32_t>(m.cpu.r[i.compare.rb]), m.cpu.so);
}
PPC_SEM void cmpi(PPC_ARGS) {
  m.cpu.cr[i.compare.bf] = cmp_field(static_cast<std::int32_t>(m.cpu.r[i.compare.ra]), i.compare.imm, m.cpu.so);
}
PPC_SEM void cmpl(PPC_ARGS) {
  m.cpu.cr[i.compare.bf] = cmpl_field(m.cpu.r[i.compare.ra], m.cpu.r[i.compare.rb], m.cpu.so);
}
PPC_SEM void cmpli(PPC_ARGS) {
  m.cpu.cr[i.compare.bf] = cmpl_field(m.cpu.r[i.compare.ra], static_cast<std::uint32_t>(i.compare.imm), m.cpu.so);
}

// CR bit n (0 = LT of CR0) lives in field n/4 at weight 8 >> n%4.
[[gnu::always_inline]] inline unsigned cr_bit(const Cpu& c, unsigned n) { return (c.cr[n >> 2] >> (3 - (n & 3))) & 1; }
[[gnu::always_inline]] inline void set_cr_bit(Cpu& c, unsigned n, unsigned v) {
  const std::uint8_t w = static_cast<std::uint8_t>(8u >> (n & 3));
  c.cr[n >> 2] = static_cast<std::uint8_t>((c.cr[n >> 2] & ~w) | (v ? w : 0));
}

#define PPC_CRLOGIC(name, expr)                                                        \
  PPC_SEM void name(PPC_ARGS) {                                                        \
    const unsigned a = cr_bit(m.cpu, i.cr_logic.ba), b = cr_bit(m.cpu, i.cr_logic.bb); \
    set_cr_bit(m.cpu, i.cr_logic.bt, (expr)&1);                                        \
  }
PPC_CRLOGIC(crand, a& b)
PPC_CRLOGIC(crandc, a & ~b)
PPC_CRLOGIC(cror, a | b)
PPC_CRLOGIC(crorc, a | ~b)
PPC_CRLOGIC(crxor, a ^ b)
PPC_CRLOGIC(crnand, ~(a& b))
PPC_CRLOGIC(crnor, ~(a | b))
PPC_CRLOGIC(creqv, ~(a ^ b))
#undef PPC_CRLOGIC

PPC_SEM void mcrf(PPC_ARGS) { m.cpu.cr[i.cr_move.bf] = m.cpu.cr[i.cr_move.bfa]; }
PPC_SEM void mfcr(PPC_ARGS) { m.cpu.r[i.arith.rt] = m.cpu.cr_word(); }
PPC_SEM void mtcrf(PPC_ARGS) { m.cpu.set_cr_word(m.cpu.r[i.cr_mask.rs], static_cast<std::uint32_t>(i.cr_mask.mask)); }

PPC_SEM void mcrxr(PPC_ARGS) {
  Cpu& c = m.cpu;
  c.cr[i.cr_move.bf] = static_cast<std::uint8_t>((c.so << 3) | (c.ov << 2) | (c.ca << 1));
  c.so = c.ov = c.ca = 0;
}

// mfspr/mtspr: the variant is the register (XER, LR, CTR, or another one,
// which user code cannot reach here).
PPC_SEM bool mfspr(PPC_ARGS) {
  Cpu& c = m.cpu;
  if constexpr (V == kSprXer)
    c.r[i.spr.rt] = c.xer();
  else if constexpr (V == kSprLr)
    c.r[i.spr.rt] = c.lr;
  else if constexpr (V == kSprCtr)
    c.r[i.spr.rt] = c.ctr;
  else
    return m.fault(StopKind::Unsupported, "special register " + std::to_string(i.spr.spr));
  return true;
}

PPC_SEM bool mtspr(PPC_ARGS) {
  Cpu& c = m.cpu;
  if constexpr (V == kSprXer)
    c.set_xer(c.r[i.spr.rt]);
  else if constexpr (V == kSprLr)
    c.lr = c.r[i.spr.rt];
  else if constexpr (V == kSprCtr)
    c.ctr = c.r[i.spr.rt];
  else
    return m.fault(StopKind::Unsupported, "special register " + std::to_string(i.spr.spr));
  return true;
}

}  // namespace ppcsim::sem
