// Fused multiply-adds on the host path (jit_emit_float_fast.cpp has the
// overview; jit_emit_float_lone.cpp emits them as one operation): the
// rounded result from one host FMA, the product's and the addend's range,
// and the residual that gives the rounding's sign exactly.
#include "jit_emit_float_fast.hpp"

namespace ppcsim::jit::host_fp {

using namespace Xbyak::util;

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

void fused_rounded(Emitter& e, const Arith& a, const Xbyak::Operand& c) {
  e.vmovapd(xmm2, xmm1);
  if (a.negate_product)
    a.negate_addend ? e.vfnmsub231sd(xmm2, xmm0, c) : e.vfnmadd231sd(xmm2, xmm0, c);
  else
    a.negate_addend ? e.vfmsub231sd(xmm2, xmm0, c) : e.vfmadd231sd(xmm2, xmm0, c);
}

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

}  // namespace ppcsim::jit::host_fp
