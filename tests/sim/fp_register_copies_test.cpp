// The translator's xmm copies of FPRs (sim/jit_fp_cache.hpp): a block loads
// five FPRs and computes a sixth, so that copies sit in the first and the
// fused operations' scratch registers, then runs one instruction that
// changes an FPR or the xmm registers another way (a handler, an FP-only
// handler, a sign move, an operation on its slow path, a fused operation,
// an access's exact path that goes on, a fault), then reads all six. Every
// engine must store the bytes the interpreter stores (run_code throws when
// the translated, warming, verified and interpreted runs differ).
#include <elf.h>
#include <gtest/gtest.h>

#include <bit>

#include "encode.hpp"
#include "run_case.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;
using u64 = std::uint64_t;

constexpr u32 fmadd(u32 t, u32 a, u32 c, u32 b) { return A(63, t, a, b, c, 29); }
constexpr u32 fmadds(u32 t, u32 a, u32 c, u32 b) { return A(59, t, a, b, c, 29); }
constexpr u32 fmsub(u32 t, u32 a, u32 c, u32 b) { return A(63, t, a, b, c, 28); }
constexpr u32 fsub(u32 t, u32 a, u32 b) { return A(63, t, a, b, 0, 20); }
constexpr u32 funary(u32 t, u32 b, u32 xo) { return X(63, t, 0, b, xo); }
constexpr u32 mtfsf(u32 flm, u32 frb) { return 63u << 26 | flm << 17 | frb << 11 | 711u << 1; }

// r4: the operands (doubles at 0..40, a single at 48, an FPSCR image at
// 56); r7: the results.
constexpr u64 kDoubles[] = {0x3ff8000000000000,   // 1.5
                            0x4002000000000000,   // 2.25
                            0x3fd5555555555555,   // 1/3
                            0xc01c000000000000,   // -7
                            0x0010000000000001,   // just above the smallest normal
                            0x3cb0000000000000};  // 2^-52
constexpr u32 kSingle = 0x3e800000;               // 0.25

struct Case {
  const char* name;
  std::vector<u32> middle;
  u32 r5 = 0;  // for the middle's access
  StopKind stop = StopKind::Exit;
};

TEST(FpRegisterCopies, EveryWayAnFprOrAnXmmRegisterChangesIsSeen) {
  constexpr u32 kUnmapped = 0x20000000;
  const Case cases[] = {
      {"nothing between", {}},
      {"lfs (a handler) into a copied FPR", {lfs(1, 4, 48)}},
      {"fctiw (an FP-only handler) into a copied FPR", {funary(3, 2, 14)}},
      {"mtfsf (an FP-only handler) setting round toward zero", {lfd(7, 4, 56), mtfsf(0xff, 7)}},
      {"fmr, fneg, fabs into copied FPRs", {funary(1, 2, 72), funary(3, 3, 40), funary(4, 4, 264)}},
      {"an operation taken by its handler (a denormal product)", {fmul(1, 5, 6)}},
      {"an operation overwriting its own operand", {fadd(2, 2, 2), fmul(3, 3, 2)}},
      // Not followed at once by another operation, it computes its residual
      // (in xmm10-xmm12), a single one its result in xmm8 and xmm9: inexact,
      // so what it leaves there is not zero (a zero product would take the
      // handler, which reads the Cpu struct).
      {"a fused operation (its scratch registers)", {fmadd(7, 1, 2, 4), addi(9, 9, 1)}},
      {"a single fused operation", {fmadds(7, 1, 2, 4), addi(9, 9, 1)}},
      {"frsp", {funary(1, 3, 12)}},
      {"an integer store going on after its exact path", {stw(9, 5, 0)}, kCode + 0x200},
      {"an lfd that faults", {lfd(1, 5, 0)}, kUnmapped, StopKind::Unmapped},
      {"an stfd that faults", {stfd(3, 5, 0)}, kUnmapped, StopKind::Unmapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u32> code = {lfd(1, 4, 0),  lfd(2, 4, 8),  lfd(4, 4, 16), lfd(5, 4, 24),
                             lfd(6, 4, 32), lfd(8, 4, 40), fadd(3, 1, 2)};
    code.insert(code.end(), c.middle.begin(), c.middle.end());
    // Read every copy: sums and products of them (sums first: a product
    // with a zero factor takes the handler, which reloads every copy), then
    // the registers themselves.
    for (const u32 w : {fadd(13, 8, 8), fadd(10, 3, 1), fadd(11, 4, 5), fmul(9, 1, 3), fmul(12, 6, 2), stfd(9, 7, 0),
                        stfd(10, 7, 8), stfd(11, 7, 16), stfd(12, 7, 24), stfd(13, 7, 32)})
      code.push_back(w);
    for (u32 f = 1; f <= 8; ++f) code.push_back(stfd(f, 7, static_cast<std::int32_t>(32 + 8 * f)));
    // The operands in the writable code segment (the integer store's case
    // stores next to code), the results in a data segment (stores into the
    // code's page would soon open it, and every block is made again then).
    code.resize(0x200 / 4 + 32, 0);
    const u32 data = kCode + 0x100;
    for (std::size_t k = 0; k < std::size(kDoubles); ++k) {
      code[0x100 / 4 + 2 * k] = static_cast<u32>(kDoubles[k] >> 32);
      code[0x100 / 4 + 2 * k + 1] = static_cast<u32>(kDoubles[k]);
    }
    code[0x100 / 4 + 12] = kSingle;
    code[0x100 / 4 + 14] = 0;  // the FPSCR image for mtfsf: RN = 1 (toward zero)
    code[0x100 / 4 + 15] = 1;
    // The code ends in li r0,1; sc before the data.
    const std::size_t end = 7 + c.middle.size() + 10 + 8;
    code[end] = li(0, 1);
    code[end + 1] = sc();
    const auto bytes = words_to_bytes(code);
    const auto file = build_elf(
        kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_W | PF_X}, {kData, {}, 0x1000, PF_R | PF_W}});
    const auto o = run_image_case(
        file,
        [&](ppcsim::Cpu& cpu) {
          cpu.r[4] = data;
          cpu.r[5] = c.r5;
          cpu.r[7] = kData;
          cpu.r[9] = 0x12345678;
          cpu.fpscr = 0x02000000;  // XX: the host path
        },
        1'000'000);
    if (o) {
      EXPECT_EQ(o->machine->stop.kind, c.stop) << o->machine->stop.detail;
    }
  }
}

// A loop that is one block keeps its FPR copies across its back edge,
// written back only on the way out (jit_fp_cache.hpp's pin). Each round
// loads a value, computes with copies it wrote in earlier rounds (f1 the
// sum, f3 negated each round) and stores one result; then the case's
// instructions, then the back edge; after the loop every FPR is stored.
// Each way the block can be left or the Cpu struct read while copies are
// dirty (a stop at the budget, a side exit, a fault, a handler call, an
// operation's slow path, a return, an FPSCR move before the back edge) must
// leave the interpreter's registers and memory.
constexpr u32 cmpwi(u32 field, u32 ra, std::int32_t v) { return D(11, field << 2, ra, v); }
constexpr u32 bc(u32 bo, u32 bi, std::int32_t bytes) { return B(bo, bi, bytes); }
constexpr u32 kTrue = 12, kFalse = 4;  // BO: branch if the CR bit is set / clear
constexpr u32 kLt = 0, kEq = 2;        // the bit of a field

TEST(FpRegisterCopies, KeptAcrossALoopsBackEdgeAreStoredWhereverSeen) {
  constexpr int kRounds = 100, kOdd = 37;  // kOdd: the round a case's event happens in
  enum class Edge { Bdnz, BltOnCompare, BranchAfterSideExit, BdnzInCalledFunction };
  struct LoopCase {
    const char* name;
    Edge edge;
    std::vector<u32> middle;
    StopKind stop = StopKind::Exit;
    std::vector<std::uint64_t> limits = {1'000'000};
  };
  // The FFT butterfly's fused shape: an fmadd leaving its status to the
  // fmsub right after it (no scratch register), the fmsub followed by an lfd
  // first (it makes its residual in the scratch registers, dropping the
  // copies pinned there); then every FPR it dropped is written again, so the
  // copies go on across the back edge.
  const std::vector<u32> fused = {fmadd(8, 4, 2, 6), fmsub(6, 4, 3, 5), lfd(4, 5, -8),
                                  fsub(5, 4, 8),     lfd(7, 4, 56),     fadd(8, 8, 5)};
  const auto then = [](std::vector<u32> a, const std::vector<u32>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // (patched below: beq cr1, or bdnzt cr1[eq], to the stores after the loop)
  const u32 side_exit = 0xffffffff, counting_side_exit = 0xfffffffe;
  const LoopCase cases[] = {
      {"bdnz",
       Edge::Bdnz,
       {},
       StopKind::Exit,
       {1'000'000, 700, 701, 702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 714}},
      {"blt on the round's compare (a contract's version)",
       Edge::BltOnCompare,
       {},
       StopKind::Exit,
       {1'000'000, 700, 701, 702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 714}},
      {"b after a side exit", Edge::BranchAfterSideExit, {}},
      {"bdnz in a called function, then blr", Edge::BdnzInCalledFunction, {}},
      {"a side exit in round 37", Edge::Bdnz, {cmpwi(1, 9, kOdd), side_exit}},
      {"a side exit counting CTR too, in round 37", Edge::Bdnz, {cmpwi(1, 9, kOdd), counting_side_exit}},
      {"an lfd faulting in round 37", Edge::Bdnz, {lfd(8, 12, 0), addi(12, 12, 8)}, StopKind::Unmapped},
      {"a handler (lfs) every round", Edge::Bdnz, {lfs(8, 4, 48)}},
      // Round toward zero from round 37 on, after the round's operations;
      // then every FPR the handler call made the block forget is copied
      // again before the back edge.
      {"an FPSCR move (mtfsf) in every round",
       Edge::Bdnz,
       {lfd(7, 15, 0), addi(15, 15, 8), mtfsf(0xff, 7), funary(1, 1, 72), funary(3, 3, 72), funary(4, 4, 72),
        funary(5, 5, 72), funary(6, 6, 72), lfd(2, 4, 16), lfd(7, 4, 56)}},
      {"an integer store going on after its exact path", Edge::Bdnz, {stw(9, 14, 0)}},
      {"the fused shape",
       Edge::Bdnz,
       fused,
       StopKind::Exit,
       {1'000'000, 700, 701, 702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 714, 715}},
      // f8 is not written again: its register was the fmsub's scratch, so
      // the back edge goes through the loads.
      {"the fused shape but the last fadd",
       Edge::Bdnz,
       {fused.begin(), fused.end() - 1},
       StopKind::Exit,
       {1'000'000, 700, 701, 702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712, 713, 714, 715}},
      {"the fused shape, then an lfd faulting in round 37", Edge::Bdnz, then(fused, {lfd(8, 12, 0), addi(12, 12, 8)}),
       StopKind::Unmapped},
      // After the handler call every FPR is written again before the back edge.
      {"a handler (lfs), then the fused shape", Edge::Bdnz,
       then(then({lfs(2, 4, 48)}, fused), {funary(1, 1, 72), funary(2, 2, 72), funary(3, 3, 72)})},
  };
  for (const LoopCase& c : cases)
    for (const std::uint64_t limit : c.limits) {
      SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
      std::vector<u32> code = {li(11, kRounds), mtctr(11),     li(9, 0),     lfd(1, 4, 0),
                               lfd(3, 4, 8),    lfd(2, 4, 16), lfd(7, 4, 56)};
      // The called function's loop lies inside a loop around its call
      // (twice), so both have one allocation and the call is a host call,
      // its blr a host return.
      const bool called = c.edge == Edge::BdnzInCalledFunction;
      const std::size_t outer = code.size();
      if (called)
        for (const u32 w : {li(11, kRounds), mtctr(11), 0u /* bl head */, 0u /* b after */}) code.push_back(w);
      const std::size_t call = outer + 2, after_call = outer + 3;
      const std::size_t head = code.size();
      for (const u32 w : {lfd(4, 5, 0), fmul(6, 4, 2), fadd(1, 1, 6), funary(3, 3, 40), fadd(5, 3, 1), stfd(5, 7, 0),
                          addi(5, 5, 8), addi(7, 7, 8), addi(9, 9, 1)})
        code.push_back(w);
      std::vector<std::pair<std::size_t, u32>> to_stores;  // (where, BO)
      for (const u32 w : c.middle) {
        if (w == side_exit || w == counting_side_exit) to_stores.emplace_back(code.size(), w == side_exit ? kTrue : 8);
        code.push_back(w == side_exit || w == counting_side_exit ? 0 : w);
      }
      const auto back = [&](std::size_t from) { return -4 * static_cast<std::int32_t>(from - head); };
      switch (c.edge) {
        case Edge::Bdnz:
          code.push_back(bdnz(back(code.size())));
          break;
        case Edge::BltOnCompare:
          code.push_back(cmpwi(0, 9, kRounds));
          code.push_back(bc(kTrue, kLt, back(code.size())));
          break;
        case Edge::BranchAfterSideExit:
          code.push_back(cmpwi(0, 9, kRounds));
          code.push_back(bc(kTrue, kEq, 8));
          code.push_back(I(back(code.size())));
          break;
        case Edge::BdnzInCalledFunction:
          code.push_back(bdnz(back(code.size())));
          code.push_back(funary(8, 1, 72));  // fmr f8,f1 after the loop, in its block
          code.push_back(blr());
          break;
      }
      const std::size_t after = code.size();
      if (called) {
        for (const u32 w : {addi(20, 20, 1), cmpwi(0, 20, 2)}) code.push_back(w);
        code.push_back(bc(kTrue, kLt, -4 * static_cast<std::int32_t>(code.size() - outer)));
      }
      const std::size_t stores = code.size();
      for (u32 f = 1; f <= 8; ++f) code.push_back(stfd(f, 13, static_cast<std::int32_t>(8 * f)));
      code.push_back(li(0, 1));
      code.push_back(sc());
      if (called) {
        code[call] = I(4 * static_cast<std::int32_t>(head - call), 0, 1);
        code[after_call] = I(4 * static_cast<std::int32_t>(after - after_call));
      }
      for (const auto& [k, bo] : to_stores) code[k] = bc(bo, 4 + kEq, 4 * static_cast<std::int32_t>(stores - k));
      // The operands after the code; the rounds' inputs and results in the
      // data segment, round kOdd's input tiny (its product with 1/3 takes
      // the handler); r12 runs into the unmapped page after it in round kOdd.
      const u32 operands = kCode + 0x400;
      code.resize(0x400 / 4 + 16, 0);
      for (std::size_t k = 0; k < std::size(kDoubles); ++k) {
        code[0x400 / 4 + 2 * k] = static_cast<u32>(kDoubles[k] >> 32);
        code[0x400 / 4 + 2 * k + 1] = static_cast<u32>(kDoubles[k]);
      }
      code[0x400 / 4 + 12] = kSingle;
      // At input_at + 0x800 each round's FPSCR image for mtfsf: XX, round to
      // nearest, from round kOdd on toward zero.
      std::vector<std::uint8_t> inputs(0x800 + 8 * kRounds);
      for (int r = 0; r < kRounds; ++r) {
        const u64 v = r == kOdd ? 0x0010000000000001 : 0x3ff0000000000000 + (u64{static_cast<u32>(r)} << 40);
        const u64 image = r < kOdd ? 0x02000000 : 0x02000001;
        for (int b = 0; b < 8; ++b) {
          inputs[8 * r + b] = static_cast<std::uint8_t>(v >> (56 - 8 * b));
          inputs[0x800 + 8 * r + b] = static_cast<std::uint8_t>(image >> (56 - 8 * b));
        }
      }
      const auto bytes = words_to_bytes(code);
      const u32 input_at = kData + 0x2000;
      const auto file = build_elf(kCode, {{kCode, bytes, 0x1000, PF_R | PF_W | PF_X},
                                          {kData, {}, 0x1000, PF_R | PF_W},
                                          {input_at, inputs, 0x1000, PF_R | PF_W}});
      const auto o = run_image_case(
          file,
          [&](ppcsim::Cpu& cpu) {
            cpu.r[4] = operands;
            cpu.r[5] = input_at;
            cpu.r[7] = kData;
            cpu.r[12] = input_at + 0x1000 - 8 * kOdd;  // unmapped from round kOdd on
            cpu.r[13] = kData + 0x800;
            cpu.r[14] = kCode + 0x800;  // next to the code
            cpu.r[15] = input_at + 0x800;
            cpu.fpscr = 0x02000000;  // XX: the host path
          },
          limit);
      if (o && limit == 1'000'000) {
        EXPECT_EQ(o->machine->stop.kind, c.stop) << o->machine->stop.detail;
      }
    }
}

// A conditional branch over FPR sign moves is a select (jit_select.cpp):
// the moves are made on the copies, each target keeping its old value where
// the branch is taken. Each round of a loop loads a value (signed zeros,
// infinities, NaNs among them), skips the moves or not by the round's
// parity (a CR field compared just before, or one stored by mtcrf), and
// stores the targets; the loop stops at limits around the selects too.
TEST(FpRegisterCopies, SignMoveSelectsGiveTheInterpretersRegisters) {
  constexpr u32 kFneg = 40, kFmr = 72, kFabs = 264, kFnabs = 136;
  constexpr int kRounds = 60;
  struct Skipped {
    const char* name;
    std::vector<u32> moves;
  };
  const Skipped skipped[] = {
      {"fneg f3,f3", {funary(3, 3, kFneg)}},
      {"fabs f3,f3", {funary(3, 3, kFabs)}},
      {"fnabs f3,f3", {funary(3, 3, kFnabs)}},
      {"fmr f3,f3", {funary(3, 3, kFmr)}},
      {"fneg f5,f3", {funary(5, 3, kFneg)}},
      {"fmr f5,f3", {funary(5, 3, kFmr)}},
      {"fabs f6,f8 (neither copied before)", {funary(6, 8, kFabs)}},
      {"four, each from the one before",
       {funary(3, 3, kFneg), funary(5, 3, kFabs), funary(6, 5, kFnabs), funary(7, 6, kFmr)}},
  };
  constexpr u64 kInputs[] = {0x3ff8000000000000, 0xc002000000000000, 0x8000000000000000, 0,
                             0xfff8000000000001, 0x7ff0000000000000, 0xfe3c6d8a3e1c2c00};
  for (const Skipped& k : skipped)
    for (const bool stored_field : {false, true})
      for (const u32 bo : {kTrue, kFalse})
        for (const std::uint64_t limit :
             {std::uint64_t{1'000'000}, std::uint64_t{700}, std::uint64_t{703}, std::uint64_t{707}}) {
          SCOPED_TRACE(std::string(k.name) + (stored_field ? ", mtcrf" : ", cmpwi") +
                       (bo == kTrue ? ", beq" : ", bne") + ", limit " + std::to_string(limit));
          std::vector<u32> code = {li(11, kRounds), mtctr(11),     li(9, 0),      lfd(1, 4, 0),
                                   lfd(2, 4, 8),    lfd(5, 4, 16), lfd(6, 4, 24), lfd(7, 4, 32)};
          const std::size_t head = code.size();
          for (const u32 w : {lfd(3, 5, 0), addi(5, 5, 8), rlwinm(10, 9, 1, 30, 30)}) code.push_back(w);
          // The round's parity as cr7[EQ] (mtcrf) or cr0[EQ] (r10 = 0 on even rounds).
          code.push_back(stored_field ? mtcrf(1, 10) : cmpwi(0, 10, 0));
          code.push_back(bc(bo, stored_field ? 28 + kEq : kEq, 4 * static_cast<std::int32_t>(k.moves.size() + 1)));
          code.insert(code.end(), k.moves.begin(), k.moves.end());
          for (const u32 w : {fadd(1, 1, 5), stfd(3, 7, 0), stfd(5, 7, 8), stfd(6, 7, 16), stfd(7, 7, 24),
                              fadd(5, 5, 2), addi(7, 7, 32), addi(9, 9, 1)})
            code.push_back(w);
          code.push_back(bdnz(-4 * static_cast<std::int32_t>(code.size() - head)));
          for (u32 f = 1; f <= 8; ++f) code.push_back(stfd(f, 13, static_cast<std::int32_t>(8 * f)));
          code.push_back(li(0, 1));
          code.push_back(sc());
          code.resize(0x200 / 4 + 10, 0);
          for (std::size_t j = 0; j < 5; ++j) {
            code[0x200 / 4 + 2 * j] = static_cast<u32>(kDoubles[j] >> 32);
            code[0x200 / 4 + 2 * j + 1] = static_cast<u32>(kDoubles[j]);
          }
          std::vector<std::uint8_t> inputs(8 * kRounds);
          for (int r = 0; r < kRounds; ++r)
            for (int b = 0; b < 8; ++b)
              inputs[8 * r + b] = static_cast<std::uint8_t>(kInputs[r % std::size(kInputs)] >> (56 - 8 * b));
          const auto bytes = words_to_bytes(code);
          const u32 input_at = kData + 0x2000;
          const auto file = build_elf(kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_X},
                                              {kData, {}, 0x1000, PF_R | PF_W},
                                              {input_at, inputs, 0x1000, PF_R | PF_W}});
          run_image_case(
              file,
              [&](ppcsim::Cpu& cpu) {
                cpu.r[4] = kCode + 0x200;
                cpu.r[5] = input_at;
                cpu.r[7] = kData;
                cpu.r[13] = kData + 0xf00;
                cpu.f[8] = 0xc01c000000000000;  // -7, never loaded
                cpu.fpscr = 0x02000000;
              },
              limit);
        }
}

}  // namespace

// A product written over a factor that had no copy: FRT's new register holds
// no value of FRT until the result, so the check of a zero product for a
// zero factor must read that factor from its word. Here all eight registers
// hold copies (f1's, the oldest, +0 or -0), so FRT takes f1's register; the
// factors 2^-600 make a product that underflows to zero.
TEST(FpRegisterCopies, AZeroProductOverAnUncopiedFactorIsNoZeroFactor) {
  constexpr u64 kTiny = 0x1a70000000000000;  // 2^-600
  for (const bool frt_is_frc : {false, true})
    for (const u64 zero : {u64{0}, u64{1} << 63})
      for (const u32 fpscr : {0u, 0x02000000u, 0x02000020u}) {  // XX clear; set; set and UE
        SCOPED_TRACE(testing::Message() << "FRT is " << (frt_is_frc ? "FRC" : "FRA") << ", f1 " << std::hex << zero
                                        << ", FPSCR " << fpscr);
        std::vector<u32> code;
        for (u32 f = 1; f <= 8; ++f) code.push_back(lfd(f, 4, static_cast<std::int32_t>(8 * (f - 1))));
        code.push_back(frt_is_frc ? fmul(10, 11, 10) : fmul(10, 10, 11));
        code.push_back(fadd(12, 2, 3));  // (leaves the product's FX, UX and XX as they are)
        code.push_back(stfd(10, 7, 0));
        code.push_back(li(0, 1));
        code.push_back(sc());
        code.resize(0x100 / 4);
        for (const u64 v : {zero, kDoubles[0], kDoubles[1], kDoubles[2], kDoubles[3], kDoubles[4], kDoubles[5],
                            u64{0x4000000000000000}}) {
          code.push_back(static_cast<u32>(v >> 32));
          code.push_back(static_cast<u32>(v));
        }
        const auto bytes = words_to_bytes(code);
        const auto file = build_elf(
            kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_X}, {kData, {}, 0x1000, PF_R | PF_W}});
        run_image_case(
            file,
            [&](ppcsim::Cpu& cpu) {
              cpu.r[4] = kCode + 0x100;
              cpu.r[7] = kData;
              cpu.f[10] = cpu.f[11] = kTiny;
              cpu.fpscr = fpscr;
            },
            1'000'000);
      }
}
