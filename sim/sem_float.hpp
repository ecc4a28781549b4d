// Floating-point loads, stores and moves. FPRs hold raw double bits; the
// single-precision conversions follow the architecture's bit rules (no
// rounding, signalling NaNs kept), not the host's float conversion. The
// arithmetic and the FPSCR moves are in the two files included here.
#pragma once

#include "sem_float_arith.hpp"
#include "sem_float_status.hpp"
#include "sem_loadstore.hpp"

namespace ppcsim::sem {

// Single-format word to the double format of an FPR (lfs).
constexpr std::uint64_t single_to_double(std::uint32_t w) {
  const std::uint64_t sign = std::uint64_t{w >> 31} << 63;
  const std::uint32_t exp = (w >> 23) & 0xff;
  const std::uint32_t frac = w & 0x7fffff;
  if (exp == 0 && frac != 0) {  // denormal: normalise
    int e = -126;
    std::uint64_t f = frac;
    while (!(f & 0x800000)) {
      f <<= 1;
      --e;
    }
    return sign | (std::uint64_t(e + 1023) << 52) | ((f & 0x7fffff) << 29);
  }
  // Normal, zero, infinity and NaN: bit 1 copied, repeated into bits 2..4
  // (inverted for normal numbers), then the rest.
  const std::uint64_t b1 = (w >> 30) & 1;
  const bool normal = exp != 0 && exp != 255;
  const std::uint64_t fill = normal ? (b1 ^ 1) : b1;
  return sign | (b1 << 62) | (fill << 61) | (fill << 60) | (fill << 59) | (std::uint64_t{w & 0x3fffffff} << 29);
}

// An FPR's double bits to the single format (stfs): denormalised when the
// exponent is just below the single range, else bits selected. Below the
// single denormals (nonzero, exponent under 874) the books leave the word
// undefined; it is a zero of the value's sign, as on QEMU user mode.
constexpr std::uint32_t double_to_single(std::uint64_t d) {
  const std::uint32_t exp = static_cast<std::uint32_t>((d >> 52) & 0x7ff);
  if (exp < 874 && (d << 1) != 0) return static_cast<std::uint32_t>(d >> 32) & 0x80000000u;
  if (exp >= 874 && exp <= 896) {
    const std::uint32_t sign = static_cast<std::uint32_t>(d >> 63);
    int e = static_cast<int>(exp) - 1023;
    std::uint64_t frac = (std::uint64_t{1} << 52) | (d & ((std::uint64_t{1} << 52) - 1));
    while (e < -126) {
      frac >>= 1;
      ++e;
    }
    return (sign << 31) | static_cast<std::uint32_t>((frac >> 29) & 0x7fffff);
  }
  return static_cast<std::uint32_t>(((d >> 32) & 0xc0000000u) | ((d >> 29) & 0x3fffffff));
}

template <int V, bool Single, bool Update>
[[gnu::always_inline]] inline bool load_fp(Machine& m, const Insn& i) {
  const std::uint32_t addr = ea<V>(m, i);
  if constexpr (Single) {
    std::uint32_t w;
    const Access acc = m.mem.load(addr, w);
    if (acc != Access::Ok) return m.access_fault(acc, addr);
    m.cpu.f[i.mem.rt] = single_to_double(w);
  } else {
    std::uint64_t w;
    const Access acc = m.mem.load(addr, w);
    if (acc != Access::Ok) return m.access_fault(acc, addr);
    m.cpu.f[i.mem.rt] = w;
  }
  if constexpr (Update) m.cpu.r[i.mem.ra] = addr;
  return true;
}

template <int V, bool Single, bool Update>
[[gnu::always_inline]] inline bool store_fp(Machine& m, const Insn& i) {
  const std::uint32_t addr = ea<V>(m, i);
  const Access acc =
      Single ? m.mem.store(addr, double_to_single(m.cpu.f[i.mem.rt])) : m.mem.store(addr, m.cpu.f[i.mem.rt]);
  if (acc != Access::Ok) return m.access_fault(acc, addr);
  if constexpr (Update) m.cpu.r[i.mem.ra] = addr;
  return true;
}

PPC_SEM bool lfs(PPC_ARGS) { return load_fp<V, true, false>(m, i); }
PPC_SEM bool lfsu(PPC_ARGS) { return load_fp<V, true, true>(m, i); }
PPC_SEM bool lfd(PPC_ARGS) { return load_fp<V, false, false>(m, i); }
PPC_SEM bool lfdu(PPC_ARGS) { return load_fp<V, false, true>(m, i); }
PPC_SEM bool stfs(PPC_ARGS) { return store_fp<V, true, false>(m, i); }
PPC_SEM bool stfsu(PPC_ARGS) { return store_fp<V, true, true>(m, i); }
PPC_SEM bool stfd(PPC_ARGS) { return store_fp<V, false, false>(m, i); }
PPC_SEM bool stfdu(PPC_ARGS) { return store_fp<V, false, true>(m, i); }

PPC_SEM bool stfiwx(PPC_ARGS) {
  const std::uint32_t addr = ea<V>(m, i);
  const Access acc = m.mem.store(addr, static_cast<std::uint32_t>(m.cpu.f[i.mem.rt]));
  return acc == Access::Ok || m.access_fault(acc, addr);
}

// Sign moves: bits only, no status; record forms copy FPSCR[0:3] to CR1.
inline constexpr std::uint64_t kSignBit = fp::kSign;
#define PPC_FMOVE(name, expr)                  \
  PPC_SEM void name(PPC_ARGS) {                \
    const std::uint64_t x = m.cpu.f[i.fp.frb]; \
    m.cpu.f[i.fp.frt] = (expr);                \
    record_fp<V>(m.cpu);                       \
  }
PPC_FMOVE(fmr, x)
PPC_FMOVE(fneg, x ^ kSignBit)
PPC_FMOVE(fabs_, x & ~kSignBit)
PPC_FMOVE(fnabs, x | kSignBit)
#undef PPC_FMOVE

}  // namespace ppcsim::sem
