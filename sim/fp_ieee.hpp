// IEEE-754 binary arithmetic on integers, as the PowerPC floating-point
// unit defines it: operands and results are FPR images (double format, also
// for single-precision results), every rounding mode of FPSCR[RN], one
// rounding for single and fused results, tininess detected before rounding,
// NaNs propagated in operand order. No host floating point is used, so the
// host's rounding mode and exception flags neither reach nor see the guest.
//
// Each operation reads the rounding mode and the enable bits from the FPSCR
// value it is given and returns the result with the status it raises; the
// caller (sem_float_arith.hpp) merges that status into the FPSCR.
#pragma once

#include <cstdint>

#include "fpscr.hpp"

namespace ppcsim::fp {

inline constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 51;
inline constexpr std::uint64_t kDefaultNaN = 0x7ff8000000000000ull;

constexpr bool is_nan(std::uint64_t x) { return (x & ~kSign) > 0x7ff0000000000000ull; }
constexpr bool is_snan(std::uint64_t x) { return is_nan(x) && !(x & kQuietBit); }

// Sixteen bytes, so it comes back in two registers.
struct Result {
  std::uint64_t bits = 0;
  std::uint32_t raised = 0;  // sticky exception bits to set: OX UX ZX XX and VX causes
  std::uint32_t fr_fi = 0;   // the new FR and FI bits

  // An enabled invalid-operation or zero-divide exception leaves FRT and
  // FPRF as they were; `fpscr` is the register the operation ran under.
  bool written(std::uint32_t fpscr) const {
    using namespace ppcsim::fpscr;
    return !(((raised & kVXCauses) && (fpscr & kVE)) || ((raised & kZX) && (fpscr & kZE)));
  }
};

enum class Prec : std::uint8_t { Double, Single };

Result add(std::uint64_t a, std::uint64_t b, Prec p, std::uint32_t fpscr);
Result sub(std::uint64_t a, std::uint64_t b, Prec p, std::uint32_t fpscr);
Result mul(std::uint64_t a, std::uint64_t c, Prec p, std::uint32_t fpscr);
Result div(std::uint64_t a, std::uint64_t b, Prec p, std::uint32_t fpscr);
Result sqrt(std::uint64_t b, Prec p, std::uint32_t fpscr);

// a * c + b with one rounding; negate_addend gives a * c - b, negate_result
// the fnm forms (the rounded result negated unless it is a NaN).
Result fma(std::uint64_t a, std::uint64_t c, std::uint64_t b, bool negate_addend, bool negate_result, Prec p,
           std::uint32_t fpscr);

// frsp: rounded to single precision in the current mode.
Result round_to_single(std::uint64_t b, std::uint32_t fpscr);

// fctiw/fctiwz: a signed word, saturated with VXCVI, in the low half.
Result to_int32(std::uint64_t b, bool toward_zero, std::uint32_t fpscr);

// fres: 1/b as a single-precision value; frsqrte: 1/sqrt(b) in double.
Result reciprocal_estimate(std::uint64_t b, std::uint32_t fpscr);
Result reciprocal_sqrt_estimate(std::uint64_t b, std::uint32_t fpscr);

// fcmpu/fcmpo: the condition field (FL FG FE FU = 8 4 2 1) and the
// invalid-operation causes raised (VXSNAN, and VXVC for the ordered compare).
struct Compare {
  std::uint8_t field;
  std::uint32_t raised;
};
Compare compare(std::uint64_t a, std::uint64_t b, bool ordered, std::uint32_t fpscr);

// The FPRF class and condition code of a value in an FPR: C FL FG FE FU
// for quiet NaN, infinity, normal, denormal, zero by sign.
constexpr std::uint32_t result_class(std::uint64_t x) {
  const bool negative = (x >> 63) != 0;
  const std::uint64_t e = (x >> 52) & 0x7ff, f = x & ((std::uint64_t{1} << 52) - 1);
  // FL or FG by a shift, not a branch: the sign of results is data.
  const std::uint32_t less_or_greater = 0x04u << negative;
  if (e - 1 < 0x7fe) [[likely]]
    return less_or_greater << 12;  // normal
  std::uint32_t c;
  if (e == 0x7ff)
    c = f ? 0x11 : 0x01 | less_or_greater;
  else if (f != 0)
    c = 0x10 | less_or_greater;
  else
    c = negative ? 0x12 : 0x02;
  return c << 12;
}

}  // namespace ppcsim::fp
