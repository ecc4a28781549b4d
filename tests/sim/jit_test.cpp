// Translated blocks against the interpreter: run_code and run_image make
// every run in both modes and throw on any difference, so these tests pick
// programs that stay in translated code long enough to matter: hot loops,
// instruction limits that land inside blocks, faults after warm-up, and
// stores into code that is already translated.
#include <elf.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <fstream>
#include <sstream>

#include "elf_image.hpp"
#include "encode.hpp"
#include "jit.hpp"
#include "jit_code_buffer.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;
using u32 = std::uint32_t;

TEST(Jit, InstructionLimitStopsAtExactlyNInsideAndBetweenBlocks) {
  // 100 straight-line adds and a branch back: blocks of 64 and 37.
  std::vector<u32> code(100, addi(3, 3, 1));
  code.push_back(I(-400));
  for (std::uint64_t n : {0, 1, 63, 64, 65, 100, 101, 102, 127, 128, 129, 1000, 12345, 99999}) {
    const auto o = run_code(code, {}, n);
    EXPECT_EQ(o.machine->stop.kind, StopKind::InsnLimit) << n;
    EXPECT_EQ(o.result.instructions, n);
    EXPECT_EQ(o.cpu().r[3], n - n / 101);
  }
}

TEST(Jit, HotLoopsGiveTheInterpretersState) {
  // sum += i * 3 ^ (i << 5) over a counted loop, with a call and return.
  const std::vector<u32> code = {
      li(9, 500),
      mtctr(9),                 // 0, 4
      M(21, 10, 11, 5, 0, 26),  // 8: rlwinm r11,r10,5,0,26
      D(7, 12, 10, 3),          // 12: mulli r12,r10,3
      X(31, 12, 13, 11, 316),   // 16: xor r13,r12,r11
      add(3, 3, 13),            // 20
      addi(10, 10, 1),          // 24
      I(16, 0, 1),              // 28: bl 44
      bdnz(-24),                // 32: back to 8
      I(20),                    // 36: b 56 (the exit)
      0,                        // 40: never run
      X(31, 3, 14, 3, 444),     // 44: mr r14,r3
      D(11, 0, 14, 0),          // 48: cmpwi r14,0
      blr(),                    // 52
  };
  const auto o = run_code(code);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  u32 sum = 0;
  for (u32 i = 0; i < 500; ++i) sum += (i * 3) ^ (i << 5);
  EXPECT_EQ(o.cpu().r[3], sum);
}

// The registers kept outside loops come from a static count (here the loop
// that never runs, on r20-r22, wins it); the hot loop keeps its own, moved
// in and out at its bounds, over 200 000 rounds.
TEST(Jit, AHotLoopKeepsItsOwnRegistersWhereTheStaticCountFavoursAnother) {
  constexpr u32 kIterations = 200000;
  std::vector<u32> code = {lis(9, kIterations >> 16),
                           ori(9, 9, kIterations & 0xffff),
                           mtctr(9),                             // 0-8
                           addi(3, 3, 1),                        // 12
                           add(4, 4, 3),                         // 16
                           X(31, 5, 5, 4, 316),                  // 20: xor r5,r5,r4
                           addi(6, 3, 7),                        // 24
                           add(5, 5, 6),                         // 28
                           bdnz(-20),                            // 32: back to 12
                           I(4 * 62)};                           // 36: to the exit
  for (int k = 0; k < 60; ++k) code.push_back(add(20, 21, 22));  // 40: never run
  code.push_back(I(-4 * 60));
  const auto o = run_code(code, {}, 10'000'000);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  u32 r3 = 0, r4 = 0, r5 = 0, r6 = 0;
  for (u32 i = 0; i < kIterations; ++i) {
    ++r3;
    r4 += r3;
    r5 ^= r4;
    r6 = r3 + 7;
    r5 += r6;
  }
  EXPECT_EQ(o.cpu().r[3], r3);
  EXPECT_EQ(o.cpu().r[4], r4);
  EXPECT_EQ(o.cpu().r[5], r5);
  EXPECT_EQ(o.cpu().r[6], r6);
}

// A loop of three blocks keeps its registers (GPRs and CTR) in host
// registers across them; a handler call inside (addic) reads and writes
// kept ones, and an instruction limit can land in any block. run_code
// compares every register with the interpreter's at each stop.
TEST(Jit, LoopKeepingRegistersAcrossItsBlocksStopsWithTheInterpretersState) {
  const std::vector<u32> code = {
      li(9, 400),
      mtctr(9),                  // 0, 4
      add(3, 3, 4),              // 8: loop
      D(12, 5, 5, 7),            // 12: addic r5,r5,7 (a handler)
      D(11, 0, 3, 1000),         // 16: cmpwi r3,1000
      B(4, 1, 12),               // 20: ble 32
      X(31, 3, 6, 6, 316),       // 24: xor r6,r3,r6
      addi(7, 7, 3),             // 28
      add(8, 8, 5),              // 32
      XO(10, 6, 8, 0, 40, 0),    // 36: subf r10,r6,r8
      XO(11, 10, 7, 0, 235, 0),  // 40: mullw r11,r10,r7
      add(12, 12, 11),           // 44
      add(4, 4, 12),             // 48
      bdnz(-44),                 // 52: back to 8
  };
  const auto setup = [](ppcsim::Cpu& c) {
    for (u32 r = 3; r < 13; ++r) c.r[r] = r * 0x1001u;
  };
  for (std::uint64_t n : {3, 5, 9, 14, 100, 1001, 2002, 3003, 4001, 4397}) {
    const auto o = run_code(code, setup, n);
    EXPECT_EQ(o.machine->stop.kind, StopKind::InsnLimit) << n;
    EXPECT_EQ(o.result.instructions, n);
  }
  EXPECT_EQ(run_code(code, setup).machine->stop.kind, StopKind::Exit);
}

// Blocks inside a loop that are no target of its backward branches leave
// the budget check to the loop's head; a way in from outside the loop (here
// a forward branch into its middle, from a 600-word outer loop too long to
// be one) must check for them. Instruction limits land everywhere.
TEST(Jit, BranchIntoTheMiddleOfALoopStopsExactly) {
  std::vector<u32> code = {
      I(12),           // 0: into the loop's middle (12)
      addi(3, 3, 1),   // 4: the loop's head
      addi(6, 6, 2),   // 8
      addi(7, 7, 1),   // 12: entered here
      D(28, 7, 8, 7),  // 16: andi. r8,r7,7
      B(4, 2, -16),    // 20: bne 4
  };
  for (int k = 0; k < 600; ++k) code.push_back(addi(4, 4, 1));
  code.push_back(I(-4 * static_cast<std::int32_t>(code.size())));  // back to 0
  // One round is 640 instructions; the branch at 0 runs as the 641st of
  // each and leaves at most two to the limit at n = 641 + 640k + {0, 1, 2}.
  for (std::uint64_t n : {641, 642, 643, 1281, 1282, 1283, 1900, 1921, 1922, 1923, 5000}) {
    const auto o = run_code(code, {}, n);
    EXPECT_EQ(o.machine->stop.kind, StopKind::InsnLimit) << n;
    EXPECT_EQ(o.result.instructions, n);
  }
}

TEST(Jit, LoadFaultAfterManyTranslatedIterations) {
  const auto o = run_code({lwz(5, 4, 0), addi(4, 4, 4), I(-8)}, [](ppcsim::Cpu& c) { c.r[4] = kData; });
  EXPECT_EQ(o.machine->stop.kind, StopKind::Unmapped);
  EXPECT_EQ(o.machine->stop.pc, kCode);
  EXPECT_EQ(o.machine->stop.address, kData + 4096);
  EXPECT_EQ(o.result.instructions, 3u * 1024);
}

// Registers changed earlier in the block must be in the Cpu when a fault
// stops it, and blocks using more registers than the host keeps for them
// must store the ones they let go.
TEST(Jit, ChangedRegistersAreStoredAtFaultsAndWhenManyAreUsed) {
  const auto o = run_code({addi(3, 3, 1), addi(7, 4, 0), lwz(5, 4, 0), addi(4, 4, 4), I(-16)},
                          [](ppcsim::Cpu& c) { c.r[4] = kData; });
  EXPECT_EQ(o.machine->stop.kind, StopKind::Unmapped);
  EXPECT_EQ(o.cpu().r[3], 1025u);
  EXPECT_EQ(o.cpu().r[7], kData + 4096);

  std::vector<u32> code = {li(9, 300), mtctr(9)};
  for (u32 r = 10; r < 30; ++r) code.push_back(add(r, r - 1, r - 7));
  code.push_back(bdnz(-4 * 20));
  const auto m = run_code(code, [](ppcsim::Cpu& c) {
    for (u32 r = 0; r < 32; ++r) c.r[r] = r * 0x01010101u;
  });
  EXPECT_EQ(m.machine->stop.kind, StopKind::Exit);
}

// A conditional branch right after the compare it tests is taken on the
// compare's host flags; the CR field is still stored. Every CR bit, both
// senses, signed and unsigned compares, a record form, two fields, and
// operands whose order differs signed and unsigned; SO is never in the flags.
// One program runs every case and stores whether the branch went and the CR.
TEST(Jit, BranchRightAfterItsCompareTakesTheComparedOutcome) {
  struct Compare {
    const char* name;
    u32 word;  // r4 against r5 (or the immediate 1), into field `field`
    unsigned field;
    bool is_signed;
    bool record;  // CR0 from r6 = r4 & r5 against zero
  };
  const Compare compares[] = {
      {"cmpw cr0", X(31, 0 << 2, 4, 5, 0), 0, true, false}, {"cmplw cr3", X(31, 3 << 2, 4, 5, 32), 3, false, false},
      {"cmpwi cr3", D(11, 3 << 2, 4, 1), 3, true, false},   {"cmplwi cr0", D(10, 0 << 2, 4, 1), 0, false, false},
      {"and.", X(31, 4, 6, 5, 28, 1), 0, true, true},
  };
  const std::pair<u32, u32> operands[] = {{1, 2}, {2, 1}, {5, 5}, {0x80000000u, 1}, {0xffffffffu, 0x80000001u}};
  struct Expected {
    std::string what;
    u32 went;
    unsigned field;
    int cr;
  };
  std::vector<Expected> expected;
  std::vector<u32> code = {lis(10, kData >> 16)};
  for (const Compare& c : compares)
    for (const auto& [a, b0] : operands)
      for (const int so : {0, 1})
        for (unsigned bit = 0; bit < 4; ++bit)
          for (const bool when : {true, false}) {
            const u32 b = (c.word >> 26) == 31 ? b0 : 1;
            const auto x = static_cast<std::int32_t>(c.record ? a & b : a);
            const auto y = static_cast<std::int32_t>(c.record ? 0 : b);
            const bool lt = c.is_signed ? x < y : static_cast<u32>(x) < static_cast<u32>(y);
            const bool gt = c.is_signed ? x > y : static_cast<u32>(x) > static_cast<u32>(y);
            const bool bits[] = {lt, gt, x == y, so == 1};
            const auto at = static_cast<std::int32_t>(8 * expected.size());
            expected.push_back({std::string(c.name) + " " + std::to_string(a) + "," + std::to_string(b) + " so " +
                                    std::to_string(so) + " bit " + std::to_string(bit) + (when ? " set" : " clear"),
                                bits[bit] == when, c.field, (lt ? 8 : 0) | (gt ? 4 : 0) | (x == y ? 2 : 0) | so});
            code.insert(code.end(), {lis(4, static_cast<std::int32_t>(a >> 16)), ori(4, 4, a & 0xffff),
                                     lis(5, static_cast<std::int32_t>(b0 >> 16)), ori(5, 5, b0 & 0xffff),
                                     lis(7, so << 15), mtxer(7), li(3, 1), c.word,
                                     // bc BO (12: if the bit is set, 4: if clear), past the li.
                                     B(when ? 12 : 4, c.field * 4 + bit, 8), li(3, 0), stw(3, 10, at), mfcr(8),
                                     stw(8, 10, at + 4)});
          }
  const auto o = run_code(code);
  ASSERT_EQ(o.machine->stop.kind, StopKind::Exit);
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const Expected& e = expected[k];
    EXPECT_EQ(o.word(static_cast<u32>(kData + 8 * k)), e.went) << e.what;
    EXPECT_EQ(o.word(static_cast<u32>(kData + 8 * k + 4)) >> (28 - 4 * e.field) & 15, static_cast<u32>(e.cr)) << e.what;
  }
}

// A branch may test its compare's host flags across instructions between
// them only when their code keeps the flags and the CR. Each case compares
// r4 (CTR: 40 down to 1) with 20, runs one instruction (some change r4, r5,
// another CR field, CR0, or the flags in their host code), branches on LT,
// GT or EQ set or clear, and counts in r22 what it did not skip. A store
// into a data word of the writable code page faults until the page is
// checked, after which every access's code tests the table first.
TEST(Jit, BranchTestsItsComparesFlagsOnlyAcrossInstructionsThatKeepThem) {
  const u32 between[] = {
      stw(4, 8, 0),
      lwz(4, 8, 0),
      D(34, 4, 8, 3) /* lbz */,
      D(38, 5, 8, 1) /* stb */,
      D(40, 4, 8, 0) /* lhz */,
      D(44, 4, 8, 2) /* sth */,
      D(33, 7, 8, 0) /* lwzu */,
      stwu(4, 8, 0),
      addi(4, 4, 30),
      addi(7, 4, -3),
      D(15, 5, 5, 1) /* addis */,
      add(4, 4, 5),
      XO(7, 4, 5, 0, 266, 1) /* add. */,
      X(31, 5, 4, 5, 444) /* mr */,
      X(31, 4, 7, 5, 444) /* or */,
      D(7, 7, 4, 5) /* mulli 5 */,
      D(7, 7, 4, 7) /* mulli 7 */,
      D(12, 7, 4, 1) /* addic */,
      D(11, 1 << 2, 5, 0) /* cmpwi cr1 */,
      mtlr(4),
      mflr(7),
      XO(7, 4, 5, 0, 8, 0) /* subfc */,
  };
  std::vector<u32> code;
  for (std::size_t c = 0; c < std::size(between); ++c) {
    const u32 bit = c % 3, if_set = c / 3 % 2;
    code.insert(code.end(), {mfctr(4), li(5, 20), X(31, 0, 4, 5, 0) /* cmpw */, between[c], B(if_set ? 12 : 4, bit, 8),
                             addi(22, 22, static_cast<std::int32_t>(c + 1))});
  }
  code.insert(code.end(), {stw(4, 6, 0), bdnz(-4 * static_cast<std::int32_t>(code.size())), li(0, 1), sc()});
  auto bytes = words_to_bytes(code);
  constexpr u32 kWord = 0xff0;  // data on the code page
  ASSERT_LT(bytes.size(), kWord);
  bytes.resize(0x1000);
  const auto file = build_elf(kCode, {{kCode, bytes, 0x1000, PF_R | PF_W | PF_X},
                                      {kData, std::vector<std::uint8_t>(16, 0), 0x1000, PF_R | PF_W}});
  const auto o = run_image(
      file,
      [](ppcsim::Cpu& cpu) {
        cpu.ctr = 40;
        cpu.r[6] = kCode + kWord;
        cpu.r[8] = kData;
      },
      1'000'000);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.word(kCode + kWord), 1u);
}

// Two overlapping loops make one run of words with one allocation, longer
// than the instructions the interpreter keeps at the end of a budget: a
// limit that leaves less than the run but more than that tail must still
// stop exactly (the head's check once asked for the whole run, so the
// block was entered and left again forever).
TEST(Jit, InstructionLimitStopsInsideARunLongerThanTheInterpretersTail) {
  std::vector<u32> code = {li(9, 1000), mtctr(9)};
  while (code.size() < 502) code.push_back(addi(3, 3, 1));
  code.push_back(bdnz(-4 * 500));  // 502: back to 2
  while (code.size() < 902) code.push_back(addi(4, 4, 1));
  code.push_back(I(-4 * 502));  // 902: back to 400
  for (std::uint64_t n : {700, 1100, 2000, 2600}) {
    const auto o = run_code(code, {}, n);
    EXPECT_EQ(o.machine->stop.kind, StopKind::InsnLimit) << n;
  }
}

// A compare's CR field is stored lazily, only where something can read or
// observe it. Each case puts one instruction between `cmpw r4,r5` and the
// branch on it (overwriting an operand or both, changing the host flags,
// reading the CR, setting another field or the same one), then a load that
// faults once r10 walks below the data page: that fault, and instruction
// limits at every step of the first iterations (interpreted: below the
// interpreter's tail) and of a round late in the run (handed over from
// translated code at the budget checks), must see the field exact. The
// fault comes in round 5 or, with the limits, in round 150.
// The branch's target is translated first (the program enters there): when
// it sets the field first, the ways there may leave the field unstored;
// when it reads it (mfcr), they must store it.
TEST(Jit, PendingConditionFieldIsExactWhereverItCanBeSeen) {
  const u32 between[] = {
      lwz(4, 8, 0),            // overwrites the first operand, keeps the flags
      lwz(5, 8, 4),            // the second
      X(31, 4, 4, 5, 316),     // xor r4,r4,r5: the first, and the flags
      X(31, 4, 7, 1, 824),     // srawi r7,r4,1: the flags only
      X(31, 5, 4, 5, 444),     // mr r4,r5
      D(12, 5, 5, 1),          // addic r5,r5,1: a handler overwriting one
      mfcr(9),                 // reads the field (a handler)
      D(11, 1 << 2, 5, 3),     // cmpwi cr1,r5,3: another field
      XO(7, 4, 5, 0, 266, 1),  // add. r7,r4,r5: sets the same field again
  };
  for (const u32 target : {D(11, 0, 4, 7) /* cmpwi r4,7 */, mfcr(9)}) {
    for (const u32 insn : between) {
      const std::vector<u32> code = {
          I(4 * 8),           // 0: b 32 (the target first)
          X(31, 0, 4, 5, 0),  // 4: cmpw r4,r5
          insn,               // 8
          D(33, 7, 10, -4),   // 12: lwzu r7,-4(r10)
          B(12, 1, 16),       // 16: bgt 32
          addi(4, 4, 5),      // 20
          addi(22, 22, 1),    // 24
          I(4),               // 28: b 32
          target,             // 32
          addi(4, 4, 1),      // 36
          bdnz(-36),          // 40: back to 4
      };
      const auto setup = [](u32 loads) {
        return [loads](ppcsim::Cpu& cpu) {
          cpu.ctr = 400;
          cpu.r[4] = 3;
          cpu.r[5] = 5;
          cpu.r[8] = kData;
          cpu.r[10] = kData + 4 * loads;  // load loads + 1 faults
        };
      };
      SCOPED_TRACE(testing::Message() << "target 0x" << std::hex << target << ", between: 0x" << insn);
      // Stops after the compare, between, at the load and at the branch,
      // in the first two rounds; then at every step of a round (7 or 10
      // instructions) past the tail, where translated code hands over.
      for (std::uint64_t n : {5, 6, 7, 8, 9, 15, 16, 17, 18, 19}) run_code(code, setup(4), n);
      for (std::uint64_t n = 900; n < 911; ++n) run_code(code, setup(149), n);
      EXPECT_EQ(run_code(code, setup(4)).machine->stop.kind, StopKind::Unmapped);
      EXPECT_EQ(run_code(code, setup(149)).machine->stop.kind, StopKind::Unmapped);
    }
  }
}

// A compare's field left pending across chained jumps: a side exit and a
// block's last branch into one target (the first operand saved on one way:
// two contracts), bdnz back to a loop head that loads before it compares,
// a block jumping to itself, and a recursive call (a host call). The
// version of a target entered with the field pending must give it exact at
// the target's faults (in rounds 5-10),
// where the budget runs out (the limits: each phase of a round, late in the
// run), and where it is read, stored or a handler runs. A plain load
// overwriting an operand right before the field is set again saves nothing
// (its fault path still finds the operand in its register). The loads read
// pseudo-random words, so the field differs from round to round (a field
// left unstored shows as an earlier round's).
TEST(Jit, ConditionFieldCarriedIntoTheNextBlockIsExactThere) {
  const u32 cmpw45 = X(31, 0, 4, 5, 0);
  const u32 targets[][3] = {
      {D(33, 4, 8, -4), lwz(5, 8, 4), cmpw45},                 // both operands loaded, then set again
      {lwz(4, 8, 0), D(33, 5, 8, -4), cmpw45},                 // the second load faults after r4 changed
      {addi(4, 4, 1), D(33, 7, 8, -4), mfcr(9)},               // overwritten, an access, then read
      {XO(5, 5, 4, 0, 75, 0), stw(5, 8, 0), D(33, 7, 8, -4)},  // a handler (mulhw) overwriting r5
      {D(33, 5, 8, -4), addi(22, 22, 1), add(4, 4, 7)},        // left pending into bdnz and the head
      {B(4, 0, 8), addi(22, 22, 1), D(33, 4, 8, -4)},          // bge first: a branch on the carried field
      {lwz(4, 10, 0), lwz(5, 10, -8), cmpw45},                 // no save before the second load, which faults
      {lwz(5, 8, 0), addi(7, 5, 1), X(31, 0, 7, 4, 0)},        // arithmetic between that load and cmpw r7,r4
  };
  std::vector<std::vector<u32>> programs;
  for (const auto& t : targets)
    programs.push_back({
        D(33, 7, 10, -4),  // 0: lwzu r7,-4(r10), the loop's head
        cmpw45,            // 4
        B(12, 1, 12),      // 8: bgt 20
        add(4, 4, 7),      // 12
        I(4),              // 16: b 20
        t[0], t[1], t[2],  // 20, 24, 28
        addi(4, 4, 3),     // 32
        bdnz(-36),         // 36: back to 0
    });
  // The head sets the field first: a bdnz there leaves it dead, but the
  // head's budget check comes before the compare.
  programs.push_back(programs.back());
  std::swap(programs.back()[0], programs.back()[1]);
  programs.push_back({
      add(9, 9, 3),       // 0
      stwu(11, 10, -4),   // 4
      X(31, 0, 9, 6, 0),  // 8: cmpw r9,r6
      add(4, 4, 9),       // 12
      B(4, 1, -16),       // 16: ble 0, its own block
  });
  // A recursive call with the field pending (addic.): the callee's block
  // loads and stores before it compares, as fib's does.
  programs.push_back({
      li(3, 4),          // 0
      I(16, 0, 1),       // 4: bl 20
      bdnz(-8),          // 8: back to 0
      I(56),             // 12: b 68, the exit
      ori(0, 0, 0),      // 16
      D(33, 7, 10, -4),  // 20: lwzu r7,-4(r10), the callee
      stwu(1, 1, -16),   // 24
      D(11, 0, 3, 0),    // 28: cmpwi r3,0
      mflr(0),           // 32
      stw(0, 1, 20),     // 36
      B(12, 2, 20),      // 40: beq 60
      D(13, 3, 3, -1),   // 44: addic. r3,r3,-1
      I(-28, 0, 1),      // 48: bl 20
      lwz(0, 1, 20),     // 52
      mtlr(0),           // 56
      addi(1, 1, 16),    // 60
      blr(),             // 64
  });
  std::vector<std::uint8_t> data(4096);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 0x9e3779b1u >> 13);
  // faults: the round of the first fault, 4 + faults, or 0 for none.
  const auto run = [&](std::vector<u32> code, int faults, std::uint64_t n) {
    code.insert(code.end(), {li(0, 1), sc()});
    const auto bytes = words_to_bytes(code);
    const auto file = build_elf(
        kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_X}, {kData, data, 4096, PF_R | PF_W}});
    return run_image(
        file,
        [faults](ppcsim::Cpu& cpu) {
          cpu.ctr = 200;
          cpu.r[3] = 1;
          cpu.r[4] = 3;
          cpu.r[5] = 5;
          cpu.r[6] = 400;
          cpu.r[8] = faults ? kData + 8 + 4 * faults : kData + 4000;
          cpu.r[10] = faults ? kData + 20 + 4 * faults : kData + 4000;
        },
        n);
  };
  for (std::size_t p = 0; p < programs.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "program " << p);
    for (int faults = 1; faults <= 6; ++faults)
      EXPECT_EQ(run(programs[p], faults, 1'000'000).machine->stop.kind, StopKind::Unmapped);
    EXPECT_EQ(run(programs[p], 0, 1'000'000).machine->stop.kind, StopKind::Exit);
    for (std::uint64_t n = 900; n < 912; ++n) run(programs[p], 0, n);
  }
}

// A branch on a CR field that a handler changed after a compare wrote it
// must see the handler's value.
TEST(Jit, BranchSeesTheConditionRegisterAHandlerWrote) {
  const std::vector<u32> code = {
      li(9, 200),
      mtctr(9),          // 0, 4
      D(11, 0, 3, 5),    // 8: cmpwi r3,5 (EQ clear)
      XL(2, 2, 2, 289),  // 12: creqv 2,2,2 (EQ set)
      B(4, 2, 12),       // 16: bne 28
      addi(5, 5, 1),     // 20
      I(8),              // 24: b 32
      addi(4, 4, 1),     // 28
      bdnz(-24),         // 32: back to 8
  };
  const auto o = run_code(code);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[5], 200u);
  EXPECT_EQ(o.cpu().r[4], 0u);
}

// Loads and stores on a page that code and data share take the handler's
// exact path; what it writes (here into the registers the loop uses most,
// which live in host registers) must be what the next block sees.
TEST(Jit, SharedPageAccessesGoThroughTheHandler) {
  const std::vector<u32> code = {li(9, 300),    mtctr(9),  // 0, 4
                                 lwz(3, 6, 0),             // 8: from the shared page
                                 add(4, 4, 3),             // 12
                                 addi(3, 3, 1),            // 16
                                 stw(3, 6, 0),             // 20: back to the shared page
                                 add(4, 4, 3),             // 24
                                 bdnz(-20),                // 28: back to 8
                                 li(0, 1),      sc()};
  const auto bytes = words_to_bytes(code);
  const auto file = build_elf(kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_X},
                                      {kCode + 0x800, {0, 0, 0, 7}, 16, PF_R | PF_W}});
  const auto o = run_image(
      file, [](ppcsim::Cpu& c) { c.r[6] = kCode + 0x800; }, 1'000'000);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[3], 307u);
  EXPECT_EQ(o.word(kCode + 0x800), 307u);
}

TEST(Jit, StoreFaultsAfterWarmUp) {
  const std::vector<u32> code = {mtctr(9), stw(5, 6, 0), bdnz(-4), stw(5, 7, 0)};
  const auto o = run_code(code, [](ppcsim::Cpu& c) {
    c.r[9] = 200;
    c.r[6] = kData;
    c.r[7] = kCode;
  });
  EXPECT_EQ(o.machine->stop.kind, StopKind::ReadOnly);
  EXPECT_EQ(o.machine->stop.pc, kCode + 12);
  EXPECT_EQ(o.result.instructions, 1u + 400);

  const auto s = run_code({stwu(5, 1, -4096), I(-4)});
  EXPECT_EQ(s.machine->stop.kind, StopKind::StackOverflow);
}

// Floating point in a hot loop: arithmetic handler calls between integer
// instructions whose registers the block keeps in host registers, the
// doubleword stores and loads (update and indexed forms), and a store fault
// at the end of the data with the state the interpreter leaves; then a
// doubleword load that runs into the unmapped page after the data.
TEST(Jit, FloatingPointLoopGivesTheInterpretersStateAndFaults) {
  const std::vector<u32> code = {
      A(63, 2, 2, 4, 0, 21),  // 0: fadd f2,f2,f4
      addi(3, 3, 1),          // 4
      D(55, 2, 4, 8),         // 8: stfdu f2,8(r4)
      X(31, 5, 0, 4, 599),    // 12: lfdx f5,0,r4
      A(63, 6, 5, 0, 4, 25),  // 16: fmul f6,f5,f4
      I(-20),                 // 20: back to 0
  };
  const auto o = run_code(code, [](ppcsim::Cpu& c) {
    c.r[4] = kData - 8;
    c.f[4] = std::bit_cast<std::uint64_t>(1.5);
  });
  EXPECT_EQ(o.machine->stop.kind, StopKind::Unmapped);
  EXPECT_EQ(o.machine->stop.pc, kCode + 8);
  EXPECT_EQ(o.machine->stop.address, kData + 4096);
  EXPECT_EQ(o.cpu().r[3], 513u);
  EXPECT_EQ(o.cpu().r[4], kData + 4088);  // not updated by the store that faulted
  EXPECT_EQ(o.cpu().f[2], std::bit_cast<std::uint64_t>(513 * 1.5));
  EXPECT_EQ(o.cpu().f[6], std::bit_cast<std::uint64_t>(512 * 1.5 * 1.5));
  EXPECT_EQ(o.word(kData + 4088), std::bit_cast<std::uint64_t>(512 * 1.5) >> 32);

  const auto across = run_code({mtctr(9), D(50, 1, 4, 4088), bdnz(-4), D(50, 1, 4, 4092)}, [](ppcsim::Cpu& c) {
    c.r[9] = 200;
    c.r[4] = kData;
  });
  EXPECT_EQ(across.machine->stop.kind, StopKind::Unmapped);
  EXPECT_EQ(across.machine->stop.pc, kCode + 12);
}

TEST(Jit, BranchesOutOfTheCodeAreTheInterpretersFaults) {
  const std::vector<u32> loop = {mtctr(9), addi(3, 3, 1), bdnz(-4)};
  auto with = [&](std::vector<u32> tail) {
    std::vector<u32> code = loop;
    code.insert(code.end(), tail.begin(), tail.end());
    return run_code(code, [](ppcsim::Cpu& c) {
      c.r[9] = 300;
      c.r[7] = 0x20000000;
    });
  };
  const auto a = with({mtctr(7), bctr()});
  EXPECT_EQ(a.machine->stop.kind, StopKind::ExecOutside);
  EXPECT_EQ(a.machine->stop.address, 0x20000000u);
  const auto b = with({mtlr(7), blr()});
  EXPECT_EQ(b.machine->stop.kind, StopKind::ExecOutside);
  const auto c = with({0});
  EXPECT_EQ(c.machine->stop.kind, StopKind::UnknownInsn);
  const auto d = with({li(0, 7), sc()});
  EXPECT_EQ(d.machine->stop.kind, StopKind::Syscall);
  const auto e = with({D(3, 4, 3, 300)});  // twi eq: r3 == 300
  EXPECT_EQ(e.machine->stop.kind, StopKind::Trap);
  const auto f = with({I(0x100000)});  // far past the code
  EXPECT_EQ(f.machine->stop.kind, StopKind::ExecOutside);
}

TEST(Jit, StoreIntoTranslatedCodeIsSeenAtOnce) {
  // The loop patches the instruction right after its store, in the same
  // block: from the first iteration on, it adds 10 instead of 0.
  const u32 patched = addi(3, 3, 10);
  const std::vector<u32> code = {lis(5, static_cast<std::int32_t>(patched >> 16)),
                                 ori(5, 5, patched & 0xffff),  // 0, 4
                                 li(9, 100),
                                 mtctr(9),       // 8, 12
                                 addi(3, 3, 1),  // 16
                                 stw(5, 6, 24),  // 20
                                 addi(3, 3, 0),  // 24: rewritten
                                 bdnz(-12),      // 28
                                 li(0, 1),
                                 sc()};
  const auto file = writable_code_elf(words_to_bytes(code));
  const auto o = run_image(
      file, [](ppcsim::Cpu& c) { c.r[6] = kCode; }, 1'000'000);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[3], 1100u);
}

// Code pages are read-only to translated code (the host's page protection
// checks its accesses). A handler storing into such a page (stmw, into code
// that no block holds) opens it for the host; the block must leave before its
// next translated store, or that store would rewrite translated code
// unchecked and unseen. Each iteration adds one more than the last.
TEST(Jit, StoreAfterAHandlerOpenedTheCodePageIsStillSeen) {
  const u32 first = addi(4, 4, 1);
  const std::vector<u32> code = {lis(5, static_cast<std::int32_t>(first >> 16)),
                                 ori(5, 5, first & 0xffff),  // 0, 4
                                 li(9, 50),
                                 mtctr(9),             // 8, 12
                                 first,                // 16: rewritten with the next immediate
                                 addi(5, 5, 1),        // 20
                                 D(47, 30, 6, 0x400),  // 24: stmw r30,0x400(r6): a handler
                                 stw(5, 6, 16),        // 28
                                 bdnz(-16),            // 32
                                 li(0, 1),
                                 sc()};
  auto bytes = words_to_bytes(code);
  bytes.resize(0x408);
  const auto file = writable_code_elf(bytes);
  const auto o = run_image(
      file, [](ppcsim::Cpu& c) { c.r[6] = kCode; }, 1'000'000);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[4], 50u * 51 / 2);
}

// A store next to code takes the exact path (a host fault, then the
// handler) and the block goes on after it: the registers the block holds in
// host registers (here more than it keeps: some only cached) must be as
// before, and a store that does change code still leaves the block.
TEST(Jit, BlockGoesOnAfterAStoreNextToCode) {
  for (const bool changes_code : {false, true}) {
    SCOPED_TRACE(changes_code ? "the store changes the next instruction" : "the store is next to code");
    std::vector<u32> code;
    for (u32 r = 20; r < 30; ++r) code.push_back(li(r, static_cast<std::int32_t>(r * 3)));
    code.push_back(stw(5, 6, 0));  // r6: the data word, or the next instruction
    code.push_back(li(3, 0));      // replaced by addi r3,r0,1 when changed
    for (u32 r = 20; r < 30; ++r) code.push_back(add(3, 3, r));
    code.insert(code.end(), {li(0, 1), sc()});
    const u32 next = kCode + 4 * 11;
    auto bytes = words_to_bytes(code);
    bytes.resize(0x400);
    const auto o = run_image(
        writable_code_elf(bytes),
        [&](ppcsim::Cpu& cpu) {
          cpu.r[5] = changes_code ? li(3, 1) : 0x12345678;
          cpu.r[6] = changes_code ? next : kCode + 0x3f0;
        },
        1'000'000);
    EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
    EXPECT_EQ(o.cpu().r[3], (changes_code ? 1u : 0u) + 3u * (20 + 29) * 10 / 2);
  }
}

// A page that faults again and again (here: a data word next to the loop's
// own code) is opened to the host and checked by translated code instead.
// A store that then changes code on it, after hundreds of stores there, must
// still be seen, whatever stores it: a translated store of each size, the
// translated doubleword store, a handler (stmw), or a word store that starts
// on the open data page before and ends in the code (the check must look at
// the last byte's page too). From iteration 200 on the loop adds 65536 (addis)
// instead of 1 (addi).
TEST(Jit, StoreChangingCodeOnAPageThatFaultsOftenIsSeen) {
  const u32 before = addi(3, 3, 1), after = D(15, 3, 3, 1);  // addis r3,r3,1
  constexpr u32 kLoopEnd = 0x804;
  struct Case {
    const char* name;
    u32 store;  // stores r5 (or r30/r31, f1) at r7
    u32 address;
    u32 r5;
  };
  const Case cases[] = {
      {"stw", stw(5, 7, 0), kCode, after},         {"sth", D(44, 5, 7, 0), kCode, after >> 16},
      {"stb", D(38, 5, 7, 0), kCode, after >> 24}, {"stfd", D(54, 1, 7, 0), kCode, 0},
      {"stmw", D(47, 30, 7, 0), kCode, 0},         {"stw across the page start", stw(5, 7, 0), kCode - 2, after >> 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u32> code = {before,            // 0: changed
                                   stw(4, 6, 0x800),  // 4: data on the code page
                                   addi(4, 4, 1),     // 8
                                   D(11, 0, 4, 200),  // 12: cmpwi r4,200
                                   B(4, 2, 8),        // 16: bne 24
                                   c.store,           // 20
                                   bdnz(-24),         // 24: back to 0
                                   li(0, 1),         sc()};
    auto bytes = words_to_bytes(code);
    bytes.resize(kLoopEnd);
    const std::vector<std::uint8_t> data(0x1000, 0);
    const auto file =
        build_elf(kCode, {{kCode - 0x1000, data, 0x1000, PF_R | PF_W}, {kCode, bytes, kLoopEnd, PF_R | PF_W | PF_X}});
    const u32 second = code[1];
    const auto o = run_image(
        file,
        [&](ppcsim::Cpu& cpu) {
          cpu.ctr = 300;
          cpu.r[5] = c.r5;
          cpu.r[6] = kCode;
          cpu.r[7] = c.address;
          cpu.r[30] = after;
          cpu.r[31] = second;
          cpu.f[1] = std::uint64_t{after} << 32 | second;
        },
        1'000'000);
    EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
    EXPECT_EQ(o.word(kCode), after);
    EXPECT_EQ(o.cpu().r[3], 200u + 100u * 65536u);
  }
}

// A page of writable code that holds no decoded or translated code is open to
// translated stores; once code there is decoded or translated, a store into
// it must be seen. Here the loop first writes next to a function on another
// page 100 times, then calls it 50 times, changes its first instruction, and
// calls it 50 times again. The function is translated, or it is an absolute
// branch, which only the interpreter runs (and decodes).
TEST(Jit, StoreIntoCodeOnAPageWrittenBeforeIsSeen) {
  constexpr u32 kBase = 0x00100000;  // within an absolute branch's reach
  constexpr u32 kFunction = kBase + 0x1000, kAdd1 = kBase + 0x100, kAdd100 = kBase + 0x108;
  struct Case {
    const char* name;
    u32 first, changed;  // the function's first word
  };
  const Case cases[] = {
      {"translated", addi(3, 3, 1), addi(3, 3, 100)}, {"interpreted", I(kAdd1, 1), I(kAdd100, 1)},  // ba
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u32> code = {mtctr(9),             // 0
                                   stw(4, 7, 0x100),     // 4: next to the function
                                   bdnz(-4),             // 8
                                   mtctr(8),             // 12
                                   mtlr(7),              // 16: the call loop
                                   XL(20, 0, 0, 16, 1),  // 20: blrl (returns to 24)
                                   bdnz(-8),             // 24
                                   D(11, 0, 3, 50),      // 28: cmpwi r3,50
                                   B(4, 2, 16),          // 32: bne 48 (the second round is over)
                                   stw(5, 7, 0),         // 36: change the function
                                   mtctr(8),             // 40
                                   I(-28),               // 44: the call loop again
                                   li(0, 1),             // 48
                                   sc()};
    auto bytes = words_to_bytes(code);
    bytes.resize(kAdd1 - kBase);
    for (const u32 w : {addi(3, 3, 1), blr(), addi(3, 3, 100), blr()})
      for (const auto b : words_to_bytes({w})) bytes.push_back(b);
    bytes.resize(kFunction - kBase);
    for (const auto b : words_to_bytes({c.first, blr()})) bytes.push_back(b);
    const auto file = build_elf(kBase, {{kBase, bytes, 0x1200, PF_R | PF_W | PF_X}});
    const auto o = run_image(
        file,
        [&](ppcsim::Cpu& cpu) {
          cpu.r[5] = c.changed;
          cpu.r[7] = kFunction;
          cpu.r[8] = 50;
          cpu.r[9] = 100;
        },
        1'000'000);
    EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
    EXPECT_EQ(o.cpu().r[3], 50u + 50u * 100u);
  }
}

// The rights of the host mapping that holds address p, as /proc/self/maps
// prints them ("r-xs"), or "" when none does.
std::string mapping_rights(const void* p) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::string rights;
    fields >> std::hex >> lo >> dash >> hi >> rights;
    if (at >= lo && at < hi) return rights;
  }
  return "";
}

TEST(Jit, CodeMemoryIsNeverWritableAndExecutableAtOnce) {
  ppcsim::jit::CodeBuffer buffer(1 << 20);
  ASSERT_TRUE(buffer.usable());
  EXPECT_EQ(mapping_rights(buffer.writable()), "rw-s");
  EXPECT_EQ(mapping_rights(buffer.executable()), "r-xs");
  // One memory object: what the emitter writes is what the host runs.
  buffer.writable()[4096 + 7] = 0xc3;
  EXPECT_EQ(buffer.executable()[4096 + 7], 0xc3);
  EXPECT_EQ(buffer.writable_at(buffer.executable() + 99), buffer.writable() + 99);
}

// The translator's context lives right before the machine's Cpu struct
// (translated code reaches both from one base register); a layout without
// room for it there would leave every run to the interpreter, unseen.
TEST(Jit, EveryMachineHasRoomForTheTranslatorsContext) {
  const auto bytes = words_to_bytes({sc()});
  const ppcsim::ElfImage image =
      ppcsim::parse_elf(build_elf(kCode, {{kCode, bytes, static_cast<u32>(bytes.size()), PF_R | PF_X}}));
  const auto on_heap = std::make_unique<ppcsim::Machine>(image, ppcsim::LoadOptions{});
  ppcsim::Machine on_stack(image, ppcsim::LoadOptions{});
  for (ppcsim::Machine* m : {on_heap.get(), &on_stack}) EXPECT_TRUE(ppcsim::Jit(*m, kCode, 4096, {}, 1).usable());
}

// Every integer and rotate emitter whose result goes to the target's host
// register, with the target equal to neither source, the first, the second
// or both, Rc clear and set: once with the operands in host registers and
// once in a loop whose eight busiest registers (r20..r27) keep the host
// registers and r10..r12, read again sooner, fill the cache's slots, so
// that it reads r3..r5 from their words or gives up a slot. A compare before the instruction and a branch on it after
// check that the forms said to keep the host flags do; the sum of the
// results, CR and CA (addze) each round check the values.
TEST(Jit, IntegerResultsForEveryTargetAndSourceShape) {
  struct Case {
    const char* name;
    u32 (*word)(u32 t, u32 a, u32 b, u32 rc);
    bool binary = true, has_rc = true;
  };
  const Case cases[] = {
      {"add", [](u32 t, u32 a, u32 b, u32 rc) { return XO(t, a, b, 0, 266, rc); }},
      {"subf", [](u32 t, u32 a, u32 b, u32 rc) { return XO(t, a, b, 0, 40, rc); }},
      {"neg", [](u32 t, u32 a, u32, u32 rc) { return XO(t, a, 0, 0, 104, rc); }, false},
      {"mullw", [](u32 t, u32 a, u32 b, u32 rc) { return XO(t, a, b, 0, 235, rc); }},
      {"and", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 28, rc); }},
      {"or", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 444, rc); }},
      {"xor", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 316, rc); }},
      {"nor", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 124, rc); }},
      {"nand", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 476, rc); }},
      {"eqv", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 284, rc); }},
      {"andc", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 60, rc); }},
      {"orc", [](u32 t, u32 a, u32 b, u32 rc) { return X(31, a, t, b, 412, rc); }},
      {"extsb", [](u32 t, u32 a, u32, u32 rc) { return X(31, a, t, 0, 954, rc); }, false},
      {"extsh", [](u32 t, u32 a, u32, u32 rc) { return X(31, a, t, 0, 922, rc); }, false},
      {"addi", [](u32 t, u32 a, u32, u32) { return addi(t, a, -3); }, false, false},
      {"xori", [](u32 t, u32 a, u32, u32) { return D(26, a, t, 0x8001); }, false, false},
      {"andi.", [](u32 t, u32 a, u32, u32) { return D(28, a, t, 0x8421); }, false, false},
      {"slwi 1", [](u32 t, u32 a, u32, u32 rc) { return M(21, a, t, 1, 0, 30, rc); }, false},
      {"slwi 3", [](u32 t, u32 a, u32, u32 rc) { return M(21, a, t, 3, 0, 28, rc); }, false},
      {"srwi 5", [](u32 t, u32 a, u32, u32 rc) { return M(21, a, t, 27, 5, 31, rc); }, false},
      {"rlwinm", [](u32 t, u32 a, u32, u32 rc) { return M(21, a, t, 7, 4, 27, rc); }, false},
      {"srawi 0", [](u32 t, u32 a, u32, u32 rc) { return X(31, a, t, 0, 824, rc); }, false},
      {"srawi 1", [](u32 t, u32 a, u32, u32 rc) { return X(31, a, t, 1, 824, rc); }, false},
      {"srawi 31", [](u32 t, u32 a, u32, u32 rc) { return X(31, a, t, 31, 824, rc); }, false},
      {"cmpw", [](u32, u32 a, u32 b, u32) { return X(31, 1 << 2, a, b, 0); }, true, false},
      {"cmpwi", [](u32, u32 a, u32, u32) { return D(11, 1 << 2, a, -5); }, false, false},
  };
  const u32 shapes[][3] = {{3, 4, 5}, {3, 5, 4}, {3, 3, 5}, {3, 4, 3}, {3, 3, 3}};
  for (const bool pressure : {false, true}) {
    for (const Case& c : cases) {
      for (const auto& shape : shapes) {
        if (!c.binary && shape[2] == shape[0] && shape[1] != shape[0]) continue;  // (no second source)
        for (u32 rc = 0; rc < (c.has_rc ? 2u : 1u); ++rc) {
          SCOPED_TRACE(std::string(c.name) + (rc ? "." : "") + " r" + std::to_string(shape[0]) + ",r" +
                       std::to_string(shape[1]) + ",r" + std::to_string(shape[2]) + (pressure ? " pressure" : ""));
          std::vector<u32> code = {li(9, 40), mtctr(9)};
          const std::size_t loop = code.size();
          if (pressure)
            for (int round = 0; round < 3; ++round)
              for (u32 r = 20; r < 28; ++r) code.push_back(add(r, r, r == 27 ? 20 : r + 1));
          if (pressure) {
            // r10..r12 in the cache's slots, read again before r3..r5.
            code.push_back(X(31, 10, 10, 11, 316));  // xor r10,r10,r11
            code.push_back(X(31, 12, 12, 10, 316));  // xor r12,r12,r10
          }
          code.push_back(X(31, 0, 4, 6, 0));  // cmpw r4,r6
          code.push_back(c.word(shape[0], shape[1], shape[2], rc));
          code.push_back(B(12, 1, 8));  // bgt +8
          code.push_back(addi(28, 28, 1));
          if (pressure)
            for (u32 r = 10; r < 13; ++r) code.push_back(add(29, 29, r));
          code.push_back(add(29, 29, 3));
          code.push_back(mfcr(30));
          code.push_back(add(29, 29, 30));
          code.push_back(XO(29, 29, 0, 0, 202, 0));  // addze r29,r29
          code.push_back(add(4, 4, 6));              // new operands each round
          code.push_back(X(31, 5, 5, 4, 316));       // xor r5,r5,r4
          code.push_back(X(31, 7, 6, 6, 316));       // xor r6,r7,r6
          code.push_back(bdnz(-4 * static_cast<std::int32_t>(code.size() - loop)));
          const auto o = run_code(code, [](ppcsim::Cpu& cpu) {
            cpu.r[3] = 0x12345678;
            cpu.r[4] = 0x9e3779b9;
            cpu.r[5] = 0x80000003;
            cpu.r[6] = 0x7fffffff;
            cpu.r[7] = 0x00012345;
            for (u32 r = 10; r < 28; ++r) cpu.r[r] = r * 0x01030507u;
          });
          EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
        }
      }
    }
  }
}

// A conditional branch over a few arithmetic instructions is a select
// (jit_select.cpp): the instructions run always and their targets get the
// old values back where the branch is taken; the budget gets the skipped
// ones back. Each case loops with operands that send the branch both ways:
// the condition on a pending field (signed, unsigned, each bit, both
// senses), on a stored one (mfcr between), the compared registers
// overwritten by the skipped code, or before it with three targets (the
// third target's old value then kept in its word), four skipped
// instructions and four targets, one of them compared; stopped at instruction limits around the selects.
TEST(Jit, ShortForwardBranchesAsSelectsGiveTheInterpretersStateAndCount) {
  const u32 cmpw45 = X(31, 0, 4, 5, 0), cmplw45 = X(31, 0, 4, 5, 32);
  const auto bc = [](u32 bo, u32 bi, u32 skipped) { return B(bo, bi, static_cast<std::int32_t>(4 * (skipped + 1))); };
  const u32 kTrue = 12, kFalse = 4;  // BO: branch if the CR bit is 1, is 0
  struct Case {
    const char* name;
    std::vector<u32> body;
  };
  const Case cases[] = {
      {"subf. then its operand overwritten",
       {XO(3, 4, 5, 0, 40, 1), bc(kFalse, 0, 2), XO(3, 5, 4, 0, 40, 0), li(7, 8)}},
      {"bgt over three", {cmpw45, bc(kTrue, 1, 3), XO(3, 4, 3, 0, 40, 0), add(7, 7, 4), li(8, 4)}},
      {"unsigned blt", {cmplw45, bc(kTrue, 0, 1), ori(8, 8, 2)}},
      {"bne", {D(11, 0, 4, 0), bc(kFalse, 2, 1), add(3, 5, 7)}},
      {"beq on a stored field", {X(31, 1 << 2, 4, 5, 0), mfcr(8), bc(kTrue, 6, 1), XO(3, 4, 0, 0, 104, 0)}},
      {"four", {cmpw45, bc(kFalse, 1, 4), add(3, 3, 4), addi(7, 7, 1), X(31, 3, 8, 4, 124), XO(3, 3, 5, 0, 235, 0)}},
      {"both compared registers and a third target",
       {add(3, 3, 4), X(31, 7, 7, 5, 316), X(31, 0, 3, 7, 0), bc(kFalse, 1, 3), addi(3, 3, 5), addi(7, 7, -3),
        M(21, 3, 8, 1, 0, 30)}},
      {"both compared registers overwritten before, three targets",
       {add(3, 3, 4), X(31, 7, 7, 5, 316), X(31, 0, 3, 7, 0), addi(3, 3, 1), addi(7, 7, 2), bc(kTrue, 1, 3),
        M(21, 3, 8, 1, 0, 30), addi(6, 6, 9), X(31, 5, 5, 3, 316)}},
      {"four targets, one compared, the other compared register overwritten before",
       {add(3, 3, 4), X(31, 7, 7, 5, 316), X(31, 0, 3, 7, 0), addi(7, 7, 2), bc(kTrue, 1, 4), addi(3, 3, 1),
        M(21, 3, 8, 1, 0, 30), addi(6, 6, 9), X(31, 5, 5, 3, 316)}},
      {"four targets, the last saved in its word, read by a handler after",
       {cmpw45, bc(kTrue, 1, 4), addi(3, 3, 1), addi(7, 7, 3), addi(8, 8, 5), add(29, 29, 4), XO(9, 8, 29, 0, 75, 0),
        add(3, 3, 9)}},
      {"a side exit into the middle of the skipped instructions",
       {X(31, 1 << 2, 5, 6, 32), bc(kTrue, 4, 3), cmpw45, bc(kFalse, 1, 3), addi(3, 3, 5), addi(7, 7, -3),
        M(21, 3, 8, 1, 0, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u32> code = {li(9, 300), mtctr(9)};
    const std::size_t loop = code.size();
    code.push_back(add(4, 4, 6));
    code.push_back(X(31, 5, 5, 4, 316));    // xor r5,r5,r4
    code.push_back(M(21, 6, 6, 7, 0, 31));  // rotlwi r6,r6,7
    code.insert(code.end(), c.body.begin(), c.body.end());
    code.push_back(add(29, 29, 3));
    code.push_back(add(29, 29, 7));
    code.push_back(add(29, 29, 8));
    code.push_back(bdnz(-4 * static_cast<std::int32_t>(code.size() - loop)));
    const auto setup = [](ppcsim::Cpu& cpu) {
      cpu.r[3] = 0x11;
      cpu.r[4] = 0x9e3779b9;
      cpu.r[5] = 0x7f4a7c15;
      cpu.r[6] = 0x6a09e667;
      cpu.r[7] = 0x100;
      cpu.r[8] = 0x3;
    };
    const auto o = run_code(code, setup);
    EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
    // Past the interpreter's tail (kTail), every offset in a round.
    for (std::uint64_t n = 1000; n < 1014; ++n) run_code(code, setup, n);
  }
  // Each round rewrites the first skipped instruction (addi r3,r3,k, k the
  // round's number mod 8) in the same block before the select runs it.
  const std::vector<u32> code = {li(9, 80),
                                 mtctr(9),
                                 lis(21, kCode >> 16),
                                 addi(22, 22, 1),  // 0-12
                                 rlwinm(23, 22, 0, 29, 31),
                                 D(25, 23, 23, 0x3863),
                                 stw(23, 21, 4 * 9),  // 16-24: oris, over 36
                                 cmpw45,
                                 bc(kFalse, 1, 2),
                                 addi(3, 3, 1),
                                 add(7, 7, 3),  // 28-40
                                 add(4, 4, 7),
                                 add(29, 29, 3),
                                 bdnz(-40),
                                 li(0, 1),
                                 sc()};  // 44-60: back to 12
  const auto setup = [](ppcsim::Cpu& cpu) {
    cpu.r[4] = 0x9e3779b9;
    cpu.r[5] = 0x7f4a7c15;
  };
  const auto o = run_image(writable_code_elf(words_to_bytes(code)), setup, 1'000'000);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  for (std::uint64_t n = 800; n < 804; ++n) run_image(writable_code_elf(words_to_bytes(code)), setup, n);
}

// srawi leaves CA unstored when another instruction writes it before
// anything could see it (jit_emit_rotate.cpp). Between two srawi whose
// carries differ: arithmetic and a select (dropped), a load that faults
// after warm-up, a side exit past the second taken now and then, addze and
// mfxer reading it, the block's end (a branch, or a loop's head after it); each against the interpreter, its count and
// state at the fault and at every offset of a round past the interpreter's tail.
TEST(Jit, SrawiCarryIsStoredWhereverItCanBeSeen) {
  const u32 first = X(31, 4, 3, 1, 824);    // srawi r3,r4,1
  const u32 second = X(31, 4, 7, 31, 824);  // srawi r7,r4,31
  const u32 load = lwz(5, 6, 0);
  struct Case {
    const char* name;
    std::vector<u32> between;
    bool faults;
  };
  const Case cases[] = {
      {"arithmetic and a select", {add(8, 8, 4), X(31, 0, 4, 8, 0), B(12, 1, 8), addi(8, 8, 1)}, false},
      {"a load that faults", {load}, true},
      {"a side exit", {X(31, 0, 4, 8, 0), B(12, 1, 4 * 8)}, false},
      {"addze", {XO(8, 8, 0, 0, 202, 0)}, false},
      {"mfxer", {mfxer(8)}, false},
      {"the block's end", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u32> code = {li(9, 300), mtctr(9)};
    const std::size_t loop = code.size();
    code.push_back(M(21, 4, 4, 7, 0, 31));  // rotlwi r4,r4,7: both signs, odd and even
    code.push_back(first);
    code.insert(code.end(), c.between.begin(), c.between.end());
    if (!c.between.empty()) code.push_back(second);
    if (c.between.size() == 2)  // the side exit's way past the second srawi
      for (int k = 0; k < 6; ++k) code.push_back(addi(8, 8, 1));
    code.push_back(addi(6, 6, 16));
    code.push_back(bdnz(-4 * static_cast<std::int32_t>(code.size() - loop)));
    if (c.between.empty()) code.push_back(second);
    const auto setup = [](ppcsim::Cpu& cpu) {
      cpu.r[4] = 0x9e3779b9;
      cpu.r[6] = kData + 4096 - 16 * 200;  // loads walk off the data after 200 rounds
      cpu.r[8] = 5;                        // the side exit taken for about half of r4's values
    };
    const auto o = run_code(code, setup);
    EXPECT_EQ(o.machine->stop.kind, c.faults ? StopKind::Unmapped : StopKind::Exit);
    for (std::uint64_t n = 1000; n < 1010; ++n) run_code(code, setup, n);
  }
  // The last instruction of a block that ends at a loop's head, not at a branch.
  const auto o = run_code({li(9, 300), mtctr(9), li(4, -3), first, addi(6, 6, 1), bdnz(-4)});
  EXPECT_EQ(o.cpu().ca, 1);
}

TEST(Jit, ChildOfForkWritesItsOwnCopyOfTheCode) {
  ppcsim::jit::CodeBuffer buffer(1 << 20);
  ASSERT_TRUE(buffer.usable());
  buffer.writable()[100] = 0x11;
  buffer.writable()[(1 << 19) + 5] = 0x22;  // data past a hole
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Code kept, rights kept, and the parent no longer sees what changes.
    char seen = ppcsim::jit::own_code_after_fork() && buffer.executable()[100] == 0x11 &&
                buffer.executable()[(1 << 19) + 5] == 0x22 && mapping_rights(buffer.executable()) == "r-xs" &&
                mapping_rights(buffer.writable()) == "rw-s";
    buffer.writable()[100] = 0x33;
    seen = seen && buffer.executable()[100] == 0x33;
    (void)!write(report[1], &seen, 1);
    _exit(0);
  }
  char seen = 0;
  EXPECT_EQ(read(report[0], &seen, 1), 1);
  waitpid(child, nullptr, 0);
  close(report[0]);
  close(report[1]);
  EXPECT_TRUE(seen);
  EXPECT_EQ(buffer.executable()[100], 0x11);
}

}  // namespace
