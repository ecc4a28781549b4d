// Moves to and from the FPSCR. Writes never set FEX or VX directly: both
// are recomputed from the bits they summarise; the reserved bit 20 stays 0.
#pragma once

#include "fpscr.hpp"
#include "sem_float_arith.hpp"

namespace ppcsim::sem {

// The mask of FPSCR field n (0 = bits 0..3).
constexpr std::uint32_t fpscr_field(unsigned n) { return 0xf0000000u >> (4 * n); }

// FRT[32:63] = FPSCR; the high word, which the books leave undefined, is
// zero as on QEMU user mode.
PPC_SEM void mffs(PPC_ARGS) {
  m.cpu.f[i.fp.frt] = m.cpu.fpscr;
  record_fp<V>(m.cpu);
}

// CR field BF = FPSCR field BFA, whose exception bits are then cleared.
PPC_SEM void mcrfs(PPC_ARGS) {
  Cpu& c = m.cpu;
  c.cr[i.cr_move.bf] = static_cast<std::uint8_t>((c.fpscr >> (28 - 4 * i.cr_move.bfa)) & 0xf);
  const std::uint32_t cleared = fpscr_field(i.cr_move.bfa) & (fpscr::kFX | fpscr::kExceptions);
  c.fpscr = fpscr::summarise(c.fpscr & ~cleared);
}

// FPSCR field BF = U (FX taken from U too, not by the usual rule).
PPC_SEM void mtfsfi(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t mask = fpscr_field(i.fpscr.bf) & ~fpscr::kReserved;
  c.fpscr = fpscr::summarise((c.fpscr & ~mask) |
                             ((static_cast<std::uint32_t>(i.fpscr.value) << (28 - 4 * i.fpscr.bf)) & mask));
  record_fp<V>(c);
}

// The fields FLM selects from FRB[32:63] (value holds the expanded mask).
PPC_SEM void mtfsf(PPC_ARGS) {
  Cpu& c = m.cpu;
  const auto mask = static_cast<std::uint32_t>(i.fpscr.value) & ~fpscr::kReserved;
  c.fpscr = fpscr::summarise((c.fpscr & ~mask) | (static_cast<std::uint32_t>(c.f[i.fpscr.frb]) & mask));
  record_fp<V>(c);
}

// One bit; an exception bit set from 0 also sets FX.
PPC_SEM void mtfsb0(PPC_ARGS) {
  Cpu& c = m.cpu;
  c.fpscr = fpscr::summarise(c.fpscr & ~fpscr::bit(i.fpscr_bit.bt));
  record_fp<V>(c);
}
PPC_SEM void mtfsb1(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t b = fpscr::bit(i.fpscr_bit.bt) & ~fpscr::kReserved;
  std::uint32_t f = c.fpscr;
  if (b & fpscr::kExceptions & ~f) f |= fpscr::kFX;
  c.fpscr = fpscr::summarise(f | b);
  record_fp<V>(c);
}

}  // namespace ppcsim::sem
