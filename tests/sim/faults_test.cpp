// Guest faults: each stops the run with its kind, pc and address, and
// never takes the host down; instruction counts are exact.
#include <elf.h>
#include <gtest/gtest.h>

#include "encode.hpp"
#include "test_machine.hpp"
#include "test_names.h"

using namespace enc;
using ppcsim::StopKind;
using simtest::kCode;
using simtest::kData;

namespace {

struct FaultCase {
  const char* name;
  std::vector<u32> code;
  std::vector<std::pair<int, u32>> in;
  StopKind kind;
  u32 pc;
  std::optional<u32> address;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, StopTheRunWhereTheyHappen) {
  const FaultCase& c = GetParam();
  auto o = simtest::run_code(c.code, [&](ppcsim::Cpu& cpu) {
    for (auto [r, v] : c.in) cpu.r[r] = v;
  });
  const ppcsim::Stop& s = o.machine->stop;
  EXPECT_EQ(s.kind, c.kind) << c.name << ": " << ppcsim::stop_name(s.kind);
  EXPECT_EQ(s.pc, c.pc) << c.name;
  if (c.address) {
    EXPECT_TRUE(s.has_address) << c.name;
    EXPECT_EQ(s.address, *c.address) << c.name;
  }
}

const FaultCase kFaults[] = {
    {"an all-zero word is no instruction", {li(3, 1), 0}, {}, StopKind::UnknownInsn, kCode + 4, {}},
    {"primary opcode 4 is not in a 32-bit machine", {0x10000000}, {}, StopKind::UnknownInsn, kCode, {}},
    {"bcctr decrementing CTR is an invalid form", {XL(16, 0, 0, 528)}, {}, StopKind::UnknownInsn, kCode, {}},
    {"fcfid is 64-bit only, no instruction here", {X(63, 1, 0, 2, 846)}, {}, StopKind::UnknownInsn, kCode, {}},
    {"mftb is unsupported", {X(31, 3, 12, 8, 371)}, {}, StopKind::Unsupported, kCode, {}},
    {"mfmsr is privileged", {X(31, 3, 0, 0, 83)}, {}, StopKind::Unsupported, kCode, {}},
    {"mfspr of another register", {mfspr(3, 272)}, {}, StopKind::Unsupported, kCode, {}},
    {"load outside every segment",
     {li(3, 0), D(32, 3, 4, 0)},
     {{4, 0x20000000}},
     StopKind::Unmapped,
     kCode + 4,
     0x20000000},
    {"load from address 0", {D(32, 3, 0, 0)}, {}, StopKind::Unmapped, kCode, 0},
    {"load across the end of the data", {D(32, 3, 4, 0)}, {{4, kData + 4094}}, StopKind::Unmapped, kCode, kData + 4094},
    {"store into the code", {D(36, 5, 4, 0)}, {{4, kCode}}, StopKind::ReadOnly, kCode, kCode},
    {"dcbz into the code", {X(31, 0, 4, 0, 1014)}, {{4, kCode + 64}}, StopKind::ReadOnly, kCode, kCode + 64},
    {"stmw running off the data", {D(47, 28, 4, 0)}, {{4, kData + 4088}}, StopKind::Unmapped, kCode, kData + 4088},
    {"branch into the data", {mtctr(4), XL(20, 0, 0, 528)}, {{4, kData}}, StopKind::ExecOutside, kCode + 4, kData},
    {"branch below the code", {I(-0x100000)}, {}, StopKind::ExecOutside, kCode, kCode - 0x100000},
    {"stack overflow", {X(31, 1, 1, 4, 183)}, {{4, static_cast<u32>(-0x900000)}}, StopKind::StackOverflow, kCode, {}},
    {"tw 31 always traps", {trap()}, {}, StopKind::Trap, kCode, {}},
    {"twi eq traps on equal", {D(3, 4, 3, 5)}, {{3, 5}}, StopKind::Trap, kCode, {}},
    {"twlgt traps on unsigned greater", {X(31, 1, 3, 4, 4)}, {{3, 0xffffffff}, {4, 1}}, StopKind::Trap, kCode, {}},
    {"unknown system call", {li(0, 2), sc()}, {}, StopKind::Syscall, kCode + 4, {}},
};
INSTANTIATE_TEST_SUITE_P(Guest, Faults, ::testing::ValuesIn(kFaults), suite_test::CaseName());

TEST(Faults, TrapConditionsThatDoNotHoldFallThrough) {
  // twi lt with 5 < 3 false, tw lgt with 1 > 2 false, tw with TO=0
  auto o = simtest::run_code({D(3, 16, 3, 3), X(31, 1, 4, 5, 4), X(31, 0, 4, 5, 4)}, [](ppcsim::Cpu& c) {
    c.r[3] = 5;
    c.r[4] = 1;
    c.r[5] = 2;
  });
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
}

TEST(Exit, StatusIsTheLowByteOfR3) {
  auto o = simtest::run_code({li(3, 300)});
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.machine->stop.status, 300 & 0xff);
}

TEST(Counting, IsExactAndIncludesTheExitCall) {
  // li, li, mtctr, 5 x (addi, bdnz), li r0, sc
  auto o = simtest::run_code({li(3, 0), li(4, 5), mtctr(4), addi(3, 3, 1), B(16, 0, -4)});
  EXPECT_EQ(o.result.instructions, 3u + 10u + 2u);
}

TEST(Counting, InstructionLimitStopsAfterExactlyN) {
  auto o = simtest::run_code({I(0)}, {}, 12345);  // b .
  EXPECT_EQ(o.machine->stop.kind, StopKind::InsnLimit);
  EXPECT_EQ(o.result.instructions, 12345u);
  EXPECT_EQ(o.machine->stop.pc, kCode);
}

TEST(Counting, LimitEqualToTheProgramLengthStillExits) {
  auto o = simtest::run_code({li(3, 0)}, {}, 3);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.result.instructions, 3u);
}

TEST(Counting, AFaultingInstructionIsNotCounted) {
  auto o = simtest::run_code({li(3, 0), trap()});
  EXPECT_EQ(o.machine->stop.kind, StopKind::Trap);
  EXPECT_EQ(o.result.instructions, 1u);
}

// Code in a writable segment may be rewritten; the decoded copy follows.
TEST(SelfModifyingCode, StoreIntoWritableCodeIsSeenOnTheNextExecution) {
  const u32 patched = li(3, 2);
  const std::vector<u32> code = {li(3, 1),  // 0: rewritten below
                                 D(11, 0, 3, 2),
                                 B(12, 2, 20),  // 4, 8: r3 == 2 -> exit at 28
                                 lis(5, static_cast<std::int32_t>(patched >> 16)),
                                 ori(5, 5, patched & 0xffff),  // 12, 16
                                 D(36, 5, 6, 0),
                                 I(-24),  // 20: stw r5,0(r6); 24: b 0
                                 li(0, 1),
                                 sc()};  // 28
  const auto file = simtest::writable_code_elf(simtest::words_to_bytes(code));
  ppcsim::Machine m(ppcsim::parse_elf(file), {});
  m.cpu.r[6] = kCode;
  const auto r = ppcsim::run(m, 10000, false);
  EXPECT_EQ(m.stop.kind, StopKind::Exit);
  EXPECT_EQ(m.cpu.r[3], 2u);
  EXPECT_EQ(r.instructions, 12u);
}

TEST(Memory, TheRestOfASegmentsLastPageIsZeroAndUsable) {
  // kData is 4096 bytes: its whole page is usable; the next page is not.
  auto o = simtest::run_code({D(32, 3, 4, 4092)}, [](ppcsim::Cpu& c) {
    c.r[4] = kData;
    c.r[3] = 9;
  });
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[3], 0u);
}

TEST(Stack, StartsAlignedWithRoomAboveForTheBackChain) {
  // stw r0,0(r1) and a read of the word above r1, as start-up code does.
  auto o = simtest::run_code({D(36, 0, 1, 0), D(32, 3, 1, 4), X(31, 1, 4, 0, 444)});
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[4] % 16, 0u);
  EXPECT_LT(o.cpu().r[4], ppcsim::kStackTop);
}

TEST(Stack, TheTopFrameKeepsItsBytesWhenItTurnsHuge) {
  // Words near the top of the stack and 1 MiB down, then r1 512 KiB down and
  // a branch to a new block (translated runs turn the frame into one huge
  // host page there), a word stored deep in the frame, and the first two
  // loaded back: every engine must see the same words and memory.
  auto o = simtest::run_code({
      lis(5, 0x1234), ori(5, 5, 0x5678), ori(7, 1, 0),    // r5 pattern, r7 = r1
      D(36, 5, 1, -8), D(15, 6, 1, -16), D(36, 5, 6, 0),  // stw -8(r1); r6 = r1 - 1 MiB; stw 0(r6)
      D(15, 1, 1, -8), I(4),                              // r1 -= 512 KiB; b to the next word
      D(36, 5, 1, 0), D(32, 3, 7, -8), D(32, 4, 6, 0),    // stw 0(r1); lwz -8(r7); lwz 0(r6)
      XO(3, 3, 4, 0, 266, 0),                             // add r3,r3,r4
  });
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[3], 2u * 0x12345678u);
}

}  // namespace
