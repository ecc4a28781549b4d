// Floating-point arithmetic, rounding, conversion, compare and select. The
// values come from the integer IEEE core (fp_ieee.hpp); this file applies
// what an instruction raised to the FPSCR and the target register.
#pragma once

#include "fp_ieee.hpp"
#include "fpscr.hpp"
#include "sem_common.hpp"

namespace ppcsim::sem {

// CR1 of floating-point record forms: FPSCR[FX, FEX, VX, OX].
template <int V>
[[gnu::always_inline]] inline void record_fp(Cpu& c) {
  if constexpr ((V & kRc) != 0) c.cr[1] = static_cast<std::uint8_t>(c.fpscr >> 28);
}

// Sticky bits raised (FX when one goes from 0 to 1), FR and FI replaced,
// the result and its class (FPRF) unless an enabled exception suppresses
// them, then the summaries.
[[gnu::always_inline]] inline void set_status(Cpu& c, std::uint32_t raised, std::uint32_t replaced,
                                              std::uint32_t with) {
  std::uint32_t f = c.fpscr;
  if ((raised & ~f) == 0) [[likely]] {  // no new sticky bit: FX and the summaries stay
    c.fpscr = (f & ~replaced) | with;
    return;
  }
  if (raised & ~f & fpscr::kExceptions) f |= fpscr::kFX;
  f = ((f | raised) & ~replaced) | with;
  c.fpscr = fpscr::summarise(f);
}

template <int V>
[[gnu::always_inline]] inline void commit(Machine& m, unsigned frt, const fp::Result& r) {
  Cpu& c = m.cpu;
  std::uint32_t replaced = fpscr::kFR | fpscr::kFI, with = r.fr_fi;
  if (r.written(c.fpscr)) {
    c.f[frt] = r.bits;
    replaced |= fpscr::kFPRF;
    with |= fp::result_class(r.bits);
  }
  set_status(c, r.raised, replaced, with);
  record_fp<V>(c);
}

constexpr fp::Prec kD = fp::Prec::Double, kS = fp::Prec::Single;

#define PPC_FP_AB(name, fn, prec)                                                            \
  PPC_SEM void name(PPC_ARGS) {                                                              \
    commit<V>(m, i.fp.frt, fp::fn(m.cpu.f[i.fp.fra], m.cpu.f[i.fp.frb], prec, m.cpu.fpscr)); \
  }
PPC_FP_AB(fadd, add, kD)
PPC_FP_AB(fadds, add, kS)
PPC_FP_AB(fsub, sub, kD)
PPC_FP_AB(fsubs, sub, kS)
PPC_FP_AB(fdiv, div, kD)
PPC_FP_AB(fdivs, div, kS)
#undef PPC_FP_AB

PPC_SEM void fmul(PPC_ARGS) { commit<V>(m, i.fp.frt, fp::mul(m.cpu.f[i.fp.fra], m.cpu.f[i.fp.frc], kD, m.cpu.fpscr)); }
PPC_SEM void fmuls(PPC_ARGS) { commit<V>(m, i.fp.frt, fp::mul(m.cpu.f[i.fp.fra], m.cpu.f[i.fp.frc], kS, m.cpu.fpscr)); }

// FRA * FRC + FRB, fused; the template arguments pick -FRB and a negated result.
template <int V, bool NegB, bool NegResult, fp::Prec P>
[[gnu::always_inline]] inline void fused(Machine& m, const Insn& i) {
  const Cpu& c = m.cpu;
  commit<V>(m, i.fp.frt, fp::fma(c.f[i.fp.fra], c.f[i.fp.frc], c.f[i.fp.frb], NegB, NegResult, P, c.fpscr));
}
PPC_SEM void fmadd(PPC_ARGS) { fused<V, false, false, kD>(m, i); }
PPC_SEM void fmadds(PPC_ARGS) { fused<V, false, false, kS>(m, i); }
PPC_SEM void fmsub(PPC_ARGS) { fused<V, true, false, kD>(m, i); }
PPC_SEM void fmsubs(PPC_ARGS) { fused<V, true, false, kS>(m, i); }
PPC_SEM void fnmadd(PPC_ARGS) { fused<V, false, true, kD>(m, i); }
PPC_SEM void fnmadds(PPC_ARGS) { fused<V, false, true, kS>(m, i); }
PPC_SEM void fnmsub(PPC_ARGS) { fused<V, true, true, kD>(m, i); }
PPC_SEM void fnmsubs(PPC_ARGS) { fused<V, true, true, kS>(m, i); }

PPC_SEM void fsqrt(PPC_ARGS) { commit<V>(m, i.fp.frt, fp::sqrt(m.cpu.f[i.fp.frb], kD, m.cpu.fpscr)); }
PPC_SEM void fsqrts(PPC_ARGS) { commit<V>(m, i.fp.frt, fp::sqrt(m.cpu.f[i.fp.frb], kS, m.cpu.fpscr)); }
PPC_SEM void fres(PPC_ARGS) { commit<V>(m, i.fp.frt, fp::reciprocal_estimate(m.cpu.f[i.fp.frb], m.cpu.fpscr)); }
PPC_SEM void frsqrte(PPC_ARGS) { commit<V>(m, i.fp.frt, fp::reciprocal_sqrt_estimate(m.cpu.f[i.fp.frb], m.cpu.fpscr)); }
PPC_SEM void frsp(PPC_ARGS) { commit<V>(m, i.fp.frt, fp::round_to_single(m.cpu.f[i.fp.frb], m.cpu.fpscr)); }

// fctiw/fctiwz leave FPRF undefined; like QEMU user mode, ppcsim keeps it,
// except that an invalid conversion sets the quiet-NaN class.
template <int V>
[[gnu::always_inline]] inline void convert_to_word(Machine& m, const Insn& i, bool toward_zero) {
  Cpu& c = m.cpu;
  const fp::Result r = fp::to_int32(c.f[i.fp.frb], toward_zero, c.fpscr);
  const bool written = r.written(c.fpscr);
  if (written) c.f[i.fp.frt] = r.bits;
  const bool invalid = (r.raised & fpscr::kVXCVI) && written;
  set_status(c, r.raised, fpscr::kFR | fpscr::kFI | (invalid ? fpscr::kFPRF : 0),
             r.fr_fi | (invalid ? fp::result_class(fp::kDefaultNaN) : 0));
  record_fp<V>(c);
}
PPC_SEM void fctiw(PPC_ARGS) { convert_to_word<V>(m, i, false); }
PPC_SEM void fctiwz(PPC_ARGS) { convert_to_word<V>(m, i, true); }

// fcmpu/fcmpo: CR field BF and FPSCR[FPCC] get the same four bits.
template <bool Ordered>
[[gnu::always_inline]] inline void compare(Machine& m, const Insn& i) {
  Cpu& c = m.cpu;
  const fp::Compare r = fp::compare(c.f[i.fp_compare.fra], c.f[i.fp_compare.frb], Ordered, c.fpscr);
  c.cr[i.fp_compare.bf] = r.field;
  set_status(c, r.raised, fpscr::kFPCC, std::uint32_t{r.field} << 12);
}
PPC_SEM void fcmpu(PPC_ARGS) { compare<false>(m, i); }
PPC_SEM void fcmpo(PPC_ARGS) { compare<true>(m, i); }

// fsel: FRC when FRA >= 0 (either zero included), else FRB; a NaN selects
// FRB. No status changes.
PPC_SEM void fsel(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint64_t a = c.f[i.fp.fra];
  const bool at_least_zero = !fp::is_nan(a) && (!(a & fp::kSign) || (a & ~fp::kSign) == 0);
  c.f[i.fp.frt] = at_least_zero ? c.f[i.fp.frc] : c.f[i.fp.frb];
  record_fp<V>(c);
}

}  // namespace ppcsim::sem
