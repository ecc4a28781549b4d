// Random floating-point loops (most of them one block) against the
// interpreter: the translator's FPR copies kept across the back edge, its
// FPSCR guard and checked version, grouped operations, selects over sign moves, an xor's
// byte index, together with what may read or change their state midway: FP
// handlers (fcmpu, frsp), FPSCR moves, a call to a leaf (FP operations, an
// FPSCR move, a compare pending at its blr), an lfd that faults in a later
// round, a store into the loop's own code, a branch over an operation (a
// side exit into a second block), and a stop at random instruction
// counts. Operands and FPSCR come from edge tables (NaNs, denormals, signed
// zeros, infinities, the enables, NI, every rounding mode). run_image_case
// compares the translated, warming, verified and interpreted runs.
//
// PPCSIM_FP_LOOPS=N PPCSIM_FP_LOOPS_SEED=S PPCSIM_FP_LOOPS_FIRST=K
// build/tests/ppcsim_fp_loop_campaign_test runs programs K..K+N-1 of seed S
// (each made from its own seed and index, so a failure reruns alone).
#include <elf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "encode.hpp"
#include "run_case.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using u64 = std::uint64_t;

constexpr u32 kFadd = 21, kFsub = 20, kFmul = 25, kFdiv = 18, kFmadd = 29;
constexpr u32 kSignMoves[] = {72, 40, 264, 136};  // fmr, fneg, fabs, fnabs
constexpr u32 kPlaceholderCall = 0xffff0000;      // patched into bl leaf
constexpr u32 kData0 = 0x200;                     // the operands' offset in the code segment

constexpr u32 fp_op(u32 po, u32 xo, u32 t, u32 a, u32 b, u32 c) {
  return xo == kFmul ? A(po, t, a, 0, c, xo) : xo >= 28 ? A(po, t, a, b, c, xo) : A(po, t, a, b, 0, xo);
}
constexpr u32 mtfsfi7(u32 rn) { return 63u << 26 | 7u << 23 | rn << 12 | 134u << 1; }
constexpr u32 bl(std::int32_t bytes) { return 18u << 26 | (static_cast<u32>(bytes) & 0x03fffffc) | 1; }

struct Program {
  std::vector<std::uint8_t> file;
  u32 fpscr;
  u32 rounds;
  u32 sign_move_at;  // a sign move's address for the store into code, or a data word
  std::vector<std::uint64_t> limits;
};

Program make_program(std::mt19937& rng) {
  const auto pick = [&](u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng); };
  const auto fr = [&] { return 1 + pick(8); };
  const auto sign_move = [&] { return X(63, fr(), 0, fr(), kSignMoves[pick(4)]); };
  constexpr u64 kEdges[] = {0x7ff8000000000001,
                            0x7ff0000000000001,
                            0x000fffffffffffff,
                            0x0010000000000000,
                            0x7ff0000000000000,
                            0x8000000000000000,
                            0,
                            0x7fe0000000000000,
                            0x3ff0000000000000,
                            0xbff0000000000000,
                            0x3fe0000000000000,
                            0x0000000000000001,
                            0x2000000000000000,
                            0x1ff0000000000000,
                            0x4330000000000000,
                            0x3ca0000000000000,
                            0xfff0000000000000};
  // XX clear and set; RN 1-2; VE; all enables; NI; ZE; FX; UE; OE.
  constexpr u32 kFpscrs[] = {0,          0x02000000, 0x02000001, 0x02000002, 0x02000080, 0x020000f8,
                             0x02000004, 0x02000010, 0x22000000, 0x02000020, 0x02000040};

  std::vector<u32> code;
  for (u32 f = 1; f <= 8; ++f) code.push_back(lfd(f, 4, static_cast<std::int32_t>(8 * (f - 1))));
  const std::size_t head = code.size();
  code.push_back(addi(9, 9, 1));
  code.push_back(rlwinm(10, 9, 0, 30, 31));  // r10 = round & 3, for the selects' compares
  const u32 n = 4 + pick(12);
  for (u32 k = 0; k < n; ++k) {
    const u32 r = pick(100);
    if (r < 45) {
      constexpr u32 kOps[] = {kFadd, kFsub, kFmul, kFdiv, kFmadd, 28, 30, 31};
      code.push_back(fp_op(pick(8) == 0 ? 59 : 63, kOps[pick(8)], fr(), fr(), fr(), fr()));
    } else if (r < 55) {
      code.push_back(sign_move());
    } else if (r < 65) {  // a compare, then a branch over one to three sign moves
      const bool on_fp = pick(2);
      code.push_back(on_fp ? X(63, 2 << 2, fr(), fr(), 0) : D(11, 1 << 2, 10, static_cast<std::int32_t>(pick(4))));
      const u32 moves = 1 + pick(3), field = on_fp ? 2 : 1;
      code.push_back(B(pick(2) ? 12 : 4, 4 * field + pick(3), static_cast<std::int32_t>(4 * (moves + 1))));
      // Now and then an operation among them: a branch, not a select (a side
      // exit with the copies dirty, the rest of the round a block of its own).
      const u32 operation_at = pick(3) == 0 ? pick(moves) : moves;
      for (u32 j = 0; j < moves; ++j)
        code.push_back(j == operation_at ? fp_op(63, kFadd, fr(), fr(), fr(), 0) : sign_move());
    } else if (r < 72) {
      code.push_back(stfd(fr(), 7, static_cast<std::int32_t>(8 * pick(16))));
    } else if (r < 77) {
      code.push_back(lfd(fr(), 4, static_cast<std::int32_t>(8 * pick(8))));
    } else if (r < 80) {
      code.push_back(X(63, fr(), 0, fr(), 12));  // frsp
    } else if (r < 83) {
      code.push_back(mtfsfi7(pick(4)));
    } else if (r < 85) {
      code.push_back(X(63, 6, 0, 0, pick(2) ? 70 : 38));  // mtfsb0 / mtfsb1 XX
    } else if (r < 91) {
      code.push_back(X(31, 11, 11, 9, 316));      // xor r11,r11,r9
      code.push_back(rlwinm(12, 11, 2, 22, 29));  // (r11 & 0xff) << 2
      code.push_back(X(31, 11, 13, 12, 23));      // lwzx r11,r13,r12
    } else if (r < 94) {
      code.push_back(kPlaceholderCall);
    } else if (r < 96) {
      code.push_back(lfd(fr(), 14, 0));  // r14 walks toward unmapped memory
      code.push_back(addi(14, 14, 0x100));
    } else if (r < 97) {
      code.push_back(stw(15, 16, 0));  // into the code, or a data word
    } else {
      code.push_back(X(63, 0, fr(), fr(), 0));  // fcmpu cr0
    }
  }
  code.push_back(bdnz(-4 * static_cast<std::int32_t>(code.size() - head)));
  const std::size_t end = code.size();
  for (u32 f = 1; f <= 8; ++f) code.push_back(stfd(f, 7, static_cast<std::int32_t>(128 + 8 * f)));
  code.push_back(li(0, 1));
  code.push_back(sc());
  const std::size_t leaf = code.size();
  for (int j = 0; j < 3; ++j)
    code.push_back(fp_op(63, std::array{kFadd, kFsub, kFmul, kFmadd}[pick(4)], fr(), fr(), fr(), fr()));
  if (pick(3) == 0) code.push_back(mtfsfi7(pick(4)));
  if (pick(2)) code.push_back(D(11, 0, 10, 1));  // cmpwi r10,1: pending at the blr
  code.push_back(blr());
  Program p;
  p.sign_move_at = kData + 0x700;
  for (std::size_t k = head; k < end; ++k) {
    if (code[k] == kPlaceholderCall) code[k] = bl(static_cast<std::int32_t>(4 * (leaf - k)));
    if (code[k] >> 26 == 63 && ((code[k] >> 1 & 0x3ff) == 40 || (code[k] >> 1 & 0x3ff) == 264))
      p.sign_move_at = kCode + 4 * static_cast<u32>(k);
  }
  code.resize(kData0 / 4);
  for (int k = 0; k < 8; ++k) {
    u64 v = pick(3) ? kEdges[pick(std::size(kEdges))] : (u64{rng()} << 32 | rng());
    if (pick(4) == 0) v ^= u64{1} << 63;
    code.push_back(static_cast<u32>(v >> 32));
    code.push_back(static_cast<u32>(v));
  }
  std::vector<std::uint8_t> table(1024);
  for (auto& t : table) t = static_cast<std::uint8_t>(rng());
  const auto bytes = words_to_bytes(code);
  p.file = build_elf(
      kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_W | PF_X}, {kData, table, 0x1000, PF_R | PF_W}});
  p.fpscr = kFpscrs[pick(std::size(kFpscrs))];
  p.rounds = 1 + pick(12);
  p.limits = {1'000'000};
  const u32 most = static_cast<u32>(head + p.rounds * (end - head + 6));
  for (int j = 0; j < 6; ++j) p.limits.push_back(1 + pick(most));
  return p;
}

TEST(FpLoopCampaign, RandomLoopsGiveTheInterpretersState) {
  const u64 count = from_environment("PPCSIM_FP_LOOPS", 25);
  const u64 seed = from_environment("PPCSIM_FP_LOOPS_SEED", 1);
  const u64 first = from_environment("PPCSIM_FP_LOOPS_FIRST", 0);
  for (u64 index = first; index < first + count; ++index) {
    std::seed_seq seeds{static_cast<u32>(seed), static_cast<u32>(seed >> 32), static_cast<u32>(index)};
    std::mt19937 rng(seeds);
    const Program p = make_program(rng);
    for (const std::uint64_t limit : p.limits) {
      SCOPED_TRACE(testing::Message() << "PPCSIM_FP_LOOPS_SEED=" << seed << " PPCSIM_FP_LOOPS_FIRST=" << index
                                      << " PPCSIM_FP_LOOPS=1, limit " << limit);
      run_image_case(
          p.file,
          [&](ppcsim::Cpu& cpu) {
            cpu.r[4] = kCode + kData0;
            cpu.r[7] = kData + 0x800;
            cpu.r[13] = kData;
            cpu.r[14] = kData + 0x1000 - 0x100 * (1 + p.rounds / 2);
            cpu.r[15] = X(63, 1, 0, 1, 136);  // fnabs f1,f1
            cpu.r[16] = p.sign_move_at;
            cpu.ctr = p.rounds;
            cpu.fpscr = p.fpscr;
          },
          limit);
      if (testing::Test::HasFailure()) return;  // the first difference only
    }
  }
}

}  // namespace
