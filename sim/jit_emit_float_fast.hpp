// The host-FP fast path's shared parts (jit_emit_float_fast.cpp has its
// overview): the operations it takes, the scalar helpers and the emitters
// each of its modules gives the others. For those modules only; other
// emitters use jit_emit_float.hpp.
#pragma once

#include <cstdint>

#include "jit_emit_float.hpp"

namespace ppcsim::jit::host_fp {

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

bool arith_of(InsnId id, Arith& a);

// On a host with FMA unless use_host_fma turned it off.
bool host_fma();
// Whether arith_on_host takes the instruction (fills a).
bool on_host(InsnId id, int variant, Arith& a);

// Biased exponents (double format) of results taken on the host. Single:
// [2^-125, 2^128), far from single denormals, so the exact value is not tiny
// either. Sums: not tiny (a sum below 2^-1022 would be exact, and so
// denormal) and below 2^1023 for 2Sum. Products and quotients: the residual
// needs 2^-895.
struct Range {
  std::uint32_t lo, hi;
};
Range result_range(const Arith& a);
constexpr std::uint32_t kResidualExponent = 128;  // a quotient's dividend at least 2^-895

// The biased exponent of the double in `bits` (a 64-bit register) into edx.
void exponent_into_edx(Emitter& e, const Xbyak::Reg64& bits);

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
void sum_error(Scalar f, Op op, const Xbyak::Xmm& a, const Xbyak::Xmm& b, const Xbyak::Xmm& s, const Xbyak::Xmm& out);

// To `slow` when the double result in xmm2 lies halfway between two
// singles: the first rounding may have made the tie.
void slow_if_single_midpoint(Emitter& e, Xbyak::Label& slow);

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

// One operation alone, or leaving its status to the next
// (jit_emit_float_lone.cpp). What the usual case does not take is out of
// line, after the block.
void emit_operation(Block& b, const Operation& op);

// Deferred status (jit_emit_float_status.cpp).
// eax = FPRF of the normal number in rax: FG if positive, FL if negative.
void class_of_normal(Emitter& e);
// ecx = FR, FI and FPRF of a normal result rax with residual rcx (above);
// rax, rcx, rdx are lost.
void status_of_normal(Emitter& e);
// ecx = FPRF of the exact zero rax (FR and FI clear); rax is lost.
void status_of_zero(Emitter& e);
// FPRF (and with `rounding` FR and FI, from the residual in xmm7 or made
// from xmm0 and xmm1 as `how` says) of the result an operation before left
// in xmm6, into the FPSCR.
void write_left(Emitter& e, bool rounding, std::uint8_t how = kFpResidualInXmm7);
// How many places after the instruction n places on the next operation
// that takes its status comes (only instructions that may stand between
// before it), or 0.
int next_operation(const Block& b, int n);

// Fused multiply-adds (jit_emit_float_fused.cpp; the proof there).
constexpr std::uint32_t kFusedProductMax = 0x7fc, kFusedAddendMax = 0x7fc;
// r = RN(A * c + B) into xmm2, from xmm0 = a and xmm1 = b.
void fused_rounded(Emitter& e, const Arith& a, const Xbyak::Operand& c);
// xmm0 = a, xmm1 = b loaded. Leaves r in xmm2 (xmm8 the single result and
// xmm9 its d'), p in xmm3; xmm0 and xmm1 kept for fused_residual. A product
// out of range goes to `odd_product` (fused_zero_product) with p in rax.
Xbyak::Xmm fused_result(Emitter& e, const Arith& a, const Xbyak::Operand& c, Xbyak::Label& slow,
                        Xbyak::Label& odd_product, Xbyak::Label& product_taken);
// Out of line: back to `product_taken` when the product p in rax is zero
// because a factor is (not a product too small for a double), else `slow`.
void fused_zero_product(Emitter& e, const FpCache& fp, const view::Float& i, Xbyak::Label& slow,
                        Xbyak::Label& product_taken);
// Into xmm0 the residual of the result fused_result left (xmm1, xmm3-xmm5,
// xmm7 and xmm10-xmm12 change).
void fused_residual(Emitter& e, const Arith& a, const Xbyak::Operand& c);

// Rows of operations (jit_emit_float_group.cpp).
// How many operations from this one on make a group (1: none). The last
// may be a sum or difference with instructions between it and the next
// operation (keeps_operands): its operands then stay in xmm0 and xmm1, as
// a single one's do (FpStatusLeft).
int group_size(const Block& b, bool& keeps_operands);
// The row of `count` operations (group_size) from this one on.
void emit_group(Block& b, int count, bool after_deferred, bool keeps_operands);

}  // namespace ppcsim::jit::host_fp
