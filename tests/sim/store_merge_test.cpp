// Consecutive byte and halfword stores of one register's shifted copies,
// which the translator makes as one host store (jit_store_merge.hpp). Each
// case runs a loop of them on every engine (run_image throws when the
// translated, warming, verified and interpreted runs differ in registers,
// memory, the count or how the run ended): faults at every byte, wraps at
// 2^32, stores into the block's own code, instruction limits inside the
// run, and near misses that must not be merged.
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
using u32 = std::uint32_t;

// r9: the value (changed each round), r10: where the round stores, r6-r8:
// its shifted copies, CTR: the rounds.
constexpr u32 kFirst = 0x9a3c5e71;
u32 next_value(u32 x) { return std::rotl(x + 0x1235, 3); }

// The loop: a new value, the case's body, r10 on by 4. Then exit with r3 = 0.
std::vector<u32> loop(const std::vector<u32>& body) {
  std::vector<u32> code = {mtctr(5), addi(9, 9, 0x1235), rlwinm(9, 9, 3, 0, 31)};
  code.insert(code.end(), body.begin(), body.end());
  const auto back = -4 * static_cast<std::int32_t>(body.size() + 3);  // to the addi
  for (const u32 w : {addi(10, 10, 4), bdnz(back), li(3, 0), li(0, 1), sc()}) code.push_back(w);
  return code;
}

const std::vector<u32> kShifts = {srwi(6, 9, 8), srwi(7, 9, 16), srwi(8, 9, 24)};
std::vector<u32> with_shifts(std::vector<u32> stores) {
  stores.insert(stores.begin(), kShifts.begin(), kShifts.end());
  return stores;
}

// What the last round leaves at its address (big-endian in the register's
// byte order, little-endian the reverse), for the cases that store r9 whole.
enum class Order { Big, Little, Neither };

constexpr u32 kCodeAt = 0x10000000, kDataAt = 0x10010000, kTop = 0xfffff000;

struct Case {
  const char* name;
  std::vector<u32> body;
  u32 base;    // r10 at the start
  u32 rounds;  // CTR
  Order order;
  StopKind stop;
  int stop_store = -1;  // which store of the round faults (its index in body), or -1: exits
  bool top_page = false, zero_page = false;
};

std::vector<std::uint8_t> program(const Case& c) {
  const auto code = words_to_bytes(loop(c.body));
  std::vector<SegmentSpec> segments = {{kCodeAt, code, static_cast<u32>(code.size()), PF_R | PF_X},
                                       {kDataAt, {}, 0x1000, PF_R | PF_W}};
  if (c.top_page) segments.push_back({kTop, {}, 0x1000, PF_R | PF_W});
  if (c.zero_page) segments.push_back({0, {}, 0x1000, PF_R | PF_W});
  return build_elf(kCodeAt, segments);
}

TEST(StoreMerge, ShiftedCopiesStoredByteByByteAreExactEverywhere) {
  const std::vector<u32> le_bytes = with_shifts({stb(9, 10, 0), stb(6, 10, 1), stb(7, 10, 2), stb(8, 10, 3)});
  const std::vector<u32> be_bytes = with_shifts({stb(8, 10, 0), stb(7, 10, 1), stb(6, 10, 2), stb(9, 10, 3)});
  const u32 end = kDataAt + 0x1000;  // the data's end: nothing mapped after it
  const Case cases[] = {
      {"little-endian bytes", le_bytes, kDataAt, 64, Order::Little, StopKind::Exit},
      {"big-endian bytes", be_bytes, kDataAt + 1, 64, Order::Big, StopKind::Exit},
      {"big-endian halfwords",
       {srwi(6, 9, 16), sth(6, 10, 0), sth(9, 10, 2)},
       kDataAt + 2,
       64,
       Order::Big,
       StopKind::Exit},
      {"two bytes, little-endian, by a clrlwi (then two single stores)",
       {rlwinm(6, 9, 0, 24, 31), srwi(7, 9, 8), stb(6, 10, 0), stb(7, 10, 1), srwi(7, 9, 16), stb(7, 10, 2),
        srwi(8, 9, 24), stb(8, 10, 3)},
       kDataAt,
       64,
       Order::Neither,
       StopKind::Exit},
      {"two bytes, big-endian",
       {srwi(6, 9, 8), stb(6, 10, 0), stb(9, 10, 1)},
       kDataAt + 3,
       64,
       Order::Neither,
       StopKind::Exit},
      {"a copy of a copy (not merged)",
       {mr(6, 9), srwi(7, 6, 8), stb(9, 10, 0), stb(7, 10, 1)},
       kDataAt,
       64,
       Order::Neither,
       StopKind::Exit},
      {"copies by mr and rotates",
       {mr(6, 9), srwi(12, 9, 8), rlwinm(7, 9, 16, 0, 31), rlwinm(8, 9, 8, 24, 31), stb(6, 10, 0), stb(12, 10, 1),
        stb(7, 10, 2), stb(8, 10, 3)},
       kDataAt,
       64,
       Order::Little,
       StopKind::Exit},
      // The last round's fourth, third, second and first byte past the data's end.
      {"the fourth byte faults", le_bytes, end - 4 * 9 - 3, 64, Order::Neither, StopKind::Unmapped, 6},
      {"the third byte faults", be_bytes, end - 4 * 9 - 2, 64, Order::Neither, StopKind::Unmapped, 5},
      {"the second byte faults", le_bytes, end - 4 * 9 - 1, 64, Order::Neither, StopKind::Unmapped, 4},
      {"the first byte faults", le_bytes, end - 4 * 9, 64, Order::Neither, StopKind::Unmapped, 3},
      {"into read-only code", le_bytes, kCodeAt + 8, 2, Order::Neither, StopKind::ReadOnly, 3},
      {"wrapping past 2^32 into nothing", le_bytes, 0xfffffffe - 4 * 20, 64, Order::Neither, StopKind::Unmapped, 5,
       true},
      {"wrapping past 2^32 into a page at 0", be_bytes, 0xffffffff - 4 * 20, 30, Order::Big, StopKind::Exit, -1, true,
       true},
      // Near misses: merged as r9's bytes, these would store other values.
      {"the value changed after its copies",
       {srwi(6, 9, 8), rlwinm(9, 9, 8, 0, 31), stb(9, 10, 0), stb(6, 10, 1)},
       kDataAt,
       64,
       Order::Neither,
       StopKind::Exit},
      {"a copy's mask drops a bit of the byte",
       {rlwinm(6, 9, 24, 8, 30), stb(9, 10, 0), stb(6, 10, 1)},
       kDataAt,
       64,
       Order::Neither,
       StopKind::Exit},
      {"a copy shifted by a part of a byte",
       {srwi(6, 9, 9), stb(9, 10, 0), stb(6, 10, 1)},
       kDataAt,
       64,
       Order::Neither,
       StopKind::Exit},
      {"a copy made from itself",
       {mr(6, 9), srwi(6, 6, 8), rlwinm(7, 6, 0, 24, 31), stb(7, 10, 0), stb(6, 10, 1)},
       kDataAt,
       64,
       Order::Neither,
       StopKind::Exit},
      {"a gap between the bytes", with_shifts({stb(9, 10, 0), stb(6, 10, 1), stb(7, 10, 3), stb(8, 10, 4)}), kDataAt,
       64, Order::Neither, StopKind::Exit},
      {"another base register", with_shifts({stb(9, 10, 0), stb(6, 10, 1), stb(7, 11, 2), stb(8, 11, 3)}), kDataAt, 64,
       Order::Neither, StopKind::Exit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setup = [&](ppcsim::Cpu& cpu) {
      cpu.r[5] = c.rounds;
      cpu.r[9] = kFirst;
      cpu.r[10] = c.base;
      cpu.r[11] = c.base;
    };
    const auto o = run_image_case(program(c), setup, 1'000'000);
    if (!o) continue;
    const ppcsim::Stop& stop = o->machine->stop;
    EXPECT_EQ(stop.kind, c.stop);
    if (c.stop_store >= 0) {
      EXPECT_EQ(stop.pc, kCodeAt + 4 * (3 + c.stop_store));
    }
    if (c.order == Order::Neither || c.stop != StopKind::Exit) continue;
    u32 x = kFirst;
    for (u32 k = 0; k < c.rounds; ++k) x = next_value(x);
    const u32 at = c.base + 4 * (c.rounds - 1);
    u32 stored = 0;
    for (u32 k = 0; k < 4; ++k) stored = stored << 8 | o->machine->mem.host(at + k)[0];
    EXPECT_EQ(stored, c.order == Order::Big ? x : __builtin_bswap32(x));
  }
}

TEST(StoreMerge, TheBlocksOwnCodeRewrittenByAMergedStoreRunsNew) {
  // Each round stores `li r3,7` big-endian over the `li r3,1` that follows
  // the stores in the same block, then adds r3 to r4: 1 + 7 * (rounds - 1)
  // would be wrong, 7 * rounds is right.
  const u32 rounds = 20;
  const std::vector<u32> code = {
      mtctr(5),      srwi(6, 9, 8), srwi(7, 9, 16), srwi(8, 9, 24), stb(8, 10, 0), stb(7, 10, 1), stb(6, 10, 2),
      stb(9, 10, 3), li(3, 1),      add(4, 4, 3),   bdnz(-36),      li(0, 1),      sc()};
  const auto setup = [&](ppcsim::Cpu& cpu) {
    cpu.r[5] = rounds;
    cpu.r[9] = li(3, 7);
    cpu.r[10] = kCode + 4 * 8;
  };
  const auto o = run_image_case(writable_code_elf(words_to_bytes(code)), setup, 1'000'000);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->machine->stop.kind, StopKind::Exit);
  EXPECT_EQ(o->cpu().r[4], 7 * rounds);
}

TEST(StoreMerge, InstructionLimitsInsideTheRunStopExactly) {
  const std::vector<u32> body = with_shifts({stb(9, 10, 0), stb(6, 10, 1), stb(7, 10, 2), stb(8, 10, 3)});
  const Case c{"", body, kDataAt, 400, Order::Neither, StopKind::InsnLimit};
  const auto setup = [](ppcsim::Cpu& cpu) {
    cpu.r[5] = 400;
    cpu.r[9] = kFirst;
    cpu.r[10] = kDataAt;
  };
  // The round is 11 instructions from the loop's head; the limits fall on
  // each instruction of a round well past the interpreter's tail.
  for (std::uint64_t limit = 1 + 11 * 300; limit < 1 + 11 * 301; ++limit) {
    SCOPED_TRACE(limit);
    const auto o = run_image_case(program(c), setup, limit);
    if (o) {
      EXPECT_EQ(o->machine->stop.kind, StopKind::InsnLimit);
    }
  }
}

}  // namespace
