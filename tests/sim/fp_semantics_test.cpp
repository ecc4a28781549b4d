// Floating-point instructions run in a guest, checking what the core's
// tables cannot: how results and status reach FRT, the FPSCR and CR1
// (FX only on a change from 0 to 1, the summaries, suppressed results and
// scaled exponents with the enables set, no trap), the FPSCR moves, fsel,
// compares into CR, single rounding of fused single forms, and that the
// host's floating-point state neither changes nor reaches the guest.
#include <gtest/gtest.h>

#include <cfenv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "encode.hpp"
#include "fpscr.hpp"
#include "test_machine.hpp"
#include "test_names.h"

using namespace enc;
namespace fs = ppcsim::fpscr;

namespace {

using u64 = std::uint64_t;

// A-form arithmetic: FRT=1, FRA=2, FRB=3, FRC=4.
constexpr u32 fa(u32 po, u32 xo, u32 rc = 0) { return A(po, 1, 2, 3, 4, xo, rc); }
constexpr u32 kFadd = 21, kFsub = 20, kFmul = 25, kFdiv = 18, kFmadd = 29, kFsel = 23;
constexpr u32 mffs(u32 frt, u32 rc = 0) { return X(63, frt, 0, 0, 583, rc); }
constexpr u32 mtfsf(u32 flm, u32 frb, u32 rc = 0) { return 63u << 26 | flm << 17 | frb << 11 | 711u << 1 | rc; }
constexpr u32 mtfsfi(u32 bf, u32 u, u32 rc = 0) { return 63u << 26 | bf << 23 | u << 12 | 134u << 1 | rc; }
constexpr u32 mtfsb0(u32 bt) { return X(63, bt, 0, 0, 70); }
constexpr u32 mtfsb1(u32 bt) { return X(63, bt, 0, 0, 38); }
constexpr u32 mcrfs(u32 bf, u32 bfa) { return X(63, bf << 2, bfa << 2, 0, 64); }
constexpr u32 fcmpu(u32 bf, u32 fra, u32 frb) { return X(63, bf << 2, fra, frb, 0); }
constexpr u32 fcmpo(u32 bf, u32 fra, u32 frb) { return X(63, bf << 2, fra, frb, 32); }
constexpr u32 fctiw(u32 frt, u32 frb) { return X(63, frt, 0, frb, 14); }

constexpr u64 kOne = 0x3ff0000000000000, kTwo = 0x4000000000000000, kHalf = 0x3fe0000000000000;
constexpr u64 kInf = 0x7ff0000000000000, kMax = 0x7fefffffffffffff, kMinNormal = 0x0010000000000000;
constexpr u64 kQNaN = 0x7ff8000000000000, kSign = u64{1} << 63;
constexpr u64 kOneAndAQuarterUlp = 0x3ca0000000000000;  // 2^-53: 1 + this is inexact
constexpr std::uint32_t kPlusNormal = 0x04u << 12, kMinusNormal = 0x08u << 12, kPlusInf = 0x05u << 12;
constexpr std::uint32_t kMinusDenormal = 0x18u << 12, kQuietNaN = 0x11u << 12;

struct Case {
  std::string name;
  std::vector<u32> code;
  std::vector<std::pair<int, u64>> f_in = {};
  std::uint32_t fpscr_in = 0;
  std::vector<std::pair<int, u64>> f_out = {};
  std::optional<std::uint32_t> fpscr = {};
  std::optional<u32> cr = {};  // the whole CR afterwards (it starts at 0)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FpSemantics : public ::testing::TestWithParam<Case> {};

TEST_P(FpSemantics, GivesTheArchitectedResultAndStatus) {
  const Case& c = GetParam();
  auto o = simtest::run_code(c.code, [&](ppcsim::Cpu& cpu) {
    for (auto [r, v] : c.f_in) cpu.f[r] = v;
    cpu.fpscr = c.fpscr_in;
  });
  ASSERT_EQ(o.machine->stop.kind, ppcsim::StopKind::Exit) << c.name;
  const ppcsim::Cpu& cpu = o.cpu();
  for (auto [r, v] : c.f_out) EXPECT_EQ(cpu.f[r], v) << c.name << ": f" << r << std::hex << " = " << cpu.f[r];
  if (c.fpscr) {
    EXPECT_EQ(cpu.fpscr, *c.fpscr) << c.name << std::hex << ": FPSCR " << cpu.fpscr;
  }
  if (c.cr) {
    EXPECT_EQ(cpu.cr_word(), *c.cr) << c.name << std::hex << ": CR " << cpu.cr_word();
  }
}

const Case kCases[] = {
    {"an exact sum clears FR and FI and sets FPRF",
     {fa(63, kFadd)},
     {{2, kOne}, {3, kOne}},
     fs::kFR | fs::kFI,
     {{1, kTwo}},
     kPlusNormal},
    {"the first inexact result sets XX, FX and FI; the record form copies FX into CR1",
     {fa(63, kFadd, 1)},
     {{2, kOne}, {3, kOneAndAQuarterUlp}},
     0,
     {{1, kOne}},
     fs::kFX | fs::kXX | fs::kFI | kPlusNormal,
     0x08000000},
    {"FX is set only when an exception bit changes from 0 to 1",
     {fa(63, kFadd)},
     {{2, kOne}, {3, kOneAndAQuarterUlp}},
     fs::kXX,
     {{1, kOne}},
     fs::kXX | fs::kFI | kPlusNormal},
    {"FR when rounding increased the magnitude",
     {fa(63, kFsub)},
     {{2, kSign | kOne}, {3, 0x3ca8000000000000}},  // -1 - 1.5 * 2^-53 rounds to -(1 + 2^-52)
     3 << 0,                                        // toward -infinity
     {{1, kSign | 0x3ff0000000000001}},
     fs::kFX | fs::kXX | fs::kFR | fs::kFI | kMinusNormal | 3},
    {"overflow without OE: infinity, OX XX FI",
     {fa(63, kFmul)},
     {{2, kMax}, {4, kTwo}},
     0,
     {{1, kInf}},
     fs::kFX | fs::kOX | fs::kXX | fs::kFI | kPlusInf},
    {"overflow with OE: the exponent scaled down by 1536, FEX set, no trap",
     {fa(63, kFmul, 1)},
     {{2, 0x7fe0000000000000}, {4, kTwo}},  // 2^1024 * 2^-1536 = 2^-512
     fs::kOE,
     {{1, 0x1ff0000000000000}},
     fs::kFX | fs::kFEX | fs::kOX | fs::kOE | kPlusNormal,
     0x0d000000},
    {"underflow with UE: the exponent scaled up by 1536, exact so no XX",
     {fa(63, kFmul)},
     {{2, kMinNormal}, {4, kHalf}},  // 2^-1023 * 2^1536 = 2^513
     fs::kUE,
     {{1, 0x6000000000000000}},
     fs::kFX | fs::kFEX | fs::kUX | fs::kUE | kPlusNormal},
    {"a tiny exact result without UE is no underflow",
     {fa(63, kFmul)},
     {{2, kSign | kMinNormal}, {4, kHalf}},
     0,
     {{1, kSign | 0x0008000000000000}},
     kMinusDenormal},
    {"invalid with VE: FRT and FPRF kept, VXISI VX FEX, no trap",
     {fa(63, kFsub, 1)},
     {{1, kTwo}, {2, kInf}, {3, kInf}},
     fs::kVE | kPlusNormal,
     {{1, kTwo}},
     fs::kFX | fs::kFEX | fs::kVX | fs::kVXISI | fs::kVE | kPlusNormal,
     0x0e000000},
    {"invalid without VE: the default quiet NaN",
     {fa(63, kFmul)},
     {{2, kInf}, {4, 0}},
     0,
     {{1, kQNaN}},
     fs::kFX | fs::kVX | fs::kVXIMZ | kQuietNaN},
    {"divide by zero with ZE: FRT kept, ZX FEX",
     {fa(63, kFdiv)},
     {{1, kHalf}, {2, kOne}, {3, 0}},
     fs::kZE,
     {{1, kHalf}},
     fs::kFX | fs::kFEX | fs::kZX | fs::kZE},
    {"infinity times zero with a signalling-NaN addend: VXIMZ and VXSNAN, the addend made quiet",
     {fa(63, kFmadd)},
     {{2, kInf}, {4, 0}, {3, 0x7ff0000000000001}},
     0,
     {{1, 0x7ff8000000000001}},
     fs::kFX | fs::kVX | fs::kVXSNAN | fs::kVXIMZ | kQuietNaN},
    {"a signalling NaN operand is returned quiet with VXSNAN",
     {fa(63, kFadd)},
     {{2, kOne}, {3, 0xfff0000000000001}},
     0,
     {{1, 0xfff8000000000001}},
     fs::kFX | fs::kVX | fs::kVXSNAN | kQuietNaN},
    // a*c = 1 + 2^-29 + 2^-60, + b = 1 + 2^-24 + 2^-60: just above a half-way
    // point of single precision, which rounding to double first would lose.
    {"fmadds rounds once, to single",
     {fa(59, kFmadd)},
     {{2, 0x3ff0000004000000}, {4, 0x3ff0000004000000}, {3, 0x3e6f000000000000}},
     0,
     {{1, 0x3ff0000020000000}},
     fs::kFX | fs::kXX | fs::kFR | fs::kFI | kPlusNormal},
    {"fsel takes FRC for +0, -0 and positive FRA, FRB for negative and NaN",
     {A(63, 10, 20, 31, 30, kFsel), A(63, 11, 21, 31, 30, kFsel), A(63, 12, 22, 31, 30, kFsel),
      A(63, 13, 23, 31, 30, kFsel)},
     {{20, 0}, {21, kSign}, {22, kSign | kOne}, {23, kQNaN}, {30, kTwo}, {31, kHalf}},
     fs::kXX,
     {{10, kTwo}, {11, kTwo}, {12, kHalf}, {13, kHalf}},
     fs::kXX},
    {"fcmpu sets the CR field and FPCC; fcmpo of a quiet NaN raises VXVC",
     {fcmpu(2, 2, 3), fcmpo(7, 2, 4)},
     {{2, kOne}, {3, kTwo}, {4, kQNaN}},
     0,
     {},
     fs::kFX | fs::kVX | fs::kVXVC | (0x1u << 12),
     0x00800001},
    {"fcmpu of a signalling NaN raises only VXSNAN; -0 equals +0",
     {fcmpu(0, 2, 3), fcmpu(1, 4, 5)},
     {{2, 0x7ff0000000000001}, {3, kOne}, {4, kSign}, {5, 0}},
     0,
     {},
     fs::kFX | fs::kVX | fs::kVXSNAN | (0x2u << 12),
     0x12000000},
    {"fctiw saturates with VXCVI",
     {fctiw(1, 2), fctiw(3, 4)},
     {{2, 0x41f0000000000000}, {4, 0xc1e0000000200000}},  // 2^32; -(2^31 + 1)
     0,
     {{1, 0x7fffffff}, {3, 0xffffffff80000000}},
     fs::kFX | fs::kVX | fs::kVXCVI | kQuietNaN},
    {"mtfsf cannot set FEX or VX (recomputed) nor the reserved bit; mffs reads it back",
     {mtfsf(0xff, 2), mffs(3)},
     {{2, 0x00000000ffffff07}},
     0,
     {{3, 0x00000000bffff707}},
     0xbffff707},
    {"mtfsf of the enables raises FEX from bits already set",
     {mtfsf(0x02, 2, 1)},
     {{2, 0x80}},  // VE
     fs::kFX | fs::kVX | fs::kVXSNAN,
     {},
     fs::kFX | fs::kFEX | fs::kVX | fs::kVXSNAN | fs::kVE,
     0x0e000000},
    {"mtfsfi 0 sets FX and OX from the immediate, not by the usual rule",
     {mtfsfi(0, 0x9)},
     {},
     fs::kXX,
     {},
     fs::kFX | fs::kOX | fs::kXX},
    {"mtfsb1 of an exception bit also sets FX; FEX and VX cannot be set directly",
     {mtfsb1(5), mtfsb1(1), mtfsb1(2)},
     {},
     0,
     {},
     fs::kFX | fs::kZX},
    {"mtfsb0 of a VX cause clears VX with it", {mtfsb0(8)}, {}, fs::kFX | fs::kVX | fs::kVXISI, {}, fs::kFX},
    {"mcrfs copies a field and clears its exception bits, keeping FR FI FPRF",
     {mcrfs(3, 3), mcrfs(4, 1)},
     {},
     fs::kFX | fs::kVX | fs::kVXVC | fs::kFR | fs::kFI | fs::kUX | fs::kXX | kQuietNaN,
     {},
     fs::kFX | fs::kFR | fs::kFI | kQuietNaN,
     0x000fa000},
    {"the rounding mode set by mtfsfi applies to the next instruction",
     {mtfsfi(7, 2), fa(63, kFadd)},
     {{2, kOne}, {3, kOneAndAQuarterUlp}},
     0,
     {{1, 0x3ff0000000000001}},
     fs::kFX | fs::kXX | fs::kFR | fs::kFI | kPlusNormal | 2},
};

INSTANTIATE_TEST_SUITE_P(Fp, FpSemantics, ::testing::ValuesIn(kCases), suite_test::CaseName());

// The core uses no host floating point: with the host rounding upward and
// every host exception flag raised beforehand, the guest's results are
// those of its own FPSCR, and the host's flags and mode are as they were.
TEST(FpHostState, NeitherReachesNorChangesTheGuest) {
  const std::vector<u32> code = {fa(63, kFadd), A(63, 5, 2, 3, 4, kFdiv), A(59, 6, 2, 3, 4, kFmadd)};
  auto setup = [](ppcsim::Cpu& cpu) {
    cpu.f[2] = kOne;
    cpu.f[3] = kOneAndAQuarterUlp;
    cpu.f[4] = 0x4008000000000000;  // 3
  };
  const auto reference = simtest::run_code(code, setup);
  const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  for (int mode : modes) {
    std::fesetround(mode);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT | FE_OVERFLOW);
    const auto o = simtest::run_code(code, setup);
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    const int round = std::fegetround();
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(flags, FE_INEXACT | FE_OVERFLOW) << "host mode " << mode;
    EXPECT_EQ(round, mode);
    for (int r : {1, 5, 6}) EXPECT_EQ(o.cpu().f[r], reference.cpu().f[r]) << "f" << r << " under host mode " << mode;
    EXPECT_EQ(o.cpu().fpscr, reference.cpu().fpscr) << "host mode " << mode;
  }
}

}  // namespace
