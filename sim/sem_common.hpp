// Shared helpers of the instruction semantics. Every handler is
//   template <int V> R name(Machine&, const Insn&, std::uint32_t pc)
// where V holds the variant bits (Rc, OE, LK, AA, indexed) and R says what
// happens next: void = the next instruction, bool = the next instruction or
// a stop recorded in the machine (false), std::uint32_t = the next pc.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "isa.hpp"
#include "machine.hpp"

#define PPC_SEM    \
  template <int V> \
  [[gnu::always_inline]] inline
#define PPC_ARGS [[maybe_unused]] Machine &m, [[maybe_unused]] const Insn &i, [[maybe_unused]] std::uint32_t pc

namespace ppcsim::sem {

// Memory forms: variant 1 takes the offset from RB instead of the immediate.
inline constexpr int kIndexed = 1;

// The bits of a CR field, and the field a compare writes: exactly one of
// LT, GT, EQ, plus a copy of XER[SO]. The translator builds the same field
// from these constants.
inline constexpr std::uint8_t kCrLt = 8, kCrGt = 4, kCrEq = 2, kCrSo = 1;
template <class T>
[[gnu::always_inline]] inline std::uint8_t compare_field(T a, T b, std::uint8_t so) {
  return static_cast<std::uint8_t>((a < b) * kCrLt | (a > b) * kCrGt | (a == b) * kCrEq | so);
}
[[gnu::always_inline]] inline std::uint8_t cmp_field(std::int32_t a, std::int32_t b, std::uint8_t so) {
  return compare_field(a, b, so);
}
[[gnu::always_inline]] inline std::uint8_t cmpl_field(std::uint32_t a, std::uint32_t b, std::uint8_t so) {
  return compare_field(a, b, so);
}

// CR0 of record forms: the result compared with zero, plus XER[SO].
[[gnu::always_inline]] inline void set_cr0(Cpu& c, std::uint32_t r) {
  c.cr[0] = cmp_field(static_cast<std::int32_t>(r), 0, c.so);
}

template <int V>
[[gnu::always_inline]] inline void record(Cpu& c, std::uint32_t r) {
  if constexpr ((V & kRc) != 0) set_cr0(c, r);
}

template <int V>
[[gnu::always_inline]] inline void overflow(Cpu& c, bool ov) {
  if constexpr ((V & kOe) != 0) {
    c.ov = ov;
    c.so |= static_cast<std::uint8_t>(ov);
  }
}

}  // namespace ppcsim::sem
