// The floating-point emitters' shared parts: the handler call of a row that
// touches only FPRs and the FPSCR (jit_emit_float.cpp), which the host-FP
// fast path (jit_emit_float_fast.cpp) falls back to.
#pragma once

#include "jit_block.hpp"

namespace ppcsim::jit {

// The instruction's handler called with every host register the block uses
// kept, when its row (without Rc) reads and writes only FPRs and the FPSCR
// and cannot stop the run. False, emitting nothing, otherwise.
bool call_fp_only(Block& b);
// The same for a given instruction without Rc (one translated before).
bool call_fp_only(Block& b, InsnId id, const Insn& insn, std::uint32_t pc);

// fmr, fneg, fabs and fnabs without Rc: moves that change only the sign bit,
// made on the FPR copies (alone, or as a select's skipped instructions).
bool is_sign_move(const Decoded& d);

// fadd, fsub, fmul, fdiv, the fused multiply-adds, their single forms and
// frsp (without Rc) computed by the host's SSE unit when that is provably what
// the integer core gives, FPSCR included; the handler call (call_fp_only)
// otherwise. False, emitting nothing, for
// other instructions and variants.
bool arith_on_host(Block& b);

// Whether a block gains from a guard at its entry that tests FPSCR once
// (XX set, RN round to nearest) for all its host operations (Block::fp_known):
// two or more of them before any instruction may_unsettle_fp_guard.
bool fp_guard_pays(const BlockScan& scan);
// Whether the instruction may clear FPSCR[XX] or change FPSCR[RN]: the
// FPSCR moves (and sc, to be safe). Arithmetic, compares and conversions
// only ever set XX and never write RN.
bool may_unsettle_fp_guard(InsnId id);

// What an operation on the host path left for a later one to write
// (Block::fp_status_left): its result in xmm6 (all ones: a handler wrote the
// status already), and its residual in xmm7, or, for a double sum or
// difference, its operands still in xmm0 and xmm1 (nothing between the two
// operations uses xmm0-xmm7), from which the residual is made only where the
// status is written (2Sum's five operations off the usual path).
enum FpStatusLeft : std::uint8_t { kFpResidualInXmm7 = 1, kFpSumOfXmm0Xmm1, kFpDifferenceOfXmm0Xmm1 };

// The FPSCR's FR, FI and FPRF from what an operation left (`how`, nonzero).
// rax, rcx, rdx and xmm3-xmm5, xmm7 change.
void write_left_fp_status(Emitter& e, std::uint8_t how);

// Whether arith_on_host may use the host's fused multiply-add (for the
// rounding residual of products and quotients, and the fused forms); without
// it, only sums, differences and frsp are computed on the host. On by default when the host has it;
// a test turns it off to check the other path. Read at translation.
void use_host_fma(bool on);

}  // namespace ppcsim::jit
