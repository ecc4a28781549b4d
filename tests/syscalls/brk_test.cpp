// brk in-process, on both engines (run_code compares them): the heap grows
// from the end of the highest segment, refuses to pass its limit or go below
// its start (CR0[SO] set, newlib's errno in r3), and memory it gives back is
// unmapped again.
#include <gtest/gtest.h>

#include "encode.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;

constexpr u32 mr(u32 ra, u32 rs) { return ori(ra, rs, 0); }
constexpr u32 stw(u32 rs, u32 ra, std::int32_t d) { return D(36, rs, ra, d); }
constexpr u32 lwz(u32 rt, u32 ra, std::int32_t d) { return D(32, rt, ra, d); }
constexpr u32 kSo = 0x10000000;  // CR0[SO] in the CR word

// brk(hi << 16 | lo), then r3 into `result` and the CR into `cr`.
std::vector<u32> brk(u32 hi, u32 lo, u32 result, u32 cr) {
  return {li(0, 17), lis(3, static_cast<std::int32_t>(hi)), ori(3, 3, lo), sc(), mr(result, 3), mfcr(cr)};
}

TEST(Brk, GrowsRefusesAndShrinksTheHeap) {
  // The data segment ends at kData + 4096 = 0x10011000: the heap's start.
  std::vector<u32> code;
  auto add = [&](std::vector<u32> w) { code.insert(code.end(), w.begin(), w.end()); };
  add(brk(0x1001, 0x3000, 20, 21));  // two pages: 0
  add({lis(4, 0x1001), ori(4, 4, 0x2ffc), li(5, 77), stw(5, 4, 0), lwz(22, 4, 0)});
  add(brk(0x7fff, 0, 23, 24));       // past 256 MiB: ENOMEM
  add(brk(0x1000, 0x0100, 25, 26));  // below the start: EINVAL
  add(brk(0x1001, 0x1000, 27, 28));  // empty again: 0
  add({stw(5, 4, 0)});               // now unmapped
  const Outcome o = run_code(code);
  EXPECT_EQ(o.cpu().r[20], 0u);
  EXPECT_EQ(o.cpu().r[21] & kSo, 0u);
  EXPECT_EQ(o.cpu().r[22], 77u) << "the heap holds what was stored";
  EXPECT_EQ(o.cpu().r[23], 12u) << "ENOMEM";
  EXPECT_EQ(o.cpu().r[24] & kSo, kSo);
  EXPECT_EQ(o.cpu().r[25], 22u) << "EINVAL";
  EXPECT_EQ(o.cpu().r[26] & kSo, kSo);
  EXPECT_EQ(o.cpu().r[27], 0u);
  EXPECT_EQ(o.cpu().r[28] & kSo, 0u);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Unmapped);
  EXPECT_EQ(o.machine->stop.address, 0x10012ffcu);
}

TEST(Brk, RegrownPagesReadAsZero) {
  std::vector<u32> code;
  auto add = [&](std::vector<u32> w) { code.insert(code.end(), w.begin(), w.end()); };
  add(brk(0x1001, 0x3000, 20, 21));
  add({lis(4, 0x1001), ori(4, 4, 0x2ff0), li(5, 99), stw(5, 4, 0)});
  add(brk(0x1001, 0x1000, 22, 23));
  add(brk(0x1001, 0x3000, 24, 25));
  add({lwz(26, 4, 0)});
  const Outcome o = run_code(code);
  EXPECT_EQ(o.machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o.cpu().r[24], 0u);
  EXPECT_EQ(o.cpu().r[26], 0u);
}

TEST(Syscalls, ClearSummaryOverflowOnSuccessAndKeepTheRestOfCr0) {
  // gettimeofday(NULL, NULL) succeeds; CR0's other bits are untouched.
  const Outcome o = run_code({li(0, 116), li(3, 0), li(4, 0), sc(), mfcr(20)},
                             [](ppcsim::Cpu& c) { c.cr[0] = 0xb; });  // LT, EQ and SO
  EXPECT_EQ(o.cpu().r[3], 0u);
  EXPECT_EQ(o.cpu().r[20] >> 28, 0xau);
}

}  // namespace
