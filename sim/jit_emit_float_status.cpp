// The status an operation leaves to the next one (jit_emit_float_fast.cpp
// has the overview; Operation says when): the FR, FI and FPRF of a normal
// or zero result, written from what an operation left (FpStatusLeft) where
// a handler call or an out-of-line path needs the FPSCR whole, and which
// instructions may stand between the two operations.
#include "fp_ieee.hpp"
#include "fpscr.hpp"
#include "jit_emit_float_fast.hpp"

namespace ppcsim::jit::host_fp {

using namespace Xbyak::util;

void class_of_normal(Emitter& e) {
  static_assert(fp::result_class(0x3ff0000000000000) == 4u << 12 && fp::result_class(0xbff0000000000000) == 8u << 12);
  e.shr(rax, 63);
  e.lea(eax, ptr[rax * 4 + 4]);
  e.shl(eax, 12);
}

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

void status_of_zero(Emitter& e) {
  static_assert(fp::result_class(0) == 0x2000 && fp::result_class(fp::kSign) == 0x12000);
  e.shr(rax, 63);
  e.shl(eax, 16);
  e.lea(ecx, ptr[rax + 0x2000]);
}

void write_left(Emitter& e, bool rounding, std::uint8_t how) {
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

namespace {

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

}  // namespace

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

}  // namespace ppcsim::jit::host_fp

namespace ppcsim::jit {

void write_left_fp_status(Emitter& e, std::uint8_t how) { host_fp::write_left(e, true, how); }

}  // namespace ppcsim::jit
