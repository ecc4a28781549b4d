// One operation on the host path (jit_emit_float_fast.cpp has the
// overview): its operand loads, the host operation with the residual that
// gives its rounding exactly, the range check of its result, and the write
// of the result and its status (or of the result only, leaving the status
// to the next one: jit_emit_float_status.cpp).
#include <xbyak/xbyak_util.h>

#include <functional>
#include <stdexcept>

#include "fpscr.hpp"
#include "jit_emit_float_fast.hpp"

namespace ppcsim::jit::host_fp {

using namespace Xbyak::util;

Range result_range(const Arith& a) {
  if (a.single) return {1023 - 125, 1023 + 127};
  if (a.op == Op::Add || a.op == Op::Sub) return {1, 0x7fd};
  if (a.op == Op::Fused) return {2, 0x7fd};  // not tiny (below, |x| < 2^1022 anyway)
  return {128, 0x7fe};
}

void exponent_into_edx(Emitter& e, const Xbyak::Reg64& bits) {
  e.lea(rdx, ptr[bits + bits]);  // without the sign
  e.shr(rdx, 53);
}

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

namespace {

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

}  // namespace

void slow_if_single_midpoint(Emitter& e, Xbyak::Label& slow) {
  e.movq(rax, xmm2);
  e.and_(eax, 0x1fffffff);
  e.cmp(eax, 0x10000000);
  e.je(slow, Xbyak::CodeGenerator::T_NEAR);
}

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

}  // namespace ppcsim::jit::host_fp
