// Rows of up to four double sums, differences and products that each
// leave their status to the next (jit_emit_float_fast.cpp has the
// overview): their results made first, their ranges checked two lanes at
// a time, each result checked alone out of line, and every operation to
// its handler in order where one is still not taken.
#include <algorithm>
#include <utility>

#include "jit_emit_float_fast.hpp"

namespace ppcsim::jit::host_fp {

using namespace Xbyak::util;

namespace {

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

}  // namespace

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

}  // namespace ppcsim::jit::host_fp
