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
//
// The modules: this one chooses for each operation (alone, in a row, or
// deferring its status) and holds the table of operations;
// jit_emit_float_lone.cpp emits one operation, jit_emit_float_status.cpp
// the status left between operations, jit_emit_float_group.cpp rows,
// jit_emit_float_fused.cpp the fused multiply-adds' parts.
#include <xbyak/xbyak_util.h>

#include "jit_emit_float_fast.hpp"

namespace ppcsim::jit::host_fp {

using namespace Xbyak::util;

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

namespace {

bool fma_allowed = true;

}  // namespace

bool host_fma() {
  static const bool has = Xbyak::util::Cpu().has(Xbyak::util::Cpu::tFMA);
  return has && fma_allowed;
}

bool on_host(InsnId id, int variant, Arith& a) {
  if (variant != 0 || !arith_of(id, a)) return false;
  return a.op == Op::Add || a.op == Op::Sub || a.op == Op::Round || host_fma();
}

}  // namespace ppcsim::jit::host_fp

namespace ppcsim::jit {

using namespace host_fp;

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
