#include "fp_ieee.hpp"

#include <bit>
#include <utility>

#include "fpscr.hpp"

namespace ppcsim::fp {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using namespace ppcsim::fpscr;

constexpr u64 kFracMask = (u64{1} << 52) - 1;
constexpr u64 kInf = 0x7ff0000000000000ull;
constexpr u64 kOne = 0x3ff0000000000000ull;
enum Rounding : unsigned { kNearest = 0, kTowardZero = 1, kUp = 2, kDown = 3 };

enum class Kind : std::uint8_t { Zero, Finite, Inf, NaN };

// A finite nonzero value is sig * 2^(exp - 52) with sig's top bit at bit 52
// (denormals are normalised here, so every operation sees one shape).
struct Unpacked {
  bool sign;
  Kind kind;
  int exp;
  u64 sig;
};

Unpacked unpack(u64 x) {
  Unpacked u{(x >> 63) != 0, Kind::Finite, 0, 0};
  const int e = static_cast<int>((x >> 52) & 0x7ff);
  const u64 f = x & kFracMask;
  if (e == 0x7ff) {
    u.kind = f ? Kind::NaN : Kind::Inf;
  } else if (e == 0) {
    if (!f) {
      u.kind = Kind::Zero;
    } else {
      const int s = std::countl_zero(f) - 11;
      u.sig = f << s;
      u.exp = -1022 - s;
    }
  } else {
    u.sig = f | (u64{1} << 52);
    u.exp = e - 1023;
  }
  return u;
}

u64 signed_bits(bool sign, u64 magnitude) { return (sign ? kSign : 0) | magnitude; }

// Normal numbers (no zero, denormal, infinity or NaN) unpack without tests;
// operations take that path first.
bool is_normal(u64 x) { return ((x >> 52) & 0x7ff) - 1 < 0x7fe; }
Unpacked unpack_normal(u64 x) {
  return {(x >> 63) != 0, Kind::Finite, static_cast<int>((x >> 52) & 0x7ff) - 1023, (x & kFracMask) | (u64{1} << 52)};
}

// Right shifts that keep "some bit was lost" in the lowest bit (n <= 0:
// none). The 64-bit one has no branch, as the shift in an addition is as
// often short as long: a shift by 63 already leaves just "x != 0".
u64 shift_right_jam(u64 x, int n) {
  const int k = n < 0 ? 0 : n < 63 ? n : 63;
  return (x >> k) | ((x & ((u64{1} << k) - 1)) != 0);
}
u128 shift_right_jam(u128 x, int n) {
  if (n <= 0) return x;
  if (n >= 128) return x != 0;
  return (x >> n) | ((x & ((u128{1} << n) - 1)) != 0);
}
int countl_zero(u128 x) {
  const u64 hi = static_cast<u64>(x >> 64);
  return hi ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<u64>(x));
}

// Whether rounding keep's last bit away from `rem` (the dropped bits, `half`
// their half-way value) increases the magnitude. To nearest without a branch:
// the dropped bits are above or below one half about equally often.
bool rounds_up(unsigned rn, bool sign, u64 keep, u64 rem, u64 half) {
  switch (rn) {
    case kNearest:
      return (rem > half) | ((rem == half) & (keep & 1));
    case kTowardZero:
      return false;
    case kUp:
      return !sign && rem;
    default:
      return sign && rem;
  }
}

// One operation: the FPSCR it runs under and the result being built. The
// target precision is a template argument, so the code of each precision
// has its constants folded in (the public functions pick one).
template <Prec P>
struct Op {
  std::uint32_t fpscr;
  Result r{};

  unsigned rounding() const { return fpscr & kRN; }
  static constexpr bool single() { return P == Prec::Single; }

  Result exact(u64 bits) {
    r.bits = bits;
    r.fr_fi = 0;
    return r;
  }

  // An invalid operation: the default quiet NaN (not written with VE set).
  Result invalid(std::uint32_t cause) {
    r.raised |= cause;
    r.fr_fi = 0;
    if (!(fpscr & kVE)) r.bits = kDefaultNaN;
    return r;
  }

  // The first NaN among the operands, quieted (and cut to single
  // precision for a single-precision result); VXSNAN when one signals.
  bool nan_operands(std::initializer_list<u64> ops) {
    const u64* first = nullptr;
    bool signalling = false;
    for (const u64& x : ops) {
      if (is_nan(x) && !first) first = &x;
      signalling |= is_snan(x);
    }
    if (!first) return false;
    r.fr_fi = 0;
    if (signalling) r.raised |= kVXSNAN;
    if (!signalling || !(fpscr & kVE)) {
      r.bits = *first | kQuietBit;
      if (single()) r.bits &= ~((u64{1} << 29) - 1);
    }
    return true;
  }

  // The sign of an exact zero sum of two values of these signs.
  bool zero_sum_sign(bool a, bool b) const { return a == b ? a : rounding() == kDown; }

  // Rounds sig / 2^63 * 2^exp (sig's top bit set, lost bits jammed into
  // bit 0) to the target precision and packs it into double format.
  [[gnu::always_inline]] Result round(bool sign, int exp, u64 sig) {
    const int p = single() ? 24 : 53;
    const int emin = single() ? -126 : -1022, emax = single() ? 127 : 1023;
    if (exp < emin || exp >= emax) [[unlikely]]
      return round_edge(sign, exp, sig);
    // A normal result that cannot overflow: adding the significand (its
    // leading bit included) to the exponent field also carries a rounding
    // up to the next power of two into the exponent.
    const int drop = 64 - p;
    const u64 rem = sig & ((u64{1} << drop) - 1);
    u64 keep = sig >> drop;
    const bool up = rounds_up(rounding(), sign, keep, rem, u64{1} << (drop - 1));
    keep += up;
    // Built here rather than in r, so the result travels in registers and
    // whole-struct copies never read back narrower stores.
    // Inexact or not by a mask too: sums are exact often enough to mispredict.
    const std::uint32_t inexact = -std::uint32_t{rem != 0};
    return Result{signed_bits(sign, (u64(exp + 1022) << 52) + (keep << (53 - p))), r.raised | (kXX & inexact),
                  ((kFR & -std::uint32_t{up}) | kFI) & inexact};
  }
  // Tiny results and those that may overflow.
  [[gnu::noinline]] Result round_edge(bool sign, int exp, u64 sig);
  Result round(bool sign, u128 v, int exp_of_bit0) {
    const int lz = countl_zero(v);
    v <<= lz;
    const u64 sig = static_cast<u64>(v >> 64) | (static_cast<u64>(v) != 0);
    return round(sign, 127 - lz + exp_of_bit0, sig);
  }
  Result round(const Unpacked& u) { return round(u.sign, u.exp, u.sig << 11); }
};

// keep * 2^q in double format; keep < 2^53 and q >= -1074.
u64 pack(bool sign, int q, u64 keep) {
  if (keep == 0) return signed_bits(sign, 0);
  const int top = 63 - std::countl_zero(keep);
  const int biased = q + top + 1023;
  if (biased >= 0x7ff) return signed_bits(sign, kInf);  // only for undefined (scaled single) cases
  if (biased >= 1) return signed_bits(sign, (u64(biased) << 52) | ((keep << (52 - top)) & kFracMask));
  return signed_bits(sign, keep << (q + 1074));
}

template <Prec P>
Result Op<P>::round_edge(bool sign, int exp, u64 sig) {
  const int p = single() ? 24 : 53;
  const int emin = single() ? -126 : -1022, emax = single() ? 127 : 1023;
  const int drop = 64 - p;
  const int adjust = single() ? 192 : 1536;  // exponent bias adjustment of enabled over/underflow
  const bool tiny = exp < emin;              // tininess before rounding
  const bool scaled = tiny && (fpscr & kUE);
  if (scaled) {
    exp += adjust;
    r.raised |= kUX;
  }
  if (exp < emin) {  // denormalise (with UE set only for undefined single cases)
    const int floor = scaled ? -1022 : emin;
    sig = shift_right_jam(sig, floor - exp);
    exp = floor;
  }
  const u64 rem = sig & ((u64{1} << drop) - 1);
  u64 keep = sig >> drop;
  const bool up = rounds_up(rounding(), sign, keep, rem, u64{1} << (drop - 1));
  keep += up;
  if (keep >> p) {
    keep >>= 1;
    ++exp;
  }
  const bool inexact = rem != 0;
  if (tiny && !scaled && inexact) r.raised |= kUX;
  if (exp > emax) {
    if (fpscr & kOE) {
      exp -= adjust;
      r.raised |= kOX;
    } else {
      r.raised |= kOX | kXX;
      r.fr_fi = kFI;
      const unsigned rn = rounding();
      const bool to_infinity = rn == kNearest || (rn == kUp && !sign) || (rn == kDown && sign);
      r.bits = to_infinity ? signed_bits(sign, kInf) : pack(sign, emax - (p - 1), (u64{1} << p) - 1);
      return r;
    }
  }
  r.fr_fi = inexact ? ((up ? kFR : 0) | kFI) : 0;
  if (inexact) r.raised |= kXX;
  r.bits = pack(sign, exp - (p - 1), keep);
  return r;
}

// big + small of two finite nonzero values, |big| >= |small|: sign and
// exponent are big's, `differ` says the signs differ. Branch-free but for
// an exact zero: which of two values is larger and whether their signs
// differ is a coin toss in real code, so the callers order them by masks.
template <Prec P>
[[gnu::always_inline]] inline Result sum_ordered(Op<P>& op, bool sign, int exp, u64 big, int small_exp, u64 small,
                                                 bool differ) {
  // Top bits at 62: ten guard bits below the significand, a carry bit above.
  const u64 differ_mask = -u64{differ};
  const u64 a = big << 10, b = shift_right_jam(small << 10, exp - small_exp);
  const u64 s = a + ((b ^ differ_mask) - differ_mask);  // a - b when the signs differ
  if (s == 0) return op.exact(signed_bits(op.rounding() == kDown, 0));
  const int lz = std::countl_zero(s);
  return op.round(sign, exp + 1 - lz, s << lz);
}

// x + y of two non-NaN operands.
template <Prec P>
Result sum(Op<P>& op, Unpacked x, Unpacked y) {
  if (x.kind == Kind::Inf || y.kind == Kind::Inf) {
    if (x.kind == Kind::Inf && y.kind == Kind::Inf && x.sign != y.sign) return op.invalid(kVXISI);
    return op.exact(signed_bits(x.kind == Kind::Inf ? x.sign : y.sign, kInf));
  }
  if (x.kind == Kind::Zero && y.kind == Kind::Zero) return op.exact(signed_bits(op.zero_sum_sign(x.sign, y.sign), 0));
  if (x.kind == Kind::Zero) return op.round(y);
  if (y.kind == Kind::Zero) return op.round(x);
  if (x.exp < y.exp || (x.exp == y.exp && x.sig < y.sig)) std::swap(x, y);
  return sum_ordered(op, x.sign, x.exp, x.sig, y.exp, y.sig, x.sign != y.sign);
}

// Any operand that is not a normal number: out of line, so the path of two
// normal numbers stays short.
template <Prec P>
[[gnu::noinline]] Result add_special(u64 a, u64 b, bool negate_b, std::uint32_t fpscr) {
  Op<P> op{fpscr};
  if (op.nan_operands({a, b})) return op.r;  // a NaN keeps its sign
  Unpacked y = unpack(b);
  y.sign ^= negate_b;
  return sum(op, unpack(a), y);
}

template <Prec P>
Result add_signed(u64 a, u64 b, bool negate_b, std::uint32_t fpscr) {
  if (!is_normal(a) || !is_normal(b)) [[unlikely]]
    return add_special<P>(a, b, negate_b, fpscr);
  b ^= u64{negate_b} << 63;
  // Normal numbers order by magnitude as their bit patterns without the
  // sign do: the larger one by a mask.
  const u64 m = -u64{(a & ~kSign) < (b & ~kSign)};
  const u64 big = (b & m) | (a & ~m), small = a ^ b ^ big;
  Op<P> op{fpscr};
  return sum_ordered(op, (big >> 63) != 0, static_cast<int>((big >> 52) & 0x7ff) - 1023,
                     (big & kFracMask) | (u64{1} << 52), static_cast<int>((small >> 52) & 0x7ff) - 1023,
                     (small & kFracMask) | (u64{1} << 52), ((a ^ b) >> 63) != 0);
}

// 128-bit square root, floor, with whether it was exact.
u128 isqrt(u128 n, bool& exact) {
  u128 res = 0, bit = u128{1} << 126;
  while (bit > n) bit >>= 2;
  while (bit) {
    if (n >= res + bit) {
      n -= res + bit;
      res = (res >> 1) + bit;
    } else {
      res >>= 1;
    }
    bit >>= 2;
  }
  exact = n == 0;
  return res;
}

template <Prec P>
[[gnu::noinline]] Result mul_special(u64 a, u64 c, std::uint32_t fpscr) {
  Op<P> op{fpscr};
  if (op.nan_operands({a, c})) return op.r;
  const Unpacked x = unpack(a), y = unpack(c);
  const bool sign = x.sign != y.sign;
  if (x.kind == Kind::Inf || y.kind == Kind::Inf) {
    if (x.kind == Kind::Zero || y.kind == Kind::Zero) return op.invalid(kVXIMZ);
    return op.exact(signed_bits(sign, kInf));
  }
  if (x.kind == Kind::Zero || y.kind == Kind::Zero) return op.exact(signed_bits(sign, 0));
  return op.round(sign, u128{x.sig} * y.sig, x.exp + y.exp - 104);
}

template <Prec P>
Result mul_in(u64 a, u64 c, std::uint32_t fpscr) {
  if (!is_normal(a) || !is_normal(c)) [[unlikely]]
    return mul_special<P>(a, c, fpscr);
  Op<P> op{fpscr};
  const Unpacked x = unpack_normal(a), y = unpack_normal(c);
  return op.round(x.sign != y.sign, u128{x.sig} * y.sig, x.exp + y.exp - 104);
}

template <Prec P>
Result div_in(u64 a, u64 b, std::uint32_t fpscr) {
  Op<P> op{fpscr};
  if (op.nan_operands({a, b})) return op.r;
  const Unpacked x = unpack(a), y = unpack(b);
  const bool sign = x.sign != y.sign;
  if (x.kind == Kind::Inf) return y.kind == Kind::Inf ? op.invalid(kVXIDI) : op.exact(signed_bits(sign, kInf));
  if (y.kind == Kind::Inf) return op.exact(signed_bits(sign, 0));
  if (y.kind == Kind::Zero) {
    if (x.kind == Kind::Zero) return op.invalid(kVXZDZ);
    op.r.raised |= kZX;
    return op.exact(signed_bits(sign, kInf));  // not written with ZE set
  }
  if (x.kind == Kind::Zero) return op.exact(signed_bits(sign, 0));
  // 75 more quotient bits than needed for the significand; the remainder
  // decides the sticky bit.
  const u128 num = u128{x.sig} << 75;
  const u128 q = num / y.sig;
  const bool rest = num - q * y.sig != 0;
  return op.round(sign, q | rest, x.exp - y.exp - 75);
}

template <Prec P>
Result sqrt_in(u64 b, std::uint32_t fpscr) {
  Op<P> op{fpscr};
  if (op.nan_operands({b})) return op.r;
  const Unpacked x = unpack(b);
  if (x.kind == Kind::Zero) return op.exact(b);
  if (x.sign) return op.invalid(kVXSQRT);
  if (x.kind == Kind::Inf) return op.exact(kInf);
  int e = x.exp - 52;  // the value is m * 2^e with e made even
  u64 m = x.sig;
  if (e & 1) {
    m <<= 1;
    --e;
  }
  bool exact = false;
  const u128 root = isqrt(u128{m} << 70, exact);
  return op.round(false, root | !exact, (e - 70) / 2);
}

template <Prec P>
Result fma_in(u64 a, u64 c, u64 b, bool negate_addend, bool negate_result, std::uint32_t fpscr) {
  Op<P> op{fpscr};
  const Unpacked x = unpack(a), y = unpack(c);
  Unpacked z = unpack(b);
  // Infinity times zero is invalid even when the addend is a NaN.
  const bool inf_times_zero =
      (x.kind == Kind::Inf && y.kind == Kind::Zero) || (x.kind == Kind::Zero && y.kind == Kind::Inf);
  if (inf_times_zero) op.r.raised |= kVXIMZ;
  if (op.nan_operands({a, b, c})) return op.r;
  if (inf_times_zero) return op.invalid(0);
  z.sign ^= negate_addend;
  const bool psign = x.sign != y.sign;
  op.r = [&] {
    if (x.kind == Kind::Inf || y.kind == Kind::Inf) {
      if (z.kind == Kind::Inf && z.sign != psign) return op.invalid(kVXISI);
      return op.exact(signed_bits(psign, kInf));
    }
    if (z.kind == Kind::Inf) return op.exact(signed_bits(z.sign, kInf));
    if (x.kind == Kind::Zero || y.kind == Kind::Zero) {
      if (z.kind == Kind::Zero) return op.exact(signed_bits(op.zero_sum_sign(psign, z.sign), 0));
      return op.round(z);
    }
    const u128 product = u128{x.sig} * y.sig;  // * 2^(x.exp + y.exp - 104), exactly
    if (z.kind == Kind::Zero) return op.round(psign, product, x.exp + y.exp - 104);
    // Both terms with their top bit at 125; the smaller one shifted down.
    const int top = 127 - countl_zero(product);
    u128 big = product << (125 - top), small = u128{z.sig} << 73;
    int ebig = x.exp + y.exp - 104 + top, esmall = z.exp;
    bool sbig = psign, ssmall = z.sign;
    if (esmall > ebig || (esmall == ebig && small > big)) {
      std::swap(big, small);
      std::swap(ebig, esmall);
      std::swap(sbig, ssmall);
    }
    small = shift_right_jam(small, ebig - esmall);
    u128 s;
    if (sbig == ssmall) {
      s = big + small;
    } else {
      s = big - small;
      if (s == 0) return op.exact(signed_bits(op.rounding() == kDown, 0));
    }
    return op.round(sbig, s, ebig - 125);
  }();
  if (negate_result && !is_nan(op.r.bits)) op.r.bits ^= kSign;
  return op.r;
}

}  // namespace

constexpr Prec kS = Prec::Single, kD = Prec::Double;

Result add(u64 a, u64 b, Prec p, std::uint32_t fpscr) {
  return p == kS ? add_signed<kS>(a, b, false, fpscr) : add_signed<kD>(a, b, false, fpscr);
}
Result sub(u64 a, u64 b, Prec p, std::uint32_t fpscr) {
  return p == kS ? add_signed<kS>(a, b, true, fpscr) : add_signed<kD>(a, b, true, fpscr);
}
Result mul(u64 a, u64 c, Prec p, std::uint32_t fpscr) {
  return p == kS ? mul_in<kS>(a, c, fpscr) : mul_in<kD>(a, c, fpscr);
}
Result div(u64 a, u64 b, Prec p, std::uint32_t fpscr) {
  return p == kS ? div_in<kS>(a, b, fpscr) : div_in<kD>(a, b, fpscr);
}
Result sqrt(u64 b, Prec p, std::uint32_t fpscr) { return p == kS ? sqrt_in<kS>(b, fpscr) : sqrt_in<kD>(b, fpscr); }
Result fma(u64 a, u64 c, u64 b, bool negate_addend, bool negate_result, Prec p, std::uint32_t fpscr) {
  return p == kS ? fma_in<kS>(a, c, b, negate_addend, negate_result, fpscr)
                 : fma_in<kD>(a, c, b, negate_addend, negate_result, fpscr);
}

Result round_to_single(u64 b, std::uint32_t fpscr) {
  Op<kS> op{fpscr};
  if (op.nan_operands({b})) return op.r;
  const Unpacked x = unpack(b);
  if (x.kind != Kind::Finite) return op.exact(b);
  return op.round(x);
}

Result to_int32(u64 b, bool toward_zero, std::uint32_t fpscr) {
  Op<kD> op{fpscr};
  const Unpacked x = unpack(b);
  // The word sign-extended: the books leave the high word undefined, and
  // this is what QEMU user mode leaves there.
  const u64 most_negative = 0xffffffff80000000ull, most_positive = 0x7fffffffu;
  auto invalid = [&](u64 saturated) {
    op.invalid(kVXCVI | (is_snan(b) ? kVXSNAN : 0));
    op.r.bits = saturated;  // not written with VE set
    return op.r;
  };
  if (x.kind == Kind::NaN) return invalid(0x80000000u);  // not sign-extended on QEMU
  if (x.kind == Kind::Inf) return invalid(x.sign ? most_negative : most_positive);
  if (x.kind == Kind::Zero) return op.exact(0);
  if (x.exp > 31) return invalid(x.sign ? most_negative : most_positive);
  // x.exp <= 31, so the integer part fits in 32 bits before rounding.
  const int shift = 52 - x.exp;
  u64 whole, rem, half;
  if (shift >= 64) {
    whole = 0;
    rem = 1;  // nonzero and below one half
    half = 2;
  } else {
    whole = x.sig >> shift;
    rem = x.sig & ((u64{1} << shift) - 1);
    half = u64{1} << (shift - 1);
  }
  const bool up = rounds_up(toward_zero ? unsigned{kTowardZero} : op.rounding(), x.sign, whole, rem, half);
  whole += up;
  if (whole > (x.sign ? u64{0x80000000u} : most_positive)) return invalid(x.sign ? most_negative : most_positive);
  op.r.bits = static_cast<u64>(x.sign ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole));
  op.r.fr_fi = rem ? ((up ? kFR : 0) | kFI) : 0;
  if (rem) op.r.raised |= kXX;
  return op.r;
}

// The estimates are computed as QEMU user mode computes them: 1/b in double
// rounded again to single, and 1/sqrt(b) as two double operations. Both are
// within the books' required precision.
Result reciprocal_estimate(u64 b, std::uint32_t fpscr) {
  Result d = div(kOne, b, Prec::Double, fpscr);
  if (!d.written(fpscr) || is_nan(d.bits)) {
    if (is_nan(b)) d.bits &= ~((u64{1} << 29) - 1);
    return d;
  }
  Result s = round_to_single(d.bits, fpscr);
  s.raised |= d.raised;
  if (d.fr_fi) s.fr_fi |= kFI;
  return s;
}

Result reciprocal_sqrt_estimate(u64 b, std::uint32_t fpscr) {
  const Unpacked x = unpack(b);
  if (x.kind == Kind::Zero) return div(kOne, b, Prec::Double, fpscr);  // ZX and an infinity of b's sign
  Result root = sqrt(b, Prec::Double, fpscr);
  if (!root.written(fpscr) || is_nan(root.bits)) return root;
  Result r = div(kOne, root.bits, Prec::Double, fpscr);
  r.raised |= root.raised;
  if (root.fr_fi) r.fr_fi |= kFI;
  return r;
}

Compare compare(u64 a, u64 b, bool ordered, std::uint32_t fpscr) {
  if (is_nan(a) || is_nan(b)) {
    const bool signalling = is_snan(a) || is_snan(b);
    std::uint32_t raised = signalling ? kVXSNAN : 0;
    if (ordered && (!signalling || !(fpscr & kVE))) raised |= kVXVC;
    return {1, raised};
  }
  // Ordered as integers: -0 and +0 meet at 0.
  auto key = [](u64 v) {
    const auto mag = static_cast<std::int64_t>(v & ~kSign);
    return (v & kSign) ? -mag : mag;
  };
  const std::int64_t ka = key(a), kb = key(b);
  return {static_cast<std::uint8_t>(ka < kb ? 8 : ka > kb ? 4 : 2), 0};
}

}  // namespace ppcsim::fp
