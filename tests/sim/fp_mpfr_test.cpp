// The floating-point core against MPFR, a correctly rounded reference: every
// operation over a table of special operands (zeros, denormals, extremes,
// infinities, quiet and signalling NaNs with payloads, values that round
// across a binade or overflow when made single) in all four rounding modes,
// double and single precision, checking the result bits and the status
// bits the operation raises (OX, UX, XX, ZX, VX, VXSNAN, FR, FI).
//
// MPFR emulates each format by its precision and exponent range with
// subnormalisation. Tininess is the architecture's (before rounding): the
// exact result is below the smallest normal number, which the result
// rounded toward zero at any precision tells exactly.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fp_ieee.hpp"
#include "fpscr.hpp"

namespace {

using u64 = std::uint64_t;
namespace fp = ppcsim::fp;
namespace fs = ppcsim::fpscr;

struct Format {
  fp::Prec prec;
  int bits;
  mpfr_exp_t emin, emax;  // MPFR's convention: x = m * 2^e with 1/2 <= m < 1
  int smallest_normal;    // log2 of the smallest normal number
};
constexpr Format kDouble{fp::Prec::Double, 53, -1073, 1024, -1022};
constexpr Format kSingle{fp::Prec::Single, 24, -148, 128, -126};

const mpfr_rnd_t kModes[] = {MPFR_RNDN, MPFR_RNDZ, MPFR_RNDU, MPFR_RNDD};  // FPSCR[RN] 0..3

// RAII for mpfr_t.
struct Big {
  mpfr_t v;
  explicit Big(mpfr_prec_t p = 64) { mpfr_init2(v, p); }
  ~Big() { mpfr_clear(v); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
};

double as_double(u64 bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
u64 as_bits(double d) {
  u64 b;
  std::memcpy(&b, &d, 8);
  return b;
}
// Exact conversions: every value here fits a double.
void set(Big& x, u64 bits) { mpfr_set_d(x.v, as_double(bits), MPFR_RNDN); }
u64 get(const Big& x) { return as_bits(mpfr_get_d(x.v, MPFR_RNDN)); }

bool is_nan(u64 x) { return fp::is_nan(x); }

// What the architecture gives for an operation, from MPFR.
struct Expected {
  u64 bits = 0;
  bool ox = false, ux = false, xx = false, zx = false, vx = false, vxsnan = false, fr = false, fi = false;
  bool nan_unchecked_payload = false;
};

// Operation on MPFR values: (result, rounding) -> ternary.
using MpfrOp = std::function<int(mpfr_t, mpfr_rnd_t)>;

// Rounds the operation's exact result to `f` in `mode`, as the FPU must.
// The result is first made exact at 256 bits by rounding to odd (which
// keeps every later rounding to fewer bits correct), then rounded to the
// format as a positive number with the mirrored mode, since MPFR's
// underflow rounding of a negative tie at half the smallest denormal
// gives zero.
Expected round_like_fpu(const MpfrOp& op, const Format& f, mpfr_rnd_t mode) {
  constexpr mpfr_prec_t kWide = 256;
  Expected e;
  mpfr_clear_flags();
  Big wide(kWide);
  const int t = op(wide.v, MPFR_RNDZ);
  e.zx = mpfr_divby0_p();
  e.vx = mpfr_nanflag_p();
  if (mpfr_nan_p(wide.v)) {
    e.bits = fp::kDefaultNaN;
    return e;
  }
  if (mpfr_inf_p(wide.v)) {
    e.bits = get(wide);
    return e;
  }
  if (mpfr_zero_p(wide.v)) {  // exact; its sign depends on the mode
    op(wide.v, mode);
    e.bits = get(wide);
    return e;
  }
  const bool negative = mpfr_signbit(wide.v) != 0;
  mpfr_abs(wide.v, wide.v, MPFR_RNDN);
  // Tininess before rounding: below the smallest normal number, which the
  // value rounded toward zero tells exactly.
  const bool tiny = mpfr_cmp_ui_2exp(wide.v, 1, f.smallest_normal) < 0;
  if (t != 0 && mpfr_min_prec(wide.v) < kWide) mpfr_nextabove(wide.v);  // round to odd
  mpfr_rnd_t m = mode;
  if (negative && mode == MPFR_RNDU) m = MPFR_RNDD;
  if (negative && mode == MPFR_RNDD) m = MPFR_RNDU;

  const mpfr_exp_t old_min = mpfr_get_emin(), old_max = mpfr_get_emax();
  mpfr_set_emin(f.emin);
  mpfr_set_emax(f.emax);
  mpfr_clear_flags();
  Big r(f.bits);
  int t2 = mpfr_set(r.v, wide.v, m);
  t2 = mpfr_check_range(r.v, t2, m);
  t2 = mpfr_subnormalize(r.v, t2, m);
  e.ox = mpfr_overflow_p();
  mpfr_set_emin(old_min);
  mpfr_set_emax(old_max);

  if (negative) mpfr_neg(r.v, r.v, MPFR_RNDN);
  e.bits = get(r);
  e.xx = e.fi = t2 != 0;
  e.ux = tiny && t2 != 0;
  // FR: the magnitude went up. After an overflow FR is left clear (as
  // on QEMU; the value is not a rounding of the exact one).
  e.fr = t2 > 0 && !e.ox;
  return e;
}

// NaN operands by the architecture's rule: the first NaN in operand order,
// made quiet (and cut to single precision for single results).
bool nan_operands(const std::vector<u64>& ops, const Format& f, Expected& e) {
  for (u64 x : ops) e.vxsnan |= fp::is_snan(x);
  for (u64 x : ops)
    if (is_nan(x)) {
      e.bits = x | fp::kQuietBit;
      if (f.prec == fp::Prec::Single) e.bits &= ~((u64{1} << 29) - 1);
      e.vx = e.vxsnan;
      return true;
    }
  return false;
}

std::string hex(u64 v) {
  std::ostringstream o;
  o << std::hex << v;
  return o.str();
}

void check(const fp::Result& got, const Expected& want, const std::string& what) {
  if (want.nan_unchecked_payload)
    EXPECT_TRUE(is_nan(got.bits)) << what;
  else
    EXPECT_EQ(hex(got.bits), hex(want.bits)) << what;
  auto bit = [&](std::uint32_t mask) { return (got.raised & mask) != 0; };
  EXPECT_EQ(bit(fs::kOX), want.ox) << what << ": OX";
  EXPECT_EQ(bit(fs::kUX), want.ux) << what << ": UX";
  EXPECT_EQ(bit(fs::kXX), want.xx) << what << ": XX";
  EXPECT_EQ(bit(fs::kZX), want.zx) << what << ": ZX";
  EXPECT_EQ(bit(fs::kVXCauses), want.vx) << what << ": VX";
  EXPECT_EQ(bit(fs::kVXSNAN), want.vxsnan) << what << ": VXSNAN";
  EXPECT_EQ((got.fr_fi & fs::kFR) != 0, want.fr) << what << ": FR";
  EXPECT_EQ((got.fr_fi & fs::kFI) != 0, want.fi) << what << ": FI";
  EXPECT_TRUE(got.written(0)) << what;
}

// Special operands, each also negated.
std::vector<u64> specials() {
  const u64 positive[] = {
      0,                      // zero
      1,                      // smallest denormal
      3,                      //
      0x000fffffffffffffull,  // largest denormal
      0x0010000000000000ull,  // smallest normal
      0x0010000000000001ull,  //
      0x7fefffffffffffffull,  // largest normal
      0x7fe0000000000000ull,  //
      0x7ff0000000000000ull,  // infinity
      0x7ff8000000000000ull,  // default quiet NaN
      0x7ff80000deadbeefull,  // quiet NaN with payload
      0x7ff00000deadbeefull,  // signalling NaN with payload
      0x7ff4000000000001ull,  // signalling NaN, payload below single precision
      0x3ff0000000000000ull,  // 1
      0x3ff0000000000001ull,  // 1 + ulp
      0x3fefffffffffffffull,  // 1 - ulp/2: rounds up across the binade
      0x3fe0000000000000ull,  // 1/2
      0x3ff8000000000000ull,  // 1.5
      0x4008000000000000ull,  // 3
      0x400921fb54442d18ull,  // pi
      0x3fd5555555555555ull,  // 1/3
      0x4330000000000001ull,  // 2^52 + 1
      0x3ff0000010000000ull,  // 1 + 2^-24: half-way in single
      0x3ff0000030000000ull,  // 1 + 3 * 2^-25
      0x47efffffe0000000ull,  // largest single
      0x47effffff0000000ull,  // half-way between it and 2^128
      0x47efffffefffffffull,  // just below that
      0x47f0000000000000ull,  // 2^128
      0x3810000000000000ull,  // smallest normal single
      0x380fffffe0000000ull,  // largest denormal single
      0x380ffffff0000000ull,  // rounds up to the smallest normal single
      0x36a0000000000000ull,  // smallest denormal single
      0x3690000000000000ull,  // half of it
      0x3690000000000001ull,  // just above half of it
      0x41dfffffffc00000ull,  // 2^31 - 1
      0x41dfffffffe00000ull,  // 2^31 - 1/2
      0x41e0000000000000ull,  // 2^31
      0xc1e0000000100000ull,  // -(2^31 + 1/2), negated below
      0x5fe0000000000000ull,  // 2^511: squares overflow
      0x2000000000000000ull,  // 2^-511: squares underflow
  };
  std::vector<u64> v;
  for (u64 x : positive) {
    v.push_back(x);
    v.push_back(x ^ fp::kSign);
  }
  return v;
}

const std::vector<u64>& values() {
  static const std::vector<u64> v = specials();
  return v;
}

// A smaller set for the three-operand forms.
const std::vector<u64>& few_values() {
  static const std::vector<u64> v = [] {
    std::vector<u64> out;
    for (u64 x : std::initializer_list<u64>{0, 1, 0x000fffffffffffffull, 0x0010000000000000ull, 0x7fefffffffffffffull,
                                            0x7ff0000000000000ull, 0x7ff80000deadbeefull, 0x7ff00000deadbeefull,
                                            0x3ff0000000000000ull, 0x3ff0000000000001ull, 0x3fefffffffffffffull,
                                            0x400921fb54442d18ull, 0x47efffffe0000000ull, 0x3810000000000000ull,
                                            0x36a0000000000000ull, 0x2000000000000000ull}) {
      out.push_back(x);
      out.push_back(x ^ fp::kSign);
    }
    return out;
  }();
  return v;
}

const Format kFormats[] = {kDouble, kSingle};

std::string name(const char* op, const Format& f, int rn, std::initializer_list<u64> ops) {
  std::ostringstream o;
  o << op << (f.prec == fp::Prec::Single ? "s" : "") << " rn=" << rn << std::hex;
  for (u64 x : ops) o << " " << x;
  return o.str();
}

// --- two operands: add, sub, mul, div -------------------------------------

struct Binary {
  const char* name;
  fp::Result (*core)(u64, u64, fp::Prec, std::uint32_t);
  int (*mpfr)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);
};

class BinaryAgainstMpfr : public ::testing::TestWithParam<Binary> {};

TEST_P(BinaryAgainstMpfr, EverySpecialPairInEveryMode) {
  const Binary& op = GetParam();
  Big a(53), b(53);
  for (const Format& f : kFormats)
    for (unsigned rn = 0; rn < 4; ++rn)
      for (u64 x : values())
        for (u64 y : values()) {
          Expected e;
          if (!nan_operands({x, y}, f, e)) {
            set(a, x);
            set(b, y);
            e = round_like_fpu([&](mpfr_t r, mpfr_rnd_t m) { return op.mpfr(r, a.v, b.v, m); }, f, kModes[rn]);
          }
          check(op.core(x, y, f.prec, rn), e, name(op.name, f, static_cast<int>(rn), {x, y}));
          if (::testing::Test::HasFailure()) return;  // one clear report, not thousands
        }
}

INSTANTIATE_TEST_SUITE_P(Fp, BinaryAgainstMpfr,
                         ::testing::Values(Binary{"fadd", fp::add, mpfr_add}, Binary{"fsub", fp::sub, mpfr_sub},
                                           Binary{"fmul", fp::mul, mpfr_mul}, Binary{"fdiv", fp::div, mpfr_div}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- fused multiply-add ------------------------------------------------------

struct Fused {
  const char* name;
  bool negate_addend, negate_result;
};

Expected fused_reference(const Fused& op, u64 a, u64 c, u64 b, const Format& f, unsigned rn) {
  Expected e;
  Big x(53), y(53), z(53);
  set(x, a);
  set(y, c);
  set(z, b);
  // Infinity times zero is invalid whatever the addend (QEMU agrees).
  const bool inf_times_zero = (mpfr_inf_p(x.v) && mpfr_zero_p(y.v)) || (mpfr_zero_p(x.v) && mpfr_inf_p(y.v));
  if (nan_operands({a, b, c}, f, e)) {
    e.vx |= inf_times_zero;
    return e;
  }
  if (op.negate_addend) mpfr_neg(z.v, z.v, MPFR_RNDN);
  e = round_like_fpu([&](mpfr_t r, mpfr_rnd_t m) { return mpfr_fma(r, x.v, y.v, z.v, m); }, f, kModes[rn]);
  // The fnm forms negate the rounded result (not a NaN).
  if (op.negate_result && !is_nan(e.bits)) e.bits ^= fp::kSign;
  return e;
}

class FusedAgainstMpfr : public ::testing::TestWithParam<Fused> {};

TEST_P(FusedAgainstMpfr, EverySpecialTripleInEveryMode) {
  const Fused& op = GetParam();
  for (const Format& f : kFormats)
    for (unsigned rn = 0; rn < 4; ++rn)
      for (u64 a : few_values())
        for (u64 c : few_values())
          for (u64 b : few_values()) {
            check(fp::fma(a, c, b, op.negate_addend, op.negate_result, f.prec, rn), fused_reference(op, a, c, b, f, rn),
                  name(op.name, f, static_cast<int>(rn), {a, c, b}));
            if (::testing::Test::HasFailure()) return;
          }
}

// Random operands near each other's scale, where cancellation and the
// single rounding of the exact sum matter most.
TEST_P(FusedAgainstMpfr, RandomOperandsRoundOnce) {
  const Fused& op = GetParam();
  std::mt19937_64 rng(9);
  auto value = [&](int centre) {
    const u64 exp = static_cast<u64>(centre + static_cast<int>(rng() % 120) - 60) & 0x7ff;
    return (rng() & (fp::kSign | ((u64{1} << 52) - 1))) | (exp << 52);
  };
  for (int k = 0; k < 20000; ++k) {
    const int centre = (k % 3 == 0) ? 1023 : (k % 3 == 1) ? 60 : 1990;
    const u64 a = value(centre), c = value(1023), b = value(centre + (k % 2 ? 0 : -40));
    const Format& f = kFormats[k % 2];
    const unsigned rn = static_cast<unsigned>(k / 2) % 4;
    check(fp::fma(a, c, b, op.negate_addend, op.negate_result, f.prec, rn), fused_reference(op, a, c, b, f, rn),
          name(op.name, f, static_cast<int>(rn), {a, c, b}));
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Fp, FusedAgainstMpfr,
                         ::testing::Values(Fused{"fmadd", false, false}, Fused{"fmsub", true, false},
                                           Fused{"fnmadd", false, true}, Fused{"fnmsub", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one operand: sqrt, frsp, the estimates, the conversions to word ---------

TEST(FpAgainstMpfr, SquareRoot) {
  Big a(53);
  for (const Format& f : kFormats)
    for (unsigned rn = 0; rn < 4; ++rn)
      for (u64 x : values()) {
        Expected e;
        if (!nan_operands({x}, f, e)) {
          set(a, x);
          e = round_like_fpu([&](mpfr_t r, mpfr_rnd_t m) { return mpfr_sqrt(r, a.v, m); }, f, kModes[rn]);
        }
        check(fp::sqrt(x, f.prec, rn), e, name("fsqrt", f, static_cast<int>(rn), {x}));
      }
}

TEST(FpAgainstMpfr, RoundToSingle) {
  Big a(53);
  for (unsigned rn = 0; rn < 4; ++rn)
    for (u64 x : values()) {
      Expected e;
      if (!nan_operands({x}, kSingle, e)) {
        set(a, x);
        e = round_like_fpu([&](mpfr_t r, mpfr_rnd_t m) { return mpfr_set(r, a.v, m); }, kSingle, kModes[rn]);
      }
      check(fp::round_to_single(x, rn), e, name("frsp", kDouble, static_cast<int>(rn), {x}));
    }
}

// fres is 1/b rounded to double and then to single, frsqrte 1/sqrt(b) as
// two double operations (QEMU user mode's definition of these estimates).
TEST(FpAgainstMpfr, EstimatesAreTheRoundedOperations) {
  Big a(53), one(53), d(53);
  mpfr_set_ui(one.v, 1, MPFR_RNDN);
  for (unsigned rn = 0; rn < 4; ++rn)
    for (u64 x : values()) {
      const std::string what = name("fres", kDouble, static_cast<int>(rn), {x});
      Expected e;
      if (!nan_operands({x}, kSingle, e)) {
        set(a, x);
        const Expected twice =
            round_like_fpu([&](mpfr_t r, mpfr_rnd_t m) { return mpfr_div(r, one.v, a.v, m); }, kDouble, kModes[rn]);
        e = twice;
        if (!twice.zx && !twice.vx) {
          set(d, twice.bits);
          e = round_like_fpu([&](mpfr_t r, mpfr_rnd_t m) { return mpfr_set(r, d.v, m); }, kSingle, kModes[rn]);
          e.ox |= twice.ox;
          e.ux |= twice.ux;
          e.xx |= twice.xx;
          e.fi |= twice.fi;
        }
      }
      const fp::Result got = fp::reciprocal_estimate(x, rn);
      EXPECT_EQ(hex(got.bits), hex(e.bits)) << what;
      EXPECT_EQ((got.raised & fs::kZX) != 0, e.zx) << what;
      EXPECT_EQ((got.raised & fs::kOX) != 0, e.ox) << what;
      EXPECT_EQ((got.raised & fs::kUX) != 0, e.ux) << what;
      EXPECT_EQ((got.raised & fs::kVXSNAN) != 0, e.vxsnan) << what;
    }
  for (u64 x : values()) {
    const std::string what = name("frsqrte", kDouble, 0, {x});
    const fp::Result got = fp::reciprocal_sqrt_estimate(x, 0);
    if (is_nan(x) || ((x & fp::kSign) && (x & ~fp::kSign))) {
      EXPECT_TRUE(is_nan(got.bits)) << what;
      continue;
    }
    set(a, x);
    Big root(53), want(53);
    mpfr_sqrt(root.v, a.v, MPFR_RNDN);
    mpfr_div(want.v, one.v, root.v, MPFR_RNDN);
    EXPECT_EQ(hex(got.bits), hex(get(want))) << what;
    EXPECT_EQ((got.raised & fs::kZX) != 0, mpfr_zero_p(a.v) != 0) << what;
  }
}

TEST(FpAgainstMpfr, ConversionToWordSaturates) {
  Big a(53), i(64);
  for (bool toward_zero : {false, true})
    for (unsigned rn = 0; rn < 4; ++rn)
      for (u64 x : values()) {
        const std::string what = name(toward_zero ? "fctiwz" : "fctiw", kDouble, static_cast<int>(rn), {x});
        const fp::Result got = fp::to_int32(x, toward_zero, rn);
        if (is_nan(x)) {
          EXPECT_EQ(static_cast<std::uint32_t>(got.bits), 0x80000000u) << what;
          EXPECT_NE(got.raised & fs::kVXCVI, 0u) << what;
          EXPECT_EQ((got.raised & fs::kVXSNAN) != 0, fp::is_snan(x)) << what;
          continue;
        }
        set(a, x);
        const int t = mpfr_rint(i.v, a.v, toward_zero ? MPFR_RNDZ : kModes[rn]);
        const bool fits = mpfr_cmp_si(i.v, INT32_MAX) <= 0 && mpfr_cmp_si(i.v, INT32_MIN) >= 0;
        const std::int64_t want = fits ? mpfr_get_si(i.v, MPFR_RNDN) : (mpfr_signbit(a.v) ? INT32_MIN : INT32_MAX);
        EXPECT_EQ(static_cast<std::int64_t>(got.bits), want) << what;  // sign-extended, as on QEMU
        EXPECT_EQ((got.raised & fs::kVXCVI) != 0, !fits) << what;
        EXPECT_EQ((got.raised & fs::kXX) != 0, fits && t != 0) << what;
        EXPECT_EQ((got.fr_fi & fs::kFI) != 0, fits && t != 0) << what;
        EXPECT_EQ((got.fr_fi & fs::kFR) != 0, fits && (mpfr_signbit(a.v) ? t < 0 : t > 0)) << what;
      }
}

TEST(FpAgainstMpfr, CompareOrdersAsMpfr) {
  Big a(53), b(53);
  for (u64 x : values())
    for (u64 y : values()) {
      const std::string what = name("fcmpu", kDouble, 0, {x, y});
      const fp::Compare u = fp::compare(x, y, false, 0), o = fp::compare(x, y, true, 0);
      if (is_nan(x) || is_nan(y)) {
        EXPECT_EQ(u.field, 1) << what;
        const bool snan = fp::is_snan(x) || fp::is_snan(y);
        EXPECT_EQ(u.raised, snan ? fs::kVXSNAN : 0u) << what;
        EXPECT_EQ(o.raised, (snan ? fs::kVXSNAN : 0u) | fs::kVXVC) << what;
        continue;
      }
      set(a, x);
      set(b, y);
      const int c = mpfr_cmp(a.v, b.v);
      EXPECT_EQ(u.field, c < 0 ? 8 : c > 0 ? 4 : 2) << what;
      EXPECT_EQ(u.raised | o.raised, 0u) << what;
    }
}

}  // namespace
