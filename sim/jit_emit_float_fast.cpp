// fadd, fsub, fmul, fdiv, fmadd, fmsub, fnmadd, fnmsub, their single forms
// and frsp on the host's SSE unit,
// for the case nearly every operation of a real program is in: FPSCR[RN]
// round to nearest, and a result that is a normal number well inside the
// range. There the host's correctly rounded result is the integer core's
// (fp_ieee.cpp), and so is the status: no exception but inexact is raised,
// FPRF is "normal" of the result's sign, and FR and FI follow from the
// rounding error, which error-free transformations give exactly:
//
// - sums and differences: 2Sum (six host operations), exact whenever the
//   rounded sum is finite and below 2^1023 (its second step cannot
//   overflow then);
// - products: a*c - RN(a*c) by a fused multiply-add, exact when the product
//   is at least 2^-895 (its bits then lie on a grid above the denormals);
// - quotients: the remainder a - RN(a/b)*b by a fused multiply-add, exact
//   when a is at least 2^-895 for the same reason;
// - fused multiply-adds: a value with the error's sign from the product's
//   exact error and two 2Sums (fused_residual has the proof).
//
// Single-precision results are rounded once by the core; the host rounds the
// double result again to single, which is the same unless that double lies
// exactly halfway between two singles (then the handler decides). The
// residual of the second rounding combined with the first one's gives the
// exact error of the single result.
//
// Everything else goes to the handler (call_fp_only): other rounding modes,
// a zero result that may not be exact, denormal, infinite or NaN results,
// results near the ends of the range, and an inexact result while FPSCR[XX]
// is still clear (which would set FX and maybe FEX). Nothing is written
// before every check has passed.
// The host's MXCSR is the default (round to nearest, no flush to zero) while
// translated code runs (the runtime in jit.cpp loads it).
#include <xbyak/xbyak_util.h>

#include <functional>
#include <stdexcept>

#include "fp_ieee.hpp"
#include "fpscr.hpp"
#include "jit_emit_float.hpp"

namespace ppcsim::jit {

using namespace Xbyak::util;

namespace {

enum class Op { Add, Sub, Mul, Div, Fused, Round };

// For Op::Fused, the host computes x = A * c + B with A = -a for the fnm
// forms and B = -b where the addend's sign differs from the product's
// (fmsub, fnmadd): rounding to nearest is symmetric, so RN(x) is the
// negated result of fnmadd and fnmsub, and the residual's sign relation to
// the result is unchanged.
struct Arith {
  Op op;
  bool single;
  bool negate_product = false;  // A = -a
  bool negate_addend = false;   // B = -b
};

bool arith_of(InsnId id, Arith& a) {
  switch (id) {
    case fadd:
      a = {Op::Add, false};
      return true;
    case fadds:
      a = {Op::Add, true};
      return true;
    case fsub:
      a = {Op::Sub, false};
      return true;
    case fsubs:
      a = {Op::Sub, true};
      return true;
    case fmul:
      a = {Op::Mul, false};
      return true;
    case fmuls:
      a = {Op::Mul, true};
      return true;
    case fdiv:
      a = {Op::Div, false};
      return true;
    case fdivs:
      a = {Op::Div, true};
      return true;
    case frsp:
      a = {Op::Round, true};
      return true;
    case fmadd:
    case fmadds:
    case fmsub:
    case fmsubs:
    case fnmadd:
    case fnmadds:
    case fnmsub:
    case fnmsubs: {
      const bool single = id == fmadds || id == fmsubs || id == fnmadds || id == fnmsubs;
      const bool negated = id == fnmadd || id == fnmadds || id == fnmsub || id == fnmsubs;
      const bool minus_b = id == fmsub || id == fmsubs || id == fnmsub || id == fnmsubs;
      a = {Op::Fused, single, negated, negated != minus_b};
      return true;
    }
    default:
      return false;
  }
}

bool fma_allowed = true;

bool host_fma() {
  static const bool has = Xbyak::util::Cpu().has(Xbyak::util::Cpu::tFMA);
  return has && fma_allowed;
}

// Biased exponents (double format) of results taken on the host. Single:
// [2^-125, 2^128), far from single denormals, so the exact value is not tiny
// either. Sums: not tiny (a sum below 2^-1022 would be exact, and so
// denormal) and below 2^1023 for 2Sum. Products and quotients: the residual
// needs 2^-895.
struct Range {
  std::uint32_t lo, hi;
};
Range result_range(const Arith& a) {
  if (a.single) return {1023 - 125, 1023 + 127};
  if (a.op == Op::Add || a.op == Op::Sub) return {1, 0x7fd};
  if (a.op == Op::Fused) return {2, 0x7fd};  // not tiny (below, |x| < 2^1022 anyway)
  return {128, 0x7fe};
}
constexpr std::uint32_t kResidualExponent = 128;  // a quotient's dividend at least 2^-895

// The biased exponent of the double in `bits` (a 64-bit register) into edx.
void exponent_into_edx(Emitter& e, const Xbyak::Reg64& bits) {
  e.lea(rdx, ptr[bits + bits]);  // without the sign
  e.shr(rdx, 53);
}

// Scalar double operations as x = y op z: the VEX three-operand forms on a
// host with FMA (which has AVX), else a copy and the SSE2 two-operand form
// (x and z never the same register here unless y is too).
struct Scalar {
  Emitter& e;
  bool vex;
  void add(const Xbyak::Xmm& x, const Xbyak::Xmm& y, const Xbyak::Operand& z) {
    if (vex) return e.vaddsd(x, y, z);
    if (x != y) e.movapd(x, y);
    e.addsd(x, z);
  }
  void sub(const Xbyak::Xmm& x, const Xbyak::Xmm& y, const Xbyak::Operand& z) {
    if (vex) return e.vsubsd(x, y, z);
    if (x != y) e.movapd(x, y);
    e.subsd(x, z);
  }
};

// out = a + b - s (Add) or a - b - s (Sub), exactly, for s their rounded
// sum (2Sum); a and b are kept; xmm3-xmm5 scratch, out may be a.
void sum_error(Scalar f, Op op, const Xbyak::Xmm& a, const Xbyak::Xmm& b, const Xbyak::Xmm& s, const Xbyak::Xmm& out) {
  if (op == Op::Add) {
    f.sub(xmm3, s, b);     // a' = s - b
    f.sub(xmm4, s, xmm3);  // b' = s - a'
    f.sub(out, a, xmm3);   // a - a'
    f.sub(xmm5, b, xmm4);  // b - b'
    f.add(out, out, xmm5);
  } else {
    f.add(xmm3, s, b);     // a' = s + b
    f.sub(xmm4, xmm3, s);  // b'' = a' - s, the negation of 2Sum's b'
    f.sub(out, a, xmm3);   // a - a'
    f.sub(xmm4, xmm4, b);  // -b - b'
    f.add(out, out, xmm4);
  }
}

// After operate(..., true) for a sum, difference or product: xmm0 = the
// exact result minus xmm2 (xmm0, xmm1 and xmm2 as operate left them).
void residual_of(Scalar f, Op op, const Xbyak::Operand& c) {
  Emitter& e = f.e;
  switch (op) {
    case Op::Add:
    case Op::Sub:
      sum_error(f, op, xmm0, xmm1, xmm2, xmm0);
      break;
    case Op::Mul:
      e.vfmsub132sd(xmm0, xmm2, c);  // a * c - p
      break;
    default:
      throw std::logic_error("translator: no separate residual for this operation");
  }
}

// xmm0 = a, xmm1 = b (for a product: at FRC, not loaded). Leaves xmm2 =
// RN(a op b) and xmm0 = the exact result minus xmm2 (for a quotient: the
// remainder a - xmm2 * b, exact). Products and quotients only with FMA.
// With rounded_only (a sum, difference or product), xmm2 only: residual_of
// makes the rest.
void operate(Scalar f, Op op, const Xbyak::Operand& c, bool rounded_only = false) {
  Emitter& e = f.e;
  switch (op) {
    case Op::Add:               // 2Sum
      f.add(xmm2, xmm0, xmm1);  // s
      break;
    case Op::Sub:               // 2Sum of a and -b
      f.sub(xmm2, xmm0, xmm1);  // s
      break;
    case Op::Mul:
      e.vmulsd(xmm2, xmm0, c);  // p
      break;
    case Op::Div:
      e.vdivsd(xmm2, xmm0, xmm1);        // q
      e.vfnmadd231sd(xmm0, xmm2, xmm1);  // a - q * b
      return;
    case Op::Round:  // b itself, exact: the single rounding below is the only one
      e.xorpd(xmm0, xmm0);
      e.movapd(xmm2, xmm1);
      return;
    case Op::Fused:  // fused_result and fused_residual
      return;
  }
  if (!rounded_only) residual_of(f, op, c);
}

// To `slow` when the double result in xmm2 lies halfway between two
// singles: the first rounding may have made the tie.
void slow_if_single_midpoint(Emitter& e, Xbyak::Label& slow) {
  e.movq(rax, xmm2);
  e.and_(eax, 0x1fffffff);
  e.cmp(eax, 0x10000000);
  e.je(slow, Xbyak::CodeGenerator::T_NEAR);
}

// One operation to emit, and how it shares its status with its neighbours:
// an operation on the host path followed in its block by another one, with
// at most a few loads, stores, register moves and address additions between
// them (no branch: no way in between but through the first), leaves FR, FI
// and FPRF unwritten, since the next one replaces all three. Its handler call
// replaces FR and FI too, and FPRF unless an enabled exception suppresses
// the result: so an operation leaves its result in xmm6, for the next one's
// handler call to write its class first; after a handler call xmm6 is all
// ones (a NaN): nothing left. With instructions between, it leaves its
// residual in xmm7 too, for a handler call or an access's out-of-line path
// among them to write the whole status first (write_left_fp_status).
struct Operation {
  InsnId id;
  Insn insn;
  std::uint32_t pc;
  Arith a;
  bool after_deferred;          // an operation before this one left its status
  bool defer = false;           // leave this one's status to the next
  bool keep_residual = false;   // and its residual in xmm7 (instructions between)
  bool residual_later = false;  // keep_residual: xmm0 and xmm1 kept instead (FpStatusLeft)
};

// eax = FPRF of the normal number in rax: FG if positive, FL if negative.
void class_of_normal(Emitter& e) {
  static_assert(fp::result_class(0x3ff0000000000000) == 4u << 12 && fp::result_class(0xbff0000000000000) == 8u << 12);
  e.shr(rax, 63);
  e.lea(eax, ptr[rax * 4 + 4]);
  e.shl(eax, 12);
}

// ecx = FR, FI and FPRF of a normal result rax with residual rcx (above);
// rax, rcx, rdx are lost.
void status_of_normal(Emitter& e) {
  using namespace ppcsim::fpscr;
  // ecx = FR | FI when inexact (FR when the signs differ), else 0.
  e.lea(rdx, ptr[rcx + rcx]);  // the magnitude, shifted out of the sign
  e.neg(rdx);                  // carry: inexact
  e.sbb(edx, edx);
  e.xor_(rcx, rax);
  e.shr(rcx, 63);
  static_assert(kFR == 1u << 18 && kFI == 1u << 17);
  e.shl(ecx, 18);
  e.or_(ecx, kFI);
  e.and_(ecx, edx);
  class_of_normal(e);
  e.or_(ecx, eax);
}

// ecx = FPRF of the exact zero rax (FR and FI clear); rax is lost.
void status_of_zero(Emitter& e) {
  static_assert(fp::result_class(0) == 0x2000 && fp::result_class(fp::kSign) == 0x12000);
  e.shr(rax, 63);
  e.shl(eax, 16);
  e.lea(ecx, ptr[rax + 0x2000]);
}

// FPRF (and with `rounding` FR and FI, from the residual in xmm7 or made
// from xmm0 and xmm1 as `how` says) of the result an operation before left
// in xmm6, into the FPSCR.
void write_left(Emitter& e, bool rounding, std::uint8_t how = kFpResidualInXmm7) {
  using namespace ppcsim::fpscr;
  Xbyak::Label nothing, zero, write;
  e.movq(rax, xmm6);
  e.cmp(rax, -1);
  e.je(nothing, Xbyak::CodeGenerator::T_NEAR);
  if (rounding && how != kFpResidualInXmm7)
    sum_error(Scalar{e, host_fma()}, how == kFpSumOfXmm0Xmm1 ? Op::Add : Op::Sub, xmm0, xmm1, xmm6, xmm7);
  e.lea(rdx, ptr[rax + rax]);
  e.test(rdx, rdx);
  e.jz(zero, Xbyak::CodeGenerator::T_NEAR);
  if (rounding) {
    e.movq(rcx, xmm7);
    status_of_normal(e);
  } else {
    class_of_normal(e);
    e.mov(ecx, eax);
  }
  e.jmp(write, Xbyak::CodeGenerator::T_NEAR);
  e.L(zero);
  status_of_zero(e);
  e.L(write);
  const Xbyak::Address fpscr = cpu_word(offsetof(Cpu, fpscr));
  e.mov(eax, fpscr);
  e.and_(eax, rounding ? ~(kFR | kFI | kFPRF) : ~kFPRF);
  e.or_(eax, ecx);
  e.mov(fpscr, eax);
  e.L(nothing);
}

// The checks, the status and the result from xmm `result` (what FRT gets)
// and xmm0, a value that is zero exactly when the result is exact and whose
// sign differs from the result's exactly when rounding increased the
// magnitude (FR); then on to `done`. A zero result is taken when it is
// exact: a sum's always is (a sum below 2^-1022 is representable), a
// product's when a factor is zero, frsp's when b is zero.
// `residual` emits what makes that value when it is not there yet (a
// deferring or fused operation's, needed only when its status is written or
// XX is clear) and says where it is (xmm0 without it).
void commit(Block& b, const Operation& op, const Xbyak::Xmm& result, Xbyak::Label& slow,
            const std::function<Xbyak::Xmm()>& residual, const Xbyak::Xmm& copy) {
  using namespace ppcsim::fpscr;
  using Xbyak::CodeGenerator;
  Emitter& e = b.e;
  const view::Float& i = op.insn.fp;
  const Range range = result_range(op.a);
  const bool exact_zero = op.a.op != Op::Div && op.a.op != Op::Fused;
  Xbyak::Label& status = b.label();
  Xbyak::Label& update = b.label();
  // A zero result (out of line, like every path but the usual one).
  Xbyak::Label* edge = nullptr;
  if (exact_zero)
    edge = &b.out_of_line([&b, &e, op, i, &slow, &status] {
      e.movq(rdx, xmm2);  // a single result is zero but for an underflow only when the double one is
      e.add(rdx, rdx);
      e.jnz(slow, CodeGenerator::T_NEAR);
      if (op.a.op == Op::Mul) {
        Xbyak::Label factor_zero;
        for (unsigned f : {i.fra, i.frc}) {
          b.fp.bits(rdx, f);  // (the copies as where this path was made)
          e.add(rdx, rdx);
          e.jz(factor_zero);
        }
        e.jmp(slow, CodeGenerator::T_NEAR);
        e.L(factor_zero);
      }
      if (!op.defer) status_of_zero(e);
      e.jmp(status, CodeGenerator::T_NEAR);
    });
  // Round to nearest with XX clear, taken when exact (an inexact result
  // would set XX and FX). Not where the block's guard found XX set and RN
  // round to nearest (Block::fp_known): then no test at all.
  const bool known = b.fp_known;
  Xbyak::Label* xx_clear = known ? nullptr : &b.out_of_line([&e, op, residual, &slow, &update] {
    static_assert(kRN == 3);
    e.test(al, kRN);
    e.jnz(slow, CodeGenerator::T_NEAR);
    if (op.defer) {
      e.movq(rcx, residual());
      e.add(rcx, rcx);
    } else {
      e.test(ecx, kFI);
    }
    e.jnz(slow, CodeGenerator::T_NEAR);
    e.jmp(update, CodeGenerator::T_NEAR);
  });
  e.movq(rax, result);
  exponent_into_edx(e, rax);
  e.sub(edx, range.lo);
  e.cmp(edx, range.hi - range.lo);
  e.ja(edge ? *edge : slow, CodeGenerator::T_NEAR);
  if (!op.defer) {
    e.movq(rcx, residual());
    status_of_normal(e);
  }
  // Round to nearest with XX set: the usual state once anything was inexact.
  e.L(status);
  const Xbyak::Address fpscr = cpu_word(offsetof(Cpu, fpscr));
  if (!known || !op.defer) e.mov(eax, fpscr);
  if (!known) {
    // A deferring operation writes no status, so only the tested bits need
    // to stay in eax (xx_clear reads RN from al).
    const Xbyak::Reg32 tested = op.defer ? eax : edx;
    if (!op.defer) e.mov(edx, eax);
    e.and_(tested, kXX | kRN);
    e.cmp(tested, kXX);
    e.jne(*xx_clear, CodeGenerator::T_NEAR);
  }
  e.L(update);
  if (op.defer) {
    e.movapd(copy, result);
    e.movapd(xmm6, result);
    if (op.keep_residual && !op.residual_later) e.movapd(xmm7, xmm0);  // never a fused one's (not computed)
  } else {
    e.and_(eax, ~(kFR | kFI | kFPRF));
    e.or_(eax, ecx);
    e.mov(fpscr, eax);
    e.movapd(copy, result);
  }
  b.fp.written(i.frt);  // the copy only: the Cpu struct's word where it is read (jit_fp_cache.hpp)
}

// Fused multiply-adds, x = A * c + B exactly (Arith): FRT gets r = RN(x)
// from one host FMA. The residual is a value with the sign of x - r, zero
// exactly when x = r, from error-free steps (RN is round to nearest, ulp()
// the spacing of doubles at a value):
//
//   p = RN(A * c), e = A * c - p        exact (fused), as p >= 2^-895
//   (s, t) = 2Sum(p, B)                 p + B = s + t, |t| <= ulp(s)/2
//   (m, m2) = 2Sum(t, e)                t + e = m + m2
//   d = s - r                           exact (below)
//   n = RN(d + m), f = RN(n + m2)       sign(f) = sign(x - r), f = 0 iff x = r
//
// x - r = d + m + m2. Either |s| >= |p|/2: then ulp(p) <= 2 ulp(s), so
// |t + e| <= 1.5 ulp(s) and |r - s| <= 2.5 ulp(s), far below |s|/2
// (s is normal), and d is exact (Sterbenz); d is a multiple of
// min(ulp(s), ulp(r)) >= ulp(s)/2 >= ulp(m) (|m| <= 1.5 ulp(s)), so d + m is
// zero or at least ulp(m) >= 2|m2| in magnitude: n and then f have the
// sign of x - r, or n = 0 and f = m2 = x - r. Or |s| < |p|/2: then
// |B| is in [|p|/2, 3|p|/2], p + B is exact (Sterbenz) and t = 0, so m = e,
// m2 = 0 and x = s + e; s is a multiple of ulp(p)/2, so s = 0 (then r = e,
// d = -e) or |s| >= |e|, and r - s is exact (Dekker: RN(s + e) - s is a
// double when |s| >= |e|); n = RN(d + e) with d + e = x - r exactly, and a
// sum of two doubles rounds to zero only when it is zero.
// Conditions: p in [2^-895, 2^1021), |B| < 2^1021 (no step can overflow)
// and r not tiny. Also p = 0 from a zero factor (FFT twiddle factors
// have them): then e = 0, s = r = B, and every step gives 0 (x = B = r). A single result is RN(r) to single, which is
// the core's one rounding unless r is halfway between two singles (then the handler); with d' = RN_single(r) - r
// (exact, and a nonzero d' is at least ulp(r) > 2|x - r| >= |f|), RN(f - d') has the sign of the single result's error.
constexpr std::uint32_t kFusedProductMax = 0x7fc, kFusedAddendMax = 0x7fc;

// r = RN(A * c + B) into xmm2, from xmm0 = a and xmm1 = b.
void fused_rounded(Emitter& e, const Arith& a, const Xbyak::Operand& c) {
  e.vmovapd(xmm2, xmm1);
  if (a.negate_product)
    a.negate_addend ? e.vfnmsub231sd(xmm2, xmm0, c) : e.vfnmadd231sd(xmm2, xmm0, c);
  else
    a.negate_addend ? e.vfmsub231sd(xmm2, xmm0, c) : e.vfmadd231sd(xmm2, xmm0, c);
}

// xmm0 = a, xmm1 = b loaded. Leaves r in xmm2 (xmm8 the single result and
// xmm9 its d'), p in xmm3; xmm0 and xmm1 kept for fused_residual. A product
// out of range goes to `odd_product` (fused_zero_product) with p in rax.
Xbyak::Xmm fused_result(Emitter& e, const Arith& a, const Xbyak::Operand& c, Xbyak::Label& slow,
                        Xbyak::Label& odd_product, Xbyak::Label& product_taken) {
  using Xbyak::CodeGenerator;
  if (a.negate_product) {
    e.vxorpd(xmm3, xmm3, xmm3);
    e.vfnmadd231sd(xmm3, xmm0, c);  // -(a * c) + 0 = -RN(a * c): a product below 2^-895 goes to the handler
  } else {
    e.vmulsd(xmm3, xmm0, c);
  }
  fused_rounded(e, a, c);
  e.movq(rax, xmm3);
  exponent_into_edx(e, rax);
  e.sub(edx, kResidualExponent);
  e.cmp(edx, kFusedProductMax - kResidualExponent);
  e.ja(odd_product, CodeGenerator::T_NEAR);
  e.L(product_taken);
  e.movq(rax, xmm1);
  exponent_into_edx(e, rax);
  e.cmp(edx, kFusedAddendMax);
  e.ja(slow, CodeGenerator::T_NEAR);
  if (!a.single) return xmm2;
  slow_if_single_midpoint(e, slow);
  e.vcvtsd2ss(xmm8, xmm2, xmm2);
  e.vcvtss2sd(xmm8, xmm8, xmm8);
  e.vsubsd(xmm9, xmm8, xmm2);
  return xmm8;
}

// Out of line: back to `product_taken` when the product p in rax is zero
// because a factor is (not a product too small for a double), else `slow`.
void fused_zero_product(Emitter& e, const FpCache& fp, const view::Float& i, Xbyak::Label& slow,
                        Xbyak::Label& product_taken) {
  e.add(rax, rax);
  e.jnz(slow, Xbyak::CodeGenerator::T_NEAR);
  for (unsigned f : {i.fra, i.frc}) {
    fp.bits(rdx, f);
    e.add(rdx, rdx);
    e.jz(product_taken, Xbyak::CodeGenerator::T_NEAR);
  }
  e.jmp(slow, Xbyak::CodeGenerator::T_NEAR);
}

void fused_residual(Emitter& e, const Arith& a, const Xbyak::Operand& c) {
  if (a.negate_product)
    e.vfnmsub132sd(xmm0, xmm3, c);  // e = -(a * c) - p
  else
    e.vfmsub132sd(xmm0, xmm3, c);  // e = a * c - p
  // (s, t) = 2Sum(p, B) into xmm4, xmm5.
  if (a.negate_addend) {
    e.vsubsd(xmm4, xmm3, xmm1);  // s = p - b
    e.vaddsd(xmm5, xmm4, xmm1);  // p' = s + b
    e.vsubsd(xmm7, xmm5, xmm4);  // -(s - p'), the negated B'
    e.vsubsd(xmm3, xmm3, xmm5);  // p - p'
    e.vsubsd(xmm7, xmm7, xmm1);  // -b - B'
    e.vaddsd(xmm5, xmm3, xmm7);
  } else {
    e.vaddsd(xmm4, xmm3, xmm1);  // s = p + b
    e.vsubsd(xmm5, xmm4, xmm1);  // p' = s - b
    e.vsubsd(xmm7, xmm4, xmm5);  // b' = s - p'
    e.vsubsd(xmm3, xmm3, xmm5);  // p - p'
    e.vsubsd(xmm1, xmm1, xmm7);  // b - b'
    e.vaddsd(xmm5, xmm3, xmm1);
  }
  // (m, m2) = 2Sum(t, e) into xmm10, xmm11.
  e.vaddsd(xmm10, xmm5, xmm0);
  e.vsubsd(xmm11, xmm10, xmm0);
  e.vsubsd(xmm12, xmm10, xmm11);
  e.vsubsd(xmm11, xmm5, xmm11);
  e.vsubsd(xmm12, xmm0, xmm12);
  e.vaddsd(xmm11, xmm11, xmm12);
  e.vsubsd(xmm4, xmm4, xmm2);   // d = s - r
  e.vaddsd(xmm4, xmm4, xmm10);  // n
  e.vaddsd(xmm0, xmm4, xmm11);  // f
  if (a.single) e.vsubsd(xmm0, xmm0, xmm9);
}

// The four basic operations, after the operand loads; c: FRC (a product's),
// c_holder its xmm copy or -1.
void emit_basic(Block& b, const Operation& op, bool fma, Xbyak::Label& slow, const Xbyak::Operand& c, int c_holder,
                const Xbyak::Xmm& copy) {
  Emitter& e = b.e;
  const Arith& a = op.a;
  Scalar f{e, fma};
  if (a.op == Op::Div) {
    e.movq(rax, xmm0);
    exponent_into_edx(e, rax);
    e.cmp(edx, kResidualExponent);
    e.jb(slow, Xbyak::CodeGenerator::T_NEAR);
  }
  // An operation whose status the next one replaces needs its residual
  // only where FPSCR[XX] is clear (out of line): not computed otherwise.
  // One whose operands stay in xmm0 and xmm1 for a later writer of its
  // status (residual_later) makes its residual where XX is clear into xmm7,
  // keeping them.
  if (op.residual_later ||
      (op.defer && !op.keep_residual && !a.single && (a.op == Op::Add || a.op == Op::Sub || a.op == Op::Mul))) {
    operate(f, a.op, c, true);
    const unsigned frc = op.insn.fp.frc;
    commit(
        b, op, xmm2, slow,
        [f, a, frc, c_holder, later = op.residual_later] {
          if (later) {
            sum_error(f, a.op, xmm0, xmm1, xmm2, xmm7);
            return xmm7;
          }
          if (c_holder >= 0)
            residual_of(f, a.op, Xbyak::Xmm(c_holder));
          else
            residual_of(f, a.op, fpr(frc));
          return xmm0;
        },
        copy);
    return;
  }
  operate(f, a.op, c);
  Xbyak::Xmm result = xmm2;
  if (a.single) {
    slow_if_single_midpoint(e, slow);
    if (fma) {
      e.vcvtsd2ss(xmm4, xmm2, xmm2);
      e.vcvtss2sd(xmm4, xmm4, xmm4);
    } else {
      e.xorps(xmm4, xmm4);  // no dependency on its old value
      e.cvtsd2ss(xmm4, xmm2);
      e.cvtss2sd(xmm4, xmm4);
    }
    f.sub(xmm5, xmm4, xmm2);  // d = r - xmm2, exact (the two are close)
    if (a.op == Op::Div)
      e.vfnmadd231sd(xmm0, xmm5, xmm1);  // remainder - d * b = -(error * b)
    else
      f.sub(xmm0, xmm0, xmm5);  // (exact - xmm2) - d = -error
    result = xmm4;
  }
  if (a.op == Op::Div) {
    // The residual's sign is the error's times b's: take b's sign out.
    e.pcmpeqd(xmm3, xmm3);
    e.psllq(xmm3, 63);
    e.andpd(xmm3, xmm1);
    e.xorpd(xmm0, xmm3);
  }
  commit(
      b, op, result, slow, [] { return xmm0; }, copy);
}

// The operation's code; what the usual case does not take is out of line,
// after the block.
void emit_operation(Block& b, const Operation& op) {
  const bool fma = host_fma();
  const Arith& a = op.a;
  Emitter& e = b.e;
  const view::Float& i = op.insn.fp;
  // The operands from their xmm copies where the block has them; FRT's
  // new value into one (jit_fp_cache.hpp). The fused operations' scratch
  // registers are not copies after the operands are read: FRC, read
  // several times, from its copy only outside them, else from its word.
  // A fused one that makes only its rounded result (fused_rounded) uses no
  // scratch register beside xmm0-xmm2: its copies all stay.
  const bool rounded_fused = a.op == Op::Fused && b.fp_known && op.defer && !a.single;
  const int fused_c = a.op == Op::Fused ? b.fp.holder(i.frc) : -1;
  const bool c_in_copy =
      rounded_fused ? fused_c >= 0 : fused_c > FpCache::kFusedScratch[std::size(FpCache::kFusedScratch) - 1];
  if (a.op == Op::Fused && !c_in_copy) b.fp.clean(i.frc);
  const auto load = [&b, &e](const Xbyak::Xmm& to, unsigned f) {
    if (const int x = b.fp.holder(f); x >= 0)
      e.movapd(to, Xbyak::Xmm(x));
    else
      e.movsd(to, fpr(f));
  };
  const bool product = a.op == Op::Mul || a.op == Op::Fused;
  const std::uint32_t operands = 1u << i.fra | (a.op != Op::Mul ? 1u << i.frb : 0) | (product ? 1u << i.frc : 0);
  load(xmm0, i.fra);
  if (a.op != Op::Mul) load(xmm1, i.frb);
  if (a.op == Op::Fused)
    for (const int x : FpCache::kFusedScratch)
      if (!rounded_fused) b.fp.forget_xmm(x);
  // A product's FRC as an operand: its copy, or the Cpu struct.
  const int c_holder = a.op == Op::Mul ? b.fp.holder(i.frc) : -1;
  const Xbyak::Xmm c_copy(c_holder >= 0 ? c_holder : 0);
  const Xbyak::Address c_memory = fpr(i.frc);
  // After the operands are read: until the result, FRT's register holds
  // the old value (or none).
  const Xbyak::Xmm copy = b.fp.take(i.frt, operands);
  Xbyak::Label& done = b.label();
  Xbyak::Label& slow = b.out_of_line([&b, op, &done, held = b.fp.held()] {
    if (op.after_deferred) write_left(b.e, false);
    call_fp_only(b, op.id, op.insn, op.pc);
    if (op.defer) b.e.pcmpeqd(xmm6, xmm6);  // nothing left: the handler wrote the status
    FpCache::reload(b.e, held);             // the call clobbered them; FRT's is the handler's result
    b.e.jmp(done, Xbyak::CodeGenerator::T_NEAR);
  });
  if (a.op == Op::Fused) {
    const Xbyak::Xmm c_register(c_in_copy ? fused_c : 0);
    const Xbyak::Address c_word = fpr(i.frc);
    const Xbyak::Operand& c = c_in_copy ? static_cast<const Xbyak::Operand&>(c_register) : c_word;
    if (rounded_fused) {
      // No residual is ever made (the next operation replaces FR, FI and
      // FPRF, and XX is set), so the product and the addend need no range
      // of their own: the host's one rounding of the exact A * c + B is the
      // core's, and a result in range (not tiny, finite, not a NaN) raises
      // nothing but inexact. A zero goes to the handler.
      fused_rounded(e, a, c);
      commit(
          b, op, xmm2, slow, []() -> Xbyak::Xmm { throw std::logic_error("translator: a fused residual unasked"); },
          copy);
      e.L(done);
      return;
    }
    Xbyak::Label& product_taken = b.label();
    Xbyak::Label& odd_product =
        b.out_of_line([&b, &e, i, &slow, &product_taken] { fused_zero_product(e, b.fp, i, slow, product_taken); });
    const Xbyak::Xmm result = fused_result(e, a, c, slow, odd_product, product_taken);
    commit(
        b, op, result, slow,
        [&e, a, c_in_copy, fused_c, frc = i.frc] {
          const Xbyak::Xmm r(c_in_copy ? fused_c : 0);
          const Xbyak::Address w = fpr(frc);
          fused_residual(e, a, c_in_copy ? static_cast<const Xbyak::Operand&>(r) : w);
          return xmm0;
        },
        copy);
  } else {
    emit_basic(b, op, fma, slow, c_holder >= 0 ? static_cast<const Xbyak::Operand&>(c_copy) : c_memory, c_holder, copy);
  }
  e.L(done);
}

// Instructions that may stand between an operation and the next one it
// leaves its status to: emitted inline, without a handler call (else that
// call writes the status first), reading neither xmm6, xmm7 nor the FPSCR,
// and leaving the block only through an access's out-of-line path.
bool may_stand_between(const Decoded& d) {
  switch (d.id) {
    case lfd:
    case lfdx:
    case lfdu:
    case lfdux:
    case stfd:
    case stfdx:
    case stfdu:
    case stfdux:
    case lwz:
    case lwzx:
    case stw:
    case stwx:
    case addi:
      return true;
    case add:
    case fmr:
    case fneg:
    case fabs:
    case fnabs:
      return d.variant == 0;
    default:
      return false;
  }
}
constexpr int kMostBetween = 8;

// Whether arith_on_host takes the instruction (fills a).
bool on_host(InsnId id, int variant, Arith& a) {
  if (variant != 0 || !arith_of(id, a)) return false;
  return a.op == Op::Add || a.op == Op::Sub || a.op == Op::Round || host_fma();
}

// Up to four operations in a row that each leave their status to the next
// one right after them (rounded_only) and read no result of one before
// them in the row: all results are made first, their ranges checked at once
// in SSE registers (lanes of two), and only then written. Where a lane is out
// of range, out of line, each result is checked as one operation's would
// be (an exact zero passes); if one still fails, every operation of the
// group goes to its handler in order (nothing was written: they find their
// operands as they were).
constexpr int kMostGrouped = 4;
const Xbyak::Xmm kGroupResult[kMostGrouped] = {xmm2, xmm3, xmm4, xmm5};

// For lanes of biased exponent range r: x = 2|v| (the sign shifted out) is
// in range iff x - (lo << 53) <u (hi + 1 - lo) << 53; with both sides' top
// bit flipped the unsigned compare becomes pcmpgtq's signed one.
struct LaneBounds {
  std::uint64_t minus, above;
};
constexpr LaneBounds lane_bounds(Range r) {
  constexpr std::uint64_t flip = std::uint64_t{1} << 63;
  const std::uint64_t span = std::uint64_t{r.hi + 1 - r.lo} << 53;
  return {(std::uint64_t{r.lo} << 53) ^ flip, (span ^ flip) - 1};
}
// By the two lanes' kinds (0 a sum or difference, 1 a product): the two
// values to subtract, then the two a lane out of range is above.
alignas(16) const std::uint64_t kLaneTable[2][2][4] = {
    {{lane_bounds({1, 0x7fd}).minus, lane_bounds({1, 0x7fd}).minus, lane_bounds({1, 0x7fd}).above,
      lane_bounds({1, 0x7fd}).above},
     {lane_bounds({1, 0x7fd}).minus, lane_bounds({128, 0x7fe}).minus, lane_bounds({1, 0x7fd}).above,
      lane_bounds({128, 0x7fe}).above}},
    {{lane_bounds({128, 0x7fe}).minus, lane_bounds({1, 0x7fd}).minus, lane_bounds({128, 0x7fe}).above,
      lane_bounds({1, 0x7fd}).above},
     {lane_bounds({128, 0x7fe}).minus, lane_bounds({128, 0x7fe}).minus, lane_bounds({128, 0x7fe}).above,
      lane_bounds({128, 0x7fe}).above}},
};

// How many places after the instruction n places on the next operation
// that takes its status comes (only instructions that may stand between
// before it), or 0.
int next_operation(const Block& b, int n) {
  for (int d = 1; d <= kMostBetween + 1; ++d) {
    const BlockInsn* next = b.ahead(n + d);
    Arith a;
    if (!next) return 0;
    if (on_host(next->d.id, next->d.variant, a)) return d;
    if (!may_stand_between(next->d)) return 0;
  }
  return 0;
}

// A double sum, difference or product n places on, into a.
bool basic_double_at(const Block& b, int n, Arith& a) {
  const BlockInsn* insn = b.ahead(n);
  return insn && on_host(insn->d.id, insn->d.variant, a) && !a.single &&
         (a.op == Op::Add || a.op == Op::Sub || a.op == Op::Mul);
}

// The FPRs an operation reads.
std::uint32_t reads_of(const Arith& a, const view::Float& i) {
  return 1u << i.fra | (a.op == Op::Mul ? 1u << i.frc : 1u << i.frb);
}

// To `taken` when a grouped operation's result in rax is what the core
// gives, as for one alone: in its range, or an exact zero (a sum's, or a
// product's with a zero factor, read from the operands' copies or words);
// else to `not_taken`. rax and rdx change.
void taken_on_host(Emitter& e, const FpCache& fp, const Operation& op, Xbyak::Label& taken, Xbyak::Label& not_taken) {
  using Xbyak::CodeGenerator;
  const Range range = result_range(op.a);
  exponent_into_edx(e, rax);
  e.sub(edx, range.lo);
  e.cmp(edx, range.hi - range.lo);
  e.jbe(taken, CodeGenerator::T_NEAR);
  e.add(rax, rax);
  e.jnz(not_taken, CodeGenerator::T_NEAR);
  if (op.a.op == Op::Mul) {
    for (unsigned f : {op.insn.fp.fra, op.insn.fp.frc}) {
      fp.bits(rdx, f);
      e.add(rdx, rdx);
      e.jz(taken, CodeGenerator::T_NEAR);
    }
    e.jmp(not_taken, CodeGenerator::T_NEAR);
  } else {
    e.jmp(taken, CodeGenerator::T_NEAR);
  }
}

// How many operations from this one on make a group (1: none). The last
// may be a sum or difference with instructions between it and the next
// operation (keeps_operands): its operands then stay in xmm0 and xmm1, as
// a single one's do (FpStatusLeft).
int group_size(const Block& b, bool& keeps_operands) {
  keeps_operands = false;
  if (!b.fp_known || !host_fma()) return 1;
  std::uint32_t written = 0;
  int n = 0;
  for (Arith a; n < kMostGrouped && basic_double_at(b, n, a); ++n) {
    const view::Float& i = b.ahead(n)->d.insn.fp;
    const int next = next_operation(b, n);
    if ((reads_of(a, i) | 1u << i.frt) & written || next == 0 || (next > 1 && a.op == Op::Mul)) break;
    written |= 1u << i.frt;
    if (next > 1) {
      keeps_operands = true;
      return n + 1;
    }
  }
  return n;
}

void emit_group(Block& b, int count, bool after_deferred, bool keeps_operands) {
  using Xbyak::CodeGenerator;
  Emitter& e = b.e;
  Operation ops[kMostGrouped];
  for (int j = 0; j < count; ++j) {
    const BlockInsn& x = *b.ahead(j);
    ops[j] = Operation{x.d.id, x.d.insn, x.pc, {}, j > 0 || after_deferred, true};
    arith_of(x.d.id, ops[j].a);
  }
  // The results, from the operands' copies or words.
  for (int j = 0; j < count; ++j) {
    const view::Float& i = ops[j].insn.fp;
    Xbyak::Xmm a = xmm0;
    if (const int x = b.fp.holder(i.fra); x >= 0)
      a = Xbyak::Xmm(x);
    else
      e.movsd(xmm0, fpr(i.fra));
    const Xbyak::Xmm& r = kGroupResult[j];
    const unsigned second = ops[j].a.op == Op::Mul ? i.frc : i.frb;
    const int held = b.fp.holder(second);
    const Xbyak::Address word = fpr(second);
    const Xbyak::Xmm copy(held >= 0 ? held : 0);
    const Xbyak::Operand& c = held >= 0 ? static_cast<const Xbyak::Operand&>(copy) : word;
    switch (ops[j].a.op) {
      case Op::Add:
        e.vaddsd(r, a, c);
        break;
      case Op::Sub:
        e.vsubsd(r, a, c);
        break;
      default:
        e.vmulsd(r, a, c);
        break;
    }
  }
  // The ranges, two lanes at a time into xmm0 and xmm1.
  const auto kind = [&ops](int j) { return ops[j].a.op == Op::Mul ? 1 : 0; };
  Xbyak::Label& write = b.label();
  Xbyak::Label& done = b.label();
  Xbyak::Label& one_by_one = b.label();
  // Out of line: each result checked as one operation's would be (an exact
  // zero passes); all taken, back to write them.
  Xbyak::Label& check = b.out_of_line([&b, ops, count, &write, &one_by_one] {
    Emitter& e = b.e;
    for (int j = 0; j < count; ++j) {
      Xbyak::Label next;
      e.movq(rax, kGroupResult[j]);
      taken_on_host(e, b.fp, ops[j], next, one_by_one);
      e.L(next);
    }
    e.jmp(write, Xbyak::CodeGenerator::T_NEAR);
  });
  e.mov(rax, reinterpret_cast<std::uint64_t>(&kLaneTable[0][0][0]));
  const int pairs = (count + 1) / 2;
  for (int p = 0; p < pairs; ++p) {
    const int j = 2 * p, k = std::min(j + 1, count - 1);
    const Xbyak::Xmm lanes(p);
    e.vunpcklpd(lanes, kGroupResult[j], kGroupResult[k]);
    e.vpaddq(lanes, lanes, lanes);
    const int row = static_cast<int>(sizeof(kLaneTable[0][0])) * (2 * kind(j) + kind(k));
    e.vpsubq(lanes, lanes, ptr[rax + row]);
    e.vpcmpgtq(lanes, lanes, ptr[rax + row + 16]);
  }
  if (pairs > 1) e.vpor(xmm0, xmm0, xmm1);
  e.vptest(xmm0, xmm0);
  e.jnz(check, Xbyak::CodeGenerator::T_NEAR);
  e.L(write);
  if (keeps_operands) {  // before anything is written, one of them may be
    const view::Float& i = ops[count - 1].insn.fp;
    for (const auto& [to, f] : {std::pair{xmm0, i.fra}, std::pair{xmm1, i.frb}}) {
      if (const int x = b.fp.holder(f); x >= 0)
        e.movapd(to, Xbyak::Xmm(x));
      else
        e.movsd(to, fpr(f));
    }
  }
  const FpCache before = b.fp;  // (the copies where one_by_one is jumped to)
  std::uint32_t taken = 0;
  for (int j = 0; j < count; ++j) {
    const unsigned frt = ops[j].insn.fp.frt;
    const Xbyak::Xmm copy = b.fp.take(frt, taken);
    taken |= 1u << frt;
    e.movapd(copy, kGroupResult[j]);
    b.fp.written(frt);
  }
  e.movapd(xmm6, kGroupResult[count - 1]);
  e.L(done);
  // Out of line, nothing written yet, one result not taken: each operation
  // in order as one alone would be made, from the operands' words (none is
  // a result of the row), and to its handler where its result is not
  // taken; the others' results stay the host's. The words are made current
  // first from the copies as they were before the row.
  b.out_of_line([&b, ops, count, &done, &one_by_one, before, held = b.fp.held()] {
    using Xbyak::CodeGenerator;
    Emitter& e = b.e;
    e.L(one_by_one);
    b.fp = before;
    b.fp.store_dirty();
    for (int j = 0; j < count; ++j) {
      const view::Float& i = ops[j].insn.fp;
      Xbyak::Label taken, handler, next;
      e.movsd(xmm0, fpr(i.fra));
      if (ops[j].a.op == Op::Mul) {
        e.vmulsd(xmm2, xmm0, fpr(i.frc));
      } else {
        e.movsd(xmm1, fpr(i.frb));  // (the last one's stay for the status it leaves, as inline)
        ops[j].a.op == Op::Add ? e.vaddsd(xmm2, xmm0, xmm1) : e.vsubsd(xmm2, xmm0, xmm1);
      }
      e.movq(rax, xmm2);
      taken_on_host(e, b.fp, ops[j], taken, handler);
      e.L(taken);
      e.movsd(fpr(i.frt), xmm2);
      e.movapd(xmm6, xmm2);
      e.jmp(next, CodeGenerator::T_NEAR);
      e.L(handler);
      if (j > 0 || ops[0].after_deferred) write_left(e, false);
      call_fp_only(b, ops[j].id, ops[j].insn, ops[j].pc);
      e.pcmpeqd(xmm6, xmm6);  // nothing left: the handler wrote the status
      e.L(next);
    }
    FpCache::reload(e, held);
    e.jmp(done, CodeGenerator::T_NEAR);
  });
}

}  // namespace

bool fp_guard_pays(const BlockScan& scan) {
  int operations = 0;
  for (int k = 0; k < scan.count && operations < 2; ++k) {
    const Decoded& d = scan.insns[k].d;
    if (may_unsettle_fp_guard(d.id)) return false;
    Arith a;
    if (on_host(d.id, d.variant, a)) ++operations;
  }
  return operations >= 2;
}

bool may_unsettle_fp_guard(InsnId id) {
  switch (id) {
    case mtfsf:
    case mtfsfi:
    case mtfsb0:
    case mtfsb1:
    case mcrfs:
    case sc:
      return true;
    default:
      return false;
  }
}

void write_left_fp_status(Emitter& e, std::uint8_t how) { write_left(e, true, how); }

bool fused_multiply_add(InsnId id) {
  Arith a;
  return arith_of(id, a) && a.op == Op::Fused;
}

void use_host_fma(bool on) { fma_allowed = on; }

bool arith_on_host(Block& b) {
  Arith a;
  if (!on_host(b.id(), b.variant(), a)) return false;
  if (b.fp_grouped > 0) {  // emitted with the group's first
    --b.fp_grouped;
    return true;
  }
  bool keeps_operands;
  if (const int n = group_size(b, keeps_operands); n >= 2) {
    emit_group(b, n, b.fp_status_left != 0, keeps_operands);
    b.fp_grouped = n - 1;
    // As the last one alone would leave its status.
    const bool sum = b.ahead(n - 1)->d.id == fadd;
    b.fp_status_left = !keeps_operands ? kFpResidualInXmm7 : sum ? kFpSumOfXmm0Xmm1 : kFpDifferenceOfXmm0Xmm1;
    return true;
  }
  Operation op{b.id(), b.insn(), b.pc(), a, b.fp_status_left != 0};
  b.fp_status_left = 0;
  // The next operation of the block takes this one's status if only
  // instructions that may stand between come first.
  if (const int n = next_operation(b, 0); n > 0) {
    op.keep_residual = n > 1;
    // A fused operation leaves no residual to write in between.
    op.defer = !op.keep_residual || a.op != Op::Fused;
  }
  if (!op.defer) op.keep_residual = false;
  op.residual_later = op.keep_residual && !a.single && (a.op == Op::Add || a.op == Op::Sub);
  emit_operation(b, op);
  b.fp_status_left = !op.defer            ? 0
                     : !op.residual_later ? kFpResidualInXmm7
                     : a.op == Op::Add    ? kFpSumOfXmm0Xmm1
                                          : kFpDifferenceOfXmm0Xmm1;
  return true;
}

}  // namespace ppcsim::jit
