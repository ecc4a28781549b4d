// The translator's host floating-point path (sim/jit_emit_float_fast.cpp)
// against the integer IEEE core: a guest loop sets the FPSCR from a table,
// runs fadd, fsub, fmul, fdiv, the fused multiply-adds, their single forms
// and frsp (and forms whose target is an operand) on the table's operands a, b
// (and c, the fused forms' second factor) and stores each result and the
// FPSCR after it; the translated run, with and without the host's fused
// multiply-add, must store the bytes the interpreter stores. The operands
// aim at the edges of the host path: results at the ends of the range it
// takes, zeros, denormals, infinities and NaNs, cancelling sums, products
// and quotients exactly halfway between two singles, fused products that
// cancel the addend, are exact, or tie with it halfway between two doubles
// or singles, every rounding mode,
// XX set and clear, and the enable bits. The same operations run back to
// back too, where all but the last leave their status to the next.
//
// PPCSIM_FP_HOST_CASES=N PPCSIM_FP_HOST_SEED=S build/tests/ppcsim_fp_host_path_test
// runs a longer campaign (N cases in rounds of 50000).
#include <elf.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "encode.hpp"
#include "fpscr.hpp"
#include "jit_emit_float.hpp"
#include "test_machine.hpp"

namespace {

using namespace enc;
using u64 = std::uint64_t;
namespace fs = ppcsim::fpscr;

constexpr u32 mffs(u32 frt) { return X(63, frt, 0, 0, 583); }
constexpr u32 mtfsf(u32 flm, u32 frb) { return 63u << 26 | flm << 17 | frb << 11 | 711u << 1; }

struct Operation {
  const char* text;
  u32 word;
  u32 frt;
};
// f1 = a, f2 = b, f31 = c from the table; the last three change them, so
// they come last.
constexpr u32 kFadd = 21, kFsub = 20, kFmul = 25, kFdiv = 18;
constexpr u32 kFmsub = 28, kFmadd = 29, kFnmsub = 30, kFnmadd = 31, kFrsp = 12;
const Operation kOperations[] = {
    {"fadd f3,f1,f2", A(63, 3, 1, 2, 0, kFadd), 3},
    {"fsub f3,f1,f2", A(63, 3, 1, 2, 0, kFsub), 3},
    {"fmul f3,f1,f2", A(63, 3, 1, 0, 2, kFmul), 3},
    {"fdiv f3,f1,f2", A(63, 3, 1, 2, 0, kFdiv), 3},
    {"fadds f3,f1,f2", A(59, 3, 1, 2, 0, kFadd), 3},
    {"fsubs f3,f1,f2", A(59, 3, 1, 2, 0, kFsub), 3},
    {"fmuls f3,f1,f2", A(59, 3, 1, 0, 2, kFmul), 3},
    {"fdivs f3,f1,f2", A(59, 3, 1, 2, 0, kFdiv), 3},
    {"fsub f3,f1,f1", A(63, 3, 1, 1, 0, kFsub), 3},
    {"fmuls f3,f2,f2", A(59, 3, 2, 0, 2, kFmul), 3},
    {"fdivs f3,f2,f1", A(59, 3, 2, 1, 0, kFdiv), 3},
    {"fmadd f3,f1,f31,f2", A(63, 3, 1, 2, 31, kFmadd), 3},
    {"fmsub f3,f1,f31,f2", A(63, 3, 1, 2, 31, kFmsub), 3},
    {"fnmadd f3,f1,f31,f2", A(63, 3, 1, 2, 31, kFnmadd), 3},
    {"fnmsub f3,f1,f31,f2", A(63, 3, 1, 2, 31, kFnmsub), 3},
    {"fmadds f3,f1,f31,f2", A(59, 3, 1, 2, 31, kFmadd), 3},
    {"fmsubs f3,f1,f31,f2", A(59, 3, 1, 2, 31, kFmsub), 3},
    {"fnmadds f3,f1,f31,f2", A(59, 3, 1, 2, 31, kFnmadd), 3},
    {"fnmsubs f3,f1,f31,f2", A(59, 3, 1, 2, 31, kFnmsub), 3},
    {"fmadd f3,f1,f1,f1", A(63, 3, 1, 1, 1, kFmadd), 3},
    {"frsp f3,f1", X(63, 3, 0, 1, kFrsp), 3},
    {"frsp f3,f2", X(63, 3, 0, 2, kFrsp), 3},
    {"fdiv f2,f1,f2", A(63, 2, 1, 2, 0, kFdiv), 2},
    {"fadds f1,f1,f2", A(59, 1, 1, 2, 0, kFadd), 1},
    {"fnmsubs f31,f1,f31,f2", A(59, 31, 1, 2, 31, kFnmsub), 31},
};
// Back to back, each into its own register: all but the last leave their
// status to the next, which writes it before a handler call (a division by
// zero with ZE set then keeps the FPRF before it).
const Operation kRun[] = {
    {"fadd f3,f1,f2", A(63, 3, 1, 2, 0, kFadd), 3},
    {"fdiv f4,f1,f2", A(63, 4, 1, 2, 0, kFdiv), 4},
    {"fmul f5,f1,f2", A(63, 5, 1, 0, 2, kFmul), 5},
    {"fsub f6,f1,f2", A(63, 6, 1, 2, 0, kFsub), 6},
    {"fdivs f7,f1,f2", A(59, 7, 1, 2, 0, kFdiv), 7},
    {"fmuls f8,f1,f2", A(59, 8, 1, 0, 2, kFmul), 8},
    {"fadds f9,f1,f2", A(59, 9, 1, 2, 0, kFadd), 9},
    {"fdiv f10,f2,f1", A(63, 10, 2, 1, 0, kFdiv), 10},
    {"fmadd f11,f1,f31,f2", A(63, 11, 1, 2, 31, kFmadd), 11},
    {"fnmsub f12,f1,f31,f2", A(63, 12, 1, 2, 31, kFnmsub), 12},
    {"fmsubs f13,f1,f31,f2", A(59, 13, 1, 2, 31, kFmsub), 13},
    {"fdiv f14,f2,f31", A(63, 14, 2, 31, 0, kFdiv), 14},
    {"fnmadds f15,f1,f31,f2", A(59, 15, 1, 2, 31, kFnmadd), 15},
    {"fmadd f16,f31,f2,f1", A(63, 16, 31, 1, 2, kFmadd), 16},
    {"frsp f17,f1", X(63, 17, 0, 1, kFrsp), 17},
};
// Runs of sums, differences and products that read no result of the run
// before them (the first four, the next three): their results are made
// first and their ranges checked together; an operation reading one of
// the run's results (f10 reads f7) ends it.
const Operation kGroupedRun[] = {
    {"fmul f3,f1,f2", A(63, 3, 1, 0, 2, kFmul), 3},        {"fadd f4,f1,f2", A(63, 4, 1, 2, 0, kFadd), 4},
    {"fsub f5,f2,f1", A(63, 5, 2, 1, 0, kFsub), 5},        {"fmul f6,f2,f31", A(63, 6, 2, 0, 31, kFmul), 6},
    {"fadd f7,f3,f4", A(63, 7, 3, 4, 0, kFadd), 7},        {"fmul f8,f5,f6", A(63, 8, 5, 0, 6, kFmul), 8},
    {"fsub f9,f1,f31", A(63, 9, 1, 31, 0, kFsub), 9},      {"fadd f10,f7,f8", A(63, 10, 7, 8, 0, kFadd), 10},
    {"fmul f11,f10,f10", A(63, 11, 10, 0, 10, kFmul), 11}, {"fmul f12,f9,f1", A(63, 12, 9, 0, 1, kFmul), 12},
    {"fmul f13,f2,f31", A(63, 13, 2, 0, 31, kFmul), 13},   {"fsub f14,f11,f2", A(63, 14, 11, 2, 0, kFsub), 14},
    {"fadd f15,f31,f31", A(63, 15, 31, 31, 0, kFadd), 15}, {"fmul f16,f1,f1", A(63, 16, 1, 0, 1, kFmul), 16},
    {"frsp f17,f1", X(63, 17, 0, 1, kFrsp), 17},
};
// The same with loads, stores and an address addition after some of them:
// a run may end in a sum or difference with such instructions before the
// next operation, which leaves its status across them.
const Operation kGroupedSpreadRun[] = {
    kGroupedRun[0],
    kGroupedRun[1],
    kGroupedRun[2],
    {nullptr, stfd(3, 4, 0), 0},
    {nullptr, lfd(30, 3, -32), 0},  // f0 of this case again
    kGroupedRun[3],
    kGroupedRun[4],
    {nullptr, addi(6, 4, 8), 0},
    kGroupedRun[5],
    kGroupedRun[6],
    {nullptr, lfd(30, 3, -32), 0},
    {nullptr, stfd(9, 4, 8), 0},
    kGroupedRun[7],
    kGroupedRun[8],
    kGroupedRun[9],
    kGroupedRun[10],
    kGroupedRun[11],
    {nullptr, stfd(14, 4, 16), 0},
    kGroupedRun[12],
    kGroupedRun[13],
    kGroupedRun[14],
};
constexpr u32 kRunStatus = 18;  // the FPSCR after the run
constexpr std::size_t kCaseBytes = 32;

// What the guest loop does per case after loading f0 = the FPSCR image,
// f1 = a and f2 = b, and the doublewords it stores.
struct Shape {
  std::vector<u32> body;
  std::vector<std::string> slots;
};

// Each operation with the FPSCR set before it; its result and the FPSCR after it.
Shape one_at_a_time() {
  Shape s;
  for (const Operation& op : kOperations) {
    s.body.insert(s.body.end(), {mtfsf(0xff, 0), op.word, mffs(4), stfd(op.frt, 4, 0), stfd(4, 4, 8), addi(4, 4, 16)});
    s.slots.insert(s.slots.end(), {op.text, std::string("FPSCR after ") + op.text});
  }
  return s;
}

// After the FPSCR is set: the operations in a block of their own, entered
// with the new FPSCR, whose guard tests it once for all of them (or leaves
// for the version that tests it at each), or in the same block after it.
std::vector<u32> set_fpscr(bool own_block) {
  if (own_block) return {mtfsf(0xff, 0), I(4)};  // b .+4
  return {mtfsf(0xff, 0)};
}

// A run above; every result and the FPSCR after the run.
Shape back_to_back(bool own_block, std::span<const Operation> run = kRun) {
  Shape s;
  s.body = set_fpscr(own_block);
  for (const Operation& op : run) s.body.push_back(op.word);
  s.body.push_back(mffs(kRunStatus));
  for (u32 f = 3; f <= kRunStatus; ++f) s.body.push_back(stfd(f, 4, static_cast<std::int32_t>(8 * (f - 3))));
  s.body.push_back(addi(4, 4, static_cast<std::int16_t>(8 * (kRunStatus - 2))));
  for (const Operation& op : run)
    if (op.text) s.slots.push_back(op.text);  // (else a word between)
  s.slots.push_back("FPSCR after the run");
  return s;
}

// The run with stores, loads and an address addition between the
// operations, which leave their status across them to the next; a
// compare's CR field stays unstored across all of them until mfcr reads it.
Shape with_accesses_between(bool own_block) {
  Shape s;
  s.body = set_fpscr(own_block);
  s.body.push_back(X(31, 1 << 2, 3, 4, 0));  // cmpw cr1,r3,r4
  for (const Operation& op : kRun) {
    s.body.push_back(op.word);
    s.body.push_back(stfd(op.frt, 4, static_cast<std::int32_t>(8 * (op.frt - 3))));
    s.body.push_back(lfd(30, 3, -32));  // f0 of this case again
    s.body.push_back(addi(6, 4, 8));
  }
  s.body.push_back(mffs(kRunStatus));
  s.body.push_back(mfcr(7));
  s.body.push_back(stfd(kRunStatus, 4, static_cast<std::int32_t>(8 * (kRunStatus - 3))));
  s.body.push_back(addi(4, 4, static_cast<std::int16_t>(8 * (kRunStatus - 2))));
  for (const Operation& op : kRun) s.slots.push_back(op.text);
  s.slots.push_back("FPSCR after the run");
  return s;
}

struct Case {
  std::uint32_t fpscr;
  u64 a, b, c;
};

// Biased exponents where the host path's decisions change: the ends of the
// double range, the residual's 2^-895, the single range and their neighbours.
const int kEdgeExponents[] = {0,   1,   2,    3,    60,   126,  127,  128,  129,  896,  897,  898,
                              899, 900, 1023, 1149, 1150, 1151, 1152, 2043, 2044, 2045, 2046, 2047};

// Operands the random ones seldom make, each run with XX clear and set.
constexpr u64 kMax = 0x7fefffffffffffff, kSign = u64{1} << 63;
// The fused forms' c is 1 unless given.
struct Edge {
  u64 a, b, c = 0x3ff0000000000000;
};
const Edge kEdges[] = {
    {kMax, 0xfca8000000000000},                // 2Sum's second step overflows: MAX - 1.5 * 2^971
    {kMax | kSign, 0x7ca8000000000000},        // and its negation
    {kMax, 0xfca0000000000000},                // MAX - 2^971
    {0x3ff0000010000000, 0x3c30000000000000},  // 1 + 2^-24 (halfway between singles) + 2^-60
    {0x3ff0000010000000, 0xbc30000000000000},  // 1 + 2^-24 - 2^-60
    {0x4008000018000000, 0x4008000000000000},  // 3 * (1 + 2^-24) and 3: an exact tie of singles
    {0x0020000000000000, 0x8010000000000000},  // 2^-1021 - 2^-1022: the smallest normal, exact
    {0x0020000000000001, 0x8010000000000000},
    {0x1bf0000000000000, 0x0430000000000000},  // products and quotients at the residual's limit
    {0x1000000000000001, 0x3ff0000000000001},
    {0x3810000000000000, 0x3ff0000000000000},  // 2^-126: the smallest normal single
    {0x380fffffffffffff, 0x3ff0000000000001},
    {0x47efffffe0000000, 0x3ff0000000000000},  // the largest single
    {0x47efffffefffffff, 0x3ff0000000000000},  // rounds to it
    {0x47effffff0000000, 0x3ff0000000000000},  // overflows
    {0x0000000000000001, 0x7fe0000000000000},  // a denormal times 2^1023
    // (2 - 2^-52) 2^-1023 = 2^-1022 - 2^-1075, a tie rounded up to 2^-1022:
    // tiny before rounding (UX), though not after (as the host sees it);
    // c = 2^200 keeps other products in range.
    {0x3fffffffffffffff, 0x0008000000000000, 0x4c70000000000000},
    {0x3fffffffffffffff, 0x8000000000000000, 0x0008000000000000},  // the same as a fused a * c + b
    // (1 + 2^-26)(1 + 2^-27) = p + 2^-53, a tie kept at p; b = 2^-53 - 2^-106:
    // the sum is 2^-106 below a double, seen only in the last error term.
    {0x3ff0000004000000, 0x3c9fffffffffffff, 0x3ff0000002000000},
    {0x3ff0000004000000, 0x3ca0000000000000, 0x3ff0000002000000},  // b = 2^-53: exact
    {0x3ff0000004000000, 0x3ca0000000000001, 0x3ff0000002000000},
    {0x3ff0000004000000, 0xbff0000004000000, 0x3ff0000002000000},  // cancels to 2^-27 + 2^-53, exact
    {0x3ff0000004000000, 0xbff0000006000000, 0x3ff0000002000000},  // cancels to 2^-53
    {0x7fbfffffffffffff, 0x7fbfffffffffffff, 0x3ff0000000000000},  // product and addend at 2^1020
    {0x7fc0000000000000, 0xffb0000000000000, 0x3ff0000000000000},  // product 2^1021, addend -2^1020
    {0x1c00000000000000, 0x3ff0000000000000, 0x3ff0000000000001},  // product 2^-895 (1 + 2^-52)
    {0x1a70000000000000, 0x3ff0000000000000, 0x1a70000000000000},  // 2^-600 * 2^-600 + 1: not exact
    {0x1a70000000000000, 0x3ff0000000000001, 0x0000000000000000},  // a zero factor: exactly b
    {0x0000000000000000, 0x3ff0000010000000, 0x3ff0000000000000},  // and for single: b rounded
};

class Operands {
 public:
  // `zeros`: b a zero in a third of the cases, VE and ZE set half the time.
  Operands(u64 seed, bool zeros) : zeros_(zeros), rng_(seed) {}

  Case next() {
    Case c = pair();
    factor(c);
    return c;
  }

 private:
  // a and b for the two-operand operations.
  Case pair() {
    Case c{status(), value(exponent()), 0, 0};
    if (zeros_ && chance(33)) {
      c.b = u64{pick(2)} << 63;
      return c;
    }
    switch (pick(6)) {
      case 0:  // independent
        c.b = value(exponent());
        break;
      case 1:  // close in magnitude: sums cancel or align over a few bits
        c.b = (c.a ^ (u64{pick(2)} << 63)) + static_cast<u64>(static_cast<std::int64_t>(pick(9)) - 4);
        break;
      case 2:  // a product or quotient near an edge exponent
      {
        const int target = kEdgeExponents[pick(std::size(kEdgeExponents))] + static_cast<int>(pick(3)) - 1;
        const int ea = static_cast<int>((c.a >> 52) & 0x7ff);
        const int eb = pick(2) ? target - ea + 1023 : ea - target + 1023;  // for a*b or a/b
        c.b = value(eb < 0 ? 0 : eb > 2047 ? 2047 : eb);
        break;
      }
      case 3:  // b within a few binades of a
      {
        const int ea = static_cast<int>((c.a >> 52) & 0x7ff) + static_cast<int>(pick(121)) - 60;
        c.b = value(ea < 0 ? 0 : ea > 2047 ? 2047 : ea);
        break;
      }
      case 4:  // a halfway between two singles, b a small integer or a power of two
        c.a = (c.a & ~u64{0x1fffffff}) | 0x10000000;
        c.b = value(1023 + static_cast<int>(pick(8)), pick(2) ? 0 : (u64{pick(8)} << 49));
        break;
      default:  // b far below a's last bit, or a zero
        c.b = pick(4) ? value(static_cast<int>(std::max<u64>((c.a >> 52) & 0x7ff, 60) - 54 - pick(6))) : 0;
        if (pick(2)) std::swap(c.a, c.b);
        break;
    }
    return c;
  }

  // c, the fused forms' second factor; a third of the time a and b change
  // to make a * c and b cancel or tie.
  void factor(Case& c) {
    const int ea = static_cast<int>((c.a >> 52) & 0x7ff), eb = static_cast<int>((c.b >> 52) & 0x7ff);
    auto clamp = [](int e) { return e < 0 ? 0 : e > 2047 ? 2047 : e; };
    switch (pick(9)) {
      case 0:  // independent
        c.c = value(exponent());
        break;
      case 1:  // a power of two: an exact product, as in a sum
        c.c = value(1023 + static_cast<int>(pick(7)) - 3, 0);
        break;
      case 2:  // the product at an edge exponent
        c.c = value(clamp(kEdgeExponents[pick(std::size(kEdgeExponents))] + static_cast<int>(pick(3)) - 1 - ea + 1023));
        break;
      case 3:  // the product within 2^-60 .. 2^60 of b
        c.c = value(clamp(eb - ea + 1023 + static_cast<int>(pick(121)) - 60));
        break;
      case 4:  // few bits each: exact products
        c.a = value(ea, rng_() & ~((u64{1} << 40) - 1));
        c.c = value(1023 + static_cast<int>(pick(41)) - 20, rng_() & ~((u64{1} << 40) - 1));
        break;
      case 5:
      case 6: {  // b = -RN(a * c) a few units of its last place apart: cancellation
        c.c = value(clamp(1023 + static_cast<int>(pick(61)) - 30));
        const u64 p = std::bit_cast<u64>(std::bit_cast<double>(c.a) * std::bit_cast<double>(c.c)) ^ kSign;
        c.b = pick(2) ? p + static_cast<u64>(static_cast<std::int64_t>(pick(9)) - 4) : p & ~u64{0xffffffff};
        break;
      }
      default: {  // a * c an odd multiple of half a unit in the last place of b (double or single): a tie
        const int half_ulp = eb - (pick(2) ? 53 : 24) - static_cast<int>(pick(3));
        const int ec = 1023 + static_cast<int>(pick(21)) - 10;
        c.a = value(clamp(half_ulp + 10 - (ec - 1023)), 0);
        c.c = value(ec, ((rng_() & 0x3ff) | 1) << 42);
        break;
      }
    }
  }

  std::uint32_t pick(std::size_t n) { return static_cast<std::uint32_t>(rng_() % n); }
  bool chance(unsigned percent) { return pick(100) < percent; }

  int exponent() { return chance(40) ? kEdgeExponents[pick(std::size(kEdgeExponents))] : static_cast<int>(pick(2048)); }

  u64 value(int e) { return value(e, fraction()); }
  u64 value(int e, u64 f) { return (u64{pick(2)} << 63) | (u64(e) << 52) | (f & ((u64{1} << 52) - 1)); }

  u64 fraction() {
    switch (pick(6)) {
      case 0:
        return 0;
      case 1:
        return ~u64{0};
      case 2:
        return rng_() & ~u64{0x1fffffff};  // a single
      case 3:
        return (rng_() & ~u64{0x1fffffff}) | 0x10000000;  // halfway between two singles
      case 4:
        return u64{1} << pick(52);
      default:
        return rng_();
    }
  }

  // Round to nearest three times in four; XX set half the time; each enable,
  // sticky bit and NI now and then.
  std::uint32_t status() {
    std::uint32_t f = chance(75) ? 0 : pick(4);
    if (chance(50)) f |= fs::kXX;
    if (zeros_ && chance(50)) f |= fs::kVE | fs::kZE;
    if (chance(30)) f |= fs::kFX;
    for (std::uint32_t bit : {fs::kVE, fs::kOE, fs::kUE, fs::kZE, fs::kXE, fs::kNI, fs::kOX, fs::kUX, fs::kZX,
                              fs::kVXSNAN, fs::kVXISI, fs::kVXCVI})
      if (chance(12)) f |= bit;
    f |= static_cast<std::uint32_t>(rng_()) & (fs::kFR | fs::kFI | fs::kFPRF);
    return f;
  }

  bool zeros_;
  std::mt19937_64 rng_;
};

void put64(std::vector<std::uint8_t>& out, std::size_t at, u64 v) {
  for (int k = 0; k < 8; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (56 - 8 * k));
}
u64 get64(const std::uint8_t* p) {
  u64 v = 0;
  for (int k = 0; k < 8; ++k) v = v << 8 | p[k];
  return v;
}

constexpr u32 kTable = 0x10100000;

std::vector<u32> loop_code(const Shape& shape) {
  std::vector<u32> code = {mtctr(5), lfd(0, 3, 0), lfd(1, 3, 8), lfd(2, 3, 16), lfd(31, 3, 24), addi(3, 3, 32)};
  code.insert(code.end(), shape.body.begin(), shape.body.end());
  const auto back = -static_cast<std::int32_t>(4 * (code.size() - 1));
  code.insert(code.end(), {bdnz(back), li(0, 1), sc()});
  return code;
}

std::string hex(u64 v) {
  std::ostringstream o;
  o << std::hex << std::setw(16) << std::setfill('0') << v;
  return o.str();
}

// Runs the cases on the interpreter and translated (with the host's fused
// multiply-add allowed or not) and reports every case whose bytes differ
// (the first few in full); the first round starts with the edge operands.
void check_round(const Shape& shape, bool zeros, u64 seed, std::size_t count, bool with_edges) {
  const std::size_t out_bytes = 8 * shape.slots.size();
  Operands gen(seed, zeros);
  std::vector<Case> cases(count);
  std::vector<std::uint8_t> table(count * kCaseBytes);
  for (std::size_t k = 0; k < count; ++k) {
    cases[k] = gen.next();
    if (with_edges && k < 2 * std::size(kEdges)) {
      const Edge& edge = kEdges[k / 2];
      cases[k] = {k % 2 ? fs::kXX : 0, edge.a, edge.b, edge.c};
    }
    put64(table, k * kCaseBytes, cases[k].fpscr);
    put64(table, k * kCaseBytes + 8, cases[k].a);
    put64(table, k * kCaseBytes + 16, cases[k].b);
    put64(table, k * kCaseBytes + 24, cases[k].c);
  }
  const u32 out = kTable + static_cast<u32>((table.size() + 4095) & ~std::size_t{4095});
  const u32 memsz = out - kTable + static_cast<u32>(count * out_bytes);
  const auto code = simtest::words_to_bytes(loop_code(shape));
  const auto image = ppcsim::parse_elf(simtest::build_elf(
      simtest::kCode,
      {{simtest::kCode, code, static_cast<u32>(code.size()), PF_R | PF_X}, {kTable, table, memsz, PF_R | PF_W}}));
  auto run = [&](bool translate) {
    auto m = std::make_unique<ppcsim::Machine>(image, ppcsim::LoadOptions{});
    m->cpu.r[3] = kTable;
    m->cpu.r[4] = out;
    m->cpu.r[5] = static_cast<u32>(count);
    const ppcsim::RunResult r = ppcsim::run(*m, 100'000'000, false, translate);
    EXPECT_EQ(m->stop.kind, ppcsim::StopKind::Exit);
    return std::pair{std::move(m), r};
  };
  const auto [reference, reference_result] = run(false);
  const std::uint8_t* want = reference->mem.host(out);
  for (bool fma : {true, false}) {
    ppcsim::jit::use_host_fma(fma);
    const auto [translated, result] = run(true);
    ppcsim::jit::use_host_fma(true);
    EXPECT_EQ(simtest::differences(*translated, result, *reference, reference_result), "");
    const std::uint8_t* got = translated->mem.host(out);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < count; ++k) {
      for (std::size_t j = 0; j < shape.slots.size(); ++j) {
        const std::size_t at = k * out_bytes + 8 * j;
        if (std::memcmp(got + at, want + at, 8) == 0) continue;
        if (++wrong > 8) continue;
        ADD_FAILURE() << shape.slots[j] << (fma ? "" : " (no host FMA)") << " seed " << seed << " case " << k
                      << ": fpscr " << hex(cases[k].fpscr) << " a " << hex(cases[k].a) << " b " << hex(cases[k].b)
                      << " c " << hex(cases[k].c) << "\n  translated " << hex(get64(got + at)) << "\n  core       "
                      << hex(get64(want + at));
      }
    }
    EXPECT_EQ(wrong, 0u) << "doublewords that differ" << (fma ? "" : " without host FMA");
  }
}

TEST(FpHostPath, GivesTheIntegerCoresResultsAndStatus) {
  const u64 total = simtest::from_environment("PPCSIM_FP_HOST_CASES", 40000);
  const u64 seed = simtest::from_environment("PPCSIM_FP_HOST_SEED", 1);
  constexpr u64 kRound = 50000;
  const Shape single = one_at_a_time();
  const Shape run = back_to_back(false), spread = with_accesses_between(false);
  const Shape guarded_run = back_to_back(true), guarded_spread = with_accesses_between(true);
  const Shape grouped = back_to_back(true, kGroupedRun), grouped_spread = back_to_back(true, kGroupedSpreadRun);
  for (u64 done = 0, round = 0; done < total && !HasFailure(); done += kRound, ++round) {
    const auto n = static_cast<std::size_t>(std::min(kRound, total - done));
    check_round(single, false, seed + round, n, round == 0);
    for (const Shape* shape : {&run, &spread}) check_round(*shape, true, seed + round, n, round == 0);
    // The shapes of guarded blocks on a quarter of the cases (the edges
    // included), to keep the suite's time: a campaign gives them more.
    const std::size_t quarter = std::max(n / 4, std::min(n, 2 * std::size(kEdges)));
    for (const Shape* shape : {&guarded_run, &guarded_spread, &grouped, &grouped_spread})
      check_round(*shape, true, seed + round, quarter, round == 0);
  }
}

// A block's guard finds FPSCR[XX] set and RN round to nearest once for all
// its operations; an FPSCR move between them may clear XX or change RN, so
// the operations after it test again: an inexact one then sets XX and FX,
// and rounds in the new mode. Instructions that keep both change nothing.
TEST(FpHostPath, OneFpscrTestPerBlockHoldsOnlyUpToAnFpscrMove) {
  struct Move {
    const char* name;
    u32 insn;
  };
  const Move moves[] = {
      {"mtfsb0 XX", X(63, 6, 0, 0, 70)},
      {"mtfsfi 1,0 (UX ZX XX VXSNAN)", 63u << 26 | 1u << 23 | 134u << 1},
      {"mtfsfi 7,3 (toward -infinity)", 63u << 26 | 7u << 23 | 3u << 12 | 134u << 1},
      {"mtfsb1 31 (toward zero)", X(63, 31, 0, 0, 38)},
      {"mtfsf 0xff,f0 (f0 = 0)", mtfsf(0xff, 0)},
      {"mcrfs cr2,1 (clears XX)", X(63, 2 << 2, 1 << 2, 0, 64)},
      {"fcmpu cr1,f1,f2 (keeps both)", X(63, 1 << 2, 1, 2, 0)},
      {"mffs f8 (keeps both)", mffs(8)},
  };
  // 1 + 3/4 of its last place: inexact, rounded up to nearest, down toward zero.
  constexpr u64 kOne = 0x3ff0000000000000, kThreeQuartersUlp = 0x3ca8000000000000;
  for (const Move& move : moves)
    for (const std::uint32_t before : {fs::kXX, fs::summarise(fs::kXX | fs::kXE), 0u, 1u | fs::kXX}) {
      SCOPED_TRACE(std::string(move.name) + " fpscr " + hex(before));
      const std::vector<u32> code = {fadd(3, 1, 2),  fadd(4, 3, 2),  move.insn,     fadd(5, 1, 2),
                                     fadd(6, 5, 2),  mffs(7),        stfd(3, 4, 0), stfd(4, 4, 8),
                                     stfd(5, 4, 16), stfd(6, 4, 24), stfd(7, 4, 32)};
      try {
        const simtest::Outcome o = simtest::run_code(code, [&](ppcsim::Cpu& cpu) {
          cpu.f[0] = 0;
          cpu.f[1] = kOne;
          cpu.f[2] = kThreeQuartersUlp;
          cpu.r[4] = simtest::kData;
          cpu.fpscr = before;
        });
        EXPECT_EQ(o.machine->stop.kind, ppcsim::StopKind::Exit);
      } catch (const std::runtime_error& e) {
        ADD_FAILURE() << e.what();
      }
    }
}

// A grouped operation that goes to its handler after one taken on the host:
// where an enabled invalid operation keeps FPRF (0 * infinity with VE set),
// it must be the class of the result before it, which that one left to it.
TEST(FpHostPath, AGroupedOperationsHandlerKeepsTheClassLeftBeforeIt) {
  constexpr u64 kOneAndHalf = 0x3ff8000000000000, kInfinity = 0x7ff0000000000000;
  const std::vector<u32> code = {fadd(3, 1, 2), fmul(4, 2, 31), fmul(5, 2, 31), mffs(6),
                                 stfd(3, 4, 0), stfd(4, 4, 8),  stfd(6, 4, 16)};
  for (const std::uint32_t before : {fs::summarise(fs::kXX | fs::kVE), fs::kXX}) {
    SCOPED_TRACE("fpscr " + hex(before));
    try {
      const simtest::Outcome o = simtest::run_code(code, [&](ppcsim::Cpu& cpu) {
        cpu.f[1] = kOneAndHalf;
        cpu.f[2] = 0;
        cpu.f[31] = kInfinity;
        cpu.r[4] = simtest::kData;
        cpu.fpscr = before;
      });
      if (before & fs::kVE) {
        EXPECT_EQ(o.cpu().fpscr & fs::kFPRF, 4u << 12);  // a positive normal number's
      }
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A fused multiply-add that leaves its status to the next one and makes no
// residual (FPSCR[XX] set, found so at the block's entry) is taken on the
// host from its result alone: (2 - 2^-52) 2^-1023 + 0 is 2^-1022 - 2^-1075,
// a tie rounded up to 2^-1022, tiny before rounding, so UX (or, with UE
// set, a scaled result), which the host does not see. The next operation
// sets nothing that would hide it.
TEST(FpHostPath, AFusedResultRoundedUpToTheSmallestNormalIsStillTiny) {
  for (const u32 xo : {kFmadd, kFmsub, kFnmadd, kFnmsub})
    for (const std::uint32_t before : {fs::kXX, fs::summarise(fs::kXX | fs::kUE)}) {
      SCOPED_TRACE("xo " + std::to_string(xo) + " fpscr " + hex(before));
      const std::vector<u32> code = {A(63, 11, 1, 2, 31, xo), fadd(13, 3, 3), fadd(14, 3, 3), mffs(18),
                                     stfd(11, 4, 0),          stfd(18, 4, 8)};
      try {
        simtest::run_code(code, [&](ppcsim::Cpu& cpu) {
          cpu.f[1] = 0x3fffffffffffffff;
          cpu.f[2] = 0x8000000000000000;
          cpu.f[31] = 0x0008000000000000;
          cpu.f[3] = 0x3ff0000000000000;
          cpu.r[4] = simtest::kData;
          cpu.fpscr = before;
        });
      } catch (const std::runtime_error& e) {
        ADD_FAILURE() << e.what();
      }
    }
}

struct Between {
  const char* name;
  u32 insn;  // the access, base register r4
  u32 r4;
  ppcsim::StopKind stop;
};

// An operation leaves its status to the next across an access that faults
// (the run stops there) or takes the exact path (the block ends after it):
// the FPSCR there must hold the first operation's FR, FI and FPRF. All three
// engines (translated, --jit-verify, interpreted) must agree. With a product
// before it, the two make a group where FPSCR[XX] is set (its last one
// leaves the status).
TEST(FpHostPath, AnAccessBetweenTwoOperationsSeesTheFirstOnesStatus) {
  using ppcsim::StopKind;
  constexpr u32 kUnmapped = 0x20000000;
  const u32 kDataWord = simtest::kCode + 0x40;  // in the code's own page
  const Between accesses[] = {
      {"stfd to an unmapped page", stfd(3, 4, 0), kUnmapped, StopKind::Unmapped},
      {"lfd from an unmapped page", lfd(5, 4, 8), kUnmapped, StopKind::Unmapped},
      {"lwz from an unmapped page", D(32, 5, 4, 0), kUnmapped, StopKind::Unmapped},
      {"stw into read-only code", D(36, 5, 4, 0), simtest::kCode, StopKind::ReadOnly},
      {"stfd next to writable code", stfd(3, 4, 0), kDataWord, StopKind::Exit},
  };
  struct Pair {
    u64 a, b;
  };
  const Pair operands[] = {
      {0x3ff0000000000000, 0x3c30000000000000},  // 1 + 2^-60: inexact, rounded down
      {0xbff0000000000000, 0x3c30000000000000},  // -1 + 2^-60: inexact, magnitude up
      {0x3ff0000000000000, 0xbff0000000000000},  // 1 - 1: an exact zero
      {0x3ff8000000000000, 0x3fd0000000000000},  // 1.5 + 0.25: exact
  };
  // FR, FI and a class that the first operation must replace; XX set (the
  // host path) or clear (an exact result then goes on from out of line, an
  // inexact one to the handler).
  constexpr std::uint32_t kStatus = fs::kFR | fs::kFI | fs::kFPRF;
  for (const Between& x : accesses)
    for (const Pair& p : operands)
      for (const u32 first : {kFadd, kFsub})
        for (const std::uint32_t before : {fs::kXX | kStatus, kStatus})
          for (const bool grouped : {false, true}) {
            SCOPED_TRACE(std::string(x.name) + " a " + hex(p.a) + " b " + hex(p.b) +
                         (first == kFadd ? " fadd" : " fsub") + " fpscr " + hex(before) + (grouped ? " grouped" : ""));
            std::vector<u32> code = {A(63, 3, 1, 2, 0, first), x.insn, A(63, 4, 1, 1, 0, kFadd), li(0, 1), sc()};
            if (grouped) code.insert(code.begin(), fmul(5, 1, 2));
            code.resize((kDataWord - simtest::kCode) / 4 + 2, 0);
            const bool writable = x.stop == StopKind::Exit;
            const auto bytes = simtest::words_to_bytes(code);
            const auto file =
                writable ? simtest::writable_code_elf(bytes)
                         : simtest::build_elf(simtest::kCode,
                                              {{simtest::kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_X}});
            try {
              const simtest::Outcome o = simtest::run_image(
                  file,
                  [&](ppcsim::Cpu& cpu) {
                    cpu.f[1] = p.a;
                    cpu.f[2] = p.b;
                    cpu.r[4] = x.r4;
                    cpu.fpscr = before;
                  },
                  1'000'000);
              EXPECT_EQ(o.machine->stop.kind, x.stop);
              EXPECT_NE(o.cpu().fpscr & (fs::kFPRF | fs::kFR | fs::kFI), before & (fs::kFPRF | fs::kFR | fs::kFI));
            } catch (const std::runtime_error& e) {
              ADD_FAILURE() << e.what();
            }
          }
}

}  // namespace
