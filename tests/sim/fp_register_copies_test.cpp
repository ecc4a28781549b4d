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

}  // namespace
