// What an instruction reads and surely writes, as a campaign's liveness
// takes it: every register it reads must be a read, or a run that still
// depends on a flipped register would be taken for one back in the golden
// state; a register counts as surely written only where the instruction
// writes it whatever the state (else a flip of it would be thrown away).
#include "register_use.h"

#include <gtest/gtest.h>

namespace campaign {
namespace {

constexpr std::uint32_t bits(std::initializer_list<unsigned> registers) {
  std::uint32_t set = 0;
  for (unsigned r : registers) set |= std::uint32_t{1} << r;
  return set;
}

struct Case {
  const char* instruction;
  std::uint32_t word;
  std::uint32_t gpr_read_at_least, fpr_read_at_least;
  std::uint32_t gpr_kills, fpr_kills;  // exactly
};

TEST(RegisterEffect, ReadsEveryRegisterTheInstructionReadsAndKillsWhatItSurelyWrites) {
  constexpr std::uint32_t all = 0xffffffffu;
  const Case cases[] = {
      {"add r3,r4,r5", 31u << 26 | 3 << 21 | 4 << 16 | 5 << 11 | 266 << 1, bits({4, 5}), 0, bits({3}), 0},
      {"stw r5,8(r9)", 36u << 26 | 5 << 21 | 9 << 16 | 8, bits({5, 9}), 0, 0, 0},
      {"stw r1,8(r9)", 36u << 26 | 1 << 21 | 9 << 16 | 8, bits({1, 9}), 0, 0, 0},
      {"lwz r3,0(r1) (r1, its base)", 32u << 26 | 3 << 21 | 1 << 16, bits({1}), 0, bits({3}), 0},
      {"rlwimi r3,r4,5,0,31 (reads its target)", 20u << 26 | 4 << 21 | 3 << 16 | 5 << 11 | 31 << 1, bits({3, 4}), 0,
       bits({3}), 0},
      {"stmw r29,-12(r1)", 47u << 26 | 29 << 21 | 1 << 16 | 0xfff4, bits({1, 29, 30, 31}), 0, 0, 0},
      {"lmw r14,0(r1)", 46u << 26 | 14 << 21 | 1 << 16, bits({1}), 0, all << 14, 0},
      {"lswi r5,r3,8", 31u << 26 | 5 << 21 | 3 << 16 | 8 << 11 | 597 << 1, bits({3}), 0, bits({5, 6}), 0},
      {"lswx r5,r3,r4 (as many as XER says: none surely)", 31u << 26 | 5 << 21 | 3 << 16 | 4 << 11 | 533 << 1,
       bits({3, 4}), 0, 0, 0},
      {"stswx r30,r3,r4", 31u << 26 | 30 << 21 | 3 << 16 | 4 << 11 | 661 << 1, all, 0, 0, 0},
      {"sc (r0 and the arguments; the result)", 0x44000002u, bits({0, 3, 4, 5}), 0, bits({3}), 0},
      {"mtctr r7", 31u << 26 | 7 << 21 | 9 << 16 | 467 << 1, bits({7}), 0, 0, 0},
      {"mtcrf 0xff,r8", 31u << 26 | 8 << 21 | 0xff << 12 | 144 << 1, bits({8}), 0, 0, 0},
      {"cmpwi cr7,r12,3", 11u << 26 | 28 << 21 | 12 << 16 | 3, bits({12}), 0, 0, 0},
      {"lwzu r3,4(r9)", 33u << 26 | 3 << 21 | 9 << 16 | 4, bits({9}), 0, bits({3, 9}), 0},
      {"fmadd f1,f2,f3,f4 (an exception FPSCR enables leaves f1)",
       63u << 26 | 1 << 21 | 2 << 16 | 4 << 11 | 3 << 6 | 29 << 1, 0, bits({2, 3, 4}), 0, 0},
      {"fmr f1,f2", 63u << 26 | 1 << 21 | 2 << 11 | 72 << 1, 0, bits({2}), 0, bits({1})},
      {"lfd f3,8(r9)", 50u << 26 | 3 << 21 | 9 << 16 | 8, bits({9}), 0, 0, bits({3})},
      {"stfd f6,0(r1)", 54u << 26 | 6 << 21 | 1 << 16, bits({1}), bits({6}), 0, 0},
      {"stfdx f9,r3,r4", 31u << 26 | 9 << 21 | 3 << 16 | 4 << 11 | 727 << 1, bits({3, 4}), bits({9}), 0, 0},
      {"no instruction", 0, all, all, 0, 0},
  };
  for (const auto& c : cases) {
    const RegisterEffect e = register_effect(c.word);
    EXPECT_EQ(e.reads.gpr & c.gpr_read_at_least, c.gpr_read_at_least) << c.instruction;
    EXPECT_EQ(e.reads.fpr & c.fpr_read_at_least, c.fpr_read_at_least) << c.instruction;
    EXPECT_EQ(e.kills.gpr, c.gpr_kills) << c.instruction;
    EXPECT_EQ(e.kills.fpr, c.fpr_kills) << c.instruction;
    EXPECT_EQ(e.touches.gpr & (e.reads.gpr | e.kills.gpr), e.reads.gpr | e.kills.gpr) << c.instruction;
    EXPECT_EQ(e.touches.fpr & (e.reads.fpr | e.kills.fpr), e.reads.fpr | e.kills.fpr) << c.instruction;
  }
}

TEST(RegisterEffect, AMemoryAccessReadsR1OnlyWhereItNamesIt) {
  // The simulator counts r1 as read by every access (it decides whether a
  // fault is a stack overflow); in the instructions a golden run completed
  // no access faulted, so a flipped r1 must not count as read there, or no
  // run with a flipped stack pointer could skip ahead.
  for (std::uint32_t word : {32u << 26 | 3 << 21 | 9 << 16,                       // lwz r3,0(r9)
                             36u << 26 | 5 << 21 | 9 << 16 | 8,                   // stw r5,8(r9)
                             31u << 26 | 3 << 21 | 4 << 16 | 5 << 11 | 23 << 1})  // lwzx r3,r4,r5
    EXPECT_EQ(register_effect(word).touches.gpr & 2u, 0u) << std::hex << word;
  for (std::uint32_t word : {47u << 26 | 0 << 21 | 9 << 16,   // stmw r0,0(r9): r0..r31
                             32u << 26 | 3 << 21 | 1 << 16})  // lwz r3,0(r1)
    EXPECT_EQ(register_effect(word).reads.gpr & 2u, 2u) << std::hex << word;
}

TEST(RegisterEffect, IntegerInstructionsTouchNoFloatingPointRegister) {
  // What lets a flipped FPR of an integer program count as masked at once.
  for (std::uint32_t word :
       {31u << 26 | 3 << 21 | 4 << 16 | 5 << 11 | 266 << 1, 36u << 26 | 5 << 21 | 9 << 16 | 8, 0x44000002u})
    EXPECT_EQ(register_effect(word).touches.fpr, 0u) << std::hex << word;
}

TEST(RegisterEffect, ThenReadsOnlyWhatTheFirstDidNotWrite) {
  // A register the first code surely writes is no read of the pair, however
  // the second uses it; what either touches, the pair touches.
  const RegisterEffect first{{bits({3}), 0}, {bits({4}), bits({1})}, {bits({3, 4}), bits({1})}};
  const RegisterEffect second{{bits({4, 5}), bits({1, 2})}, {bits({6}), 0}, {bits({4, 5, 6}), bits({1, 2})}};
  const RegisterEffect both = first.then(second);
  EXPECT_EQ(both.reads.gpr, bits({3, 5}));
  EXPECT_EQ(both.reads.fpr, bits({2}));
  EXPECT_EQ(both.kills.gpr, bits({4, 6}));
  EXPECT_EQ(both.kills.fpr, bits({1}));
  EXPECT_EQ(both.touches.gpr, bits({3, 4, 5, 6}));
  EXPECT_EQ(both.touches.fpr, bits({1, 2}));
  // The other way round, the second's reads come first.
  EXPECT_EQ(second.then(first).reads.gpr, bits({3, 4, 5}));
}

}  // namespace
}  // namespace campaign
