// Rotates and shifts.
#pragma once

#include "sem_common.hpp"

namespace ppcsim::sem {

PPC_SEM void rlwinm(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t r = std::rotl(c.r[i.rotate.rs], i.rotate.sh) & static_cast<std::uint32_t>(i.rotate.mask);
  c.r[i.rotate.ra] = r;
  record<V>(c, r);
}

PPC_SEM void rlwnm(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t r = std::rotl(c.r[i.rotate_reg.rs], static_cast<int>(c.r[i.rotate_reg.rb] & 31)) &
                          static_cast<std::uint32_t>(i.rotate_reg.mask);
  c.r[i.rotate_reg.ra] = r;
  record<V>(c, r);
}

PPC_SEM void rlwimi(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t mask = static_cast<std::uint32_t>(i.rotate.mask);
  const std::uint32_t r = (std::rotl(c.r[i.rotate.rs], i.rotate.sh) & mask) | (c.r[i.rotate.ra] & ~mask);
  c.r[i.rotate.ra] = r;
  record<V>(c, r);
}

// Shift amounts are the low six bits of RB; 32..63 (the kShiftsAllOut bit
// set) shift everything out. The translator tests the same bit.
inline constexpr std::uint32_t kShiftAmount = 63, kShiftsAllOut = 32;
// The bits a right shift by n (0..31) drops; CA of algebraic shifts is set
// when the source is negative and one of them is 1.
constexpr std::uint32_t dropped_bits(unsigned n) { return n ? (1u << n) - 1 : 0; }

PPC_SEM void slw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t n = c.r[i.logic.rb] & kShiftAmount;
  const std::uint32_t r = n & kShiftsAllOut ? 0 : c.r[i.logic.rs] << n;
  c.r[i.logic.ra] = r;
  record<V>(c, r);
}

PPC_SEM void srw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t n = c.r[i.logic.rb] & kShiftAmount;
  const std::uint32_t r = n & kShiftsAllOut ? 0 : c.r[i.logic.rs] >> n;
  c.r[i.logic.ra] = r;
  record<V>(c, r);
}

[[gnu::always_inline]] inline std::uint32_t shift_algebraic(Cpu& c, std::uint32_t s, std::uint32_t n) {
  const std::int32_t v = static_cast<std::int32_t>(s);
  if (n >= 32) {
    c.ca = static_cast<std::uint8_t>(s >> 31);
    return static_cast<std::uint32_t>(v >> 31);
  }
  const std::uint32_t lost = s & dropped_bits(n);
  c.ca = static_cast<std::uint8_t>(v < 0 && lost != 0);
  return static_cast<std::uint32_t>(v >> n);
}

PPC_SEM void sraw(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t r = shift_algebraic(c, c.r[i.logic.rs], c.r[i.logic.rb] & kShiftAmount);
  c.r[i.logic.ra] = r;
  record<V>(c, r);
}

PPC_SEM void srawi(PPC_ARGS) {
  Cpu& c = m.cpu;
  const std::uint32_t r = shift_algebraic(c, c.r[i.rotate.rs], i.rotate.sh);
  c.r[i.rotate.ra] = r;
  record<V>(c, r);
}

}  // namespace ppcsim::sem
