// Stores that overwrite the instruction doing the store (and the one after
// it) in a writable, executable segment. The store must finish with the
// fields it was decoded with, and the next instruction must be the new word.
// Each program checks itself and exits with a status, so the same file runs
// unchanged on both engines and on QEMU user mode.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_output.h"
#include "encode.hpp"
#include "run_case.hpp"
#include "temp_dir.h"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;
using u32 = std::uint32_t;

constexpr u32 kStoreAt = kCode + 4 * 16;  // the word of the store in program()
constexpr u32 kNewNext = 0x38e0002a;      // li r7,42: replaces "li r7,1" after the store
constexpr u32 kNewSelf = 0x60000000;      // nop: replaces the store itself
constexpr int kStatusWrongRegister = 99;
constexpr int kStatusWrongMemory = 98;

constexpr u32 cmpw(u32 ra, u32 rb) { return X(31, 0, ra, rb, 0); }
constexpr u32 cmpwi(u32 ra, std::int32_t v) { return D(11, 0, ra, v); }
constexpr u32 bne(std::int32_t bd) { return B(4, 2, bd); }
constexpr u32 lo16(u32 v) { return v & 0xffff; }
constexpr std::int32_t hi16(u32 v) { return static_cast<std::int32_t>(v >> 16); }

// r4 = kStoreAt + base_offset, r5 = -base_offset, r30 = kNewSelf,
// r31 = kNewNext, f1 = r30:r31, r0 = 0x55, r12 = the r4 expected after the
// store; then the store and the old next word "li r7,1". The end exits with
// kStatusWrongRegister unless r0 and r4 are as expected, with
// kStatusWrongMemory unless the next word in memory is `next_in_memory`, and
// otherwise with r7: 42 if the new next word ran, 1 if the old one did.
std::vector<u32> program(u32 store, std::int32_t base_offset, u32 expected_r4, u32 next_in_memory) {
  const u32 r4 = kStoreAt + static_cast<u32>(base_offset);
  const u32 data = kCode + 4 * 40;
  std::vector<u32> w = {
      lis(4, hi16(r4)),
      ori(4, 4, lo16(r4)),
      li(5, -base_offset),  // 0
      lis(30, hi16(kNewSelf)),
      ori(30, 30, lo16(kNewSelf)),  // 3
      lis(31, hi16(kNewNext)),
      ori(31, 31, lo16(kNewNext)),  // 5
      lis(9, hi16(data)),
      ori(9, 9, lo16(data)),  // 7
      D(36, 30, 9, 0),
      D(36, 31, 9, 4),
      D(50, 1, 9, 0),  // 9: stw, stw, lfd f1
      lis(12, hi16(expected_r4)),
      ori(12, 12, lo16(expected_r4)),
      li(0, 0x55),
      li(7, 0),  // 12
      store,     // 16: kStoreAt
      li(7, 1),  // 17: maybe replaced
      cmpwi(0, 0x55),
      bne(52),
      cmpw(4, 12),
      bne(44),  // 18
      lis(14, hi16(kStoreAt)),
      ori(14, 14, lo16(kStoreAt)),
      D(32, 13, 14, 4),  // 22: lwz r13,4(r14)
      lis(15, hi16(next_in_memory)),
      ori(15, 15, lo16(next_in_memory)),
      cmpw(13, 15),
      bne(28),  // 25
      mr(3, 7),
      li(0, 1),
      sc(),  // 29
      li(3, kStatusWrongRegister),
      li(0, 1),
      sc(),  // 32
      li(3, kStatusWrongMemory),
      li(0, 1),
      sc(),  // 35
  };
  w.resize(42, 0);  // 40, 41: the double for f1
  return w;
}

struct Case {
  const char* name;
  u32 store;
  std::int32_t base_offset;  // r4 before the store, relative to the store's own word
  u32 expected_r4;
  bool replaces_next;  // the store also writes the next instruction's word
};

const Case kCases[] = {
    {"stwu overwriting itself", D(37, 31, 4, -8), 8, kStoreAt, false},
    {"stwux overwriting itself", X(31, 31, 4, 5, 183), 8, kStoreAt, false},
    {"stfdu overwriting itself and the next word", D(55, 1, 4, -8), 8, kStoreAt, true},
    {"stfdux overwriting itself and the next word", X(31, 1, 4, 5, 759), 8, kStoreAt, true},
    {"stmw overwriting itself and the next word", D(47, 30, 4, -8), 8, kStoreAt + 8, true},
    {"stswi overwriting itself and the next word", X(31, 30, 4, 8, 725), 0, kStoreAt, true},
};

std::vector<std::uint8_t> elf_of(const Case& c) {
  return writable_code_elf(
      words_to_bytes(program(c.store, c.base_offset, c.expected_r4, c.replaces_next ? kNewNext : li(7, 1))), 4096);
}

TEST(SelfOverwrite, BothEnginesFinishTheStoreWithItsDecodedFields) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto o = run_image_case(elf_of(c), {}, 1000);  // fails the case if the engines differ
    if (!o) continue;
    EXPECT_EQ(o->machine->stop.kind, StopKind::Exit);
    EXPECT_EQ(o->cpu().r[0], 1u);
    EXPECT_EQ(o->cpu().r[4], c.expected_r4);
    EXPECT_EQ(o->machine->stop.status, c.replaces_next ? 42 : 1);
  }
}

// QEMU user mode finishes the translated block it is in from the old words
// (it has no precise self-modifying-code support for PowerPC guests), which
// the architecture allows: without isync the processor may fetch either. So
// there the next instruction may be the old one; the registers and memory
// the store leaves must be the same.
TEST(SelfOverwrite, QemuUserModeAgrees) {
  harness::TempDir dir("self-overwrite");
  ASSERT_TRUE(dir.ok());
  if (testing_support::run_command({"sh", "-c", "command -v qemu-ppc"}).status != 0) GTEST_SKIP() << "no qemu-ppc";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / "program";
    const auto bytes = elf_of(c);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    const int status = testing_support::run_command({"qemu-ppc", file.string()}).status;
    if (c.replaces_next)
      EXPECT_TRUE(status == 42 || status == 1) << status;
    else
      EXPECT_EQ(status, 1);
  }
}

}  // namespace
