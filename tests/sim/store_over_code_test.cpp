// A store that starts and ends in data but covers a small writable code
// segment in between must still make both engines see the new code.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "encode.hpp"
#include "run_case.hpp"
#include "test_machine.hpp"

namespace {

using namespace simtest;
using namespace enc;
using ppcsim::StopKind;
using u32 = std::uint32_t;

// Data [kPage, kSmallCode), one word of code, data again up to kPage + 0x100,
// all on one page.
constexpr u32 kPage = 0x10010000, kSmallCode = kPage + 0x44;
constexpr u32 kBlr = 0x4e800020, kNewCode = 0x38600002;  // li r3,2

struct Case {
  const char* name;
  u32 store;  // r4 = the store's address
  u32 address;
  u32 written;  // what lands in kSmallCode
};

// The bytes a store puts at [address, ...) so that kSmallCode gets `written`.
void place(ppcsim::Cpu& c, u32 address, u32 written) {
  std::uint8_t bytes[16] = {};
  for (int k = 0; k < 4; ++k) bytes[kSmallCode - address + k] = static_cast<std::uint8_t>(written >> (24 - 8 * k));
  for (int r = 0; r < 4; ++r)
    c.r[28 + r] = u32{bytes[4 * r]} << 24 | u32{bytes[4 * r + 1]} << 16 | u32{bytes[4 * r + 2]} << 8 | bytes[4 * r + 3];
  c.f[1] = std::uint64_t{c.r[28]} << 32 | c.r[29];
}

TEST(StoreOverCode, AStoreCoveringCodeBetweenDataSegmentsIsSeen) {
  const Case cases[] = {
      {"stmw", D(47, 28, 4, 0), kSmallCode - 4, kNewCode},
      {"stswi", X(31, 28, 4, 8, 725), kSmallCode - 2, kNewCode},
      {"stswx", X(31, 28, 4, 0, 661), kSmallCode - 2, kNewCode},
      {"stfd", D(54, 1, 4, 0), kSmallCode - 2, kNewCode},
      {"dcbz", X(31, 0, 4, 0, 1014), kSmallCode, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Call the small code once (so it is decoded and translated), store, call it again.
    const std::vector<u32> code = {lis(9, kSmallCode >> 16),
                                   ori(9, 9, kSmallCode & 0xffff),
                                   mtctr(9),
                                   XL(20, 0, 0, 528, 1),
                                   li(3, 1),
                                   c.store,
                                   XL(20, 0, 0, 528, 1),
                                   li(0, 1),
                                   sc()};
    const auto text = words_to_bytes(code);
    const std::vector<std::uint8_t> data1(kSmallCode - kPage, 0), data2(0x100 - 0x48, 0);
    const auto file = build_elf(kCode, {{kCode, text, static_cast<u32>(text.size()), PF_R | PF_X},
                                        {kPage, data1, static_cast<u32>(data1.size()), PF_R | PF_W},
                                        {kSmallCode, words_to_bytes({kBlr}), 4, PF_R | PF_W | PF_X},
                                        {kSmallCode + 4, data2, static_cast<u32>(data2.size()), PF_R | PF_W}});
    const auto o = run_image_case(
        file,
        [&](ppcsim::Cpu& cpu) {
          cpu.r[4] = c.address;
          cpu.xer_bytes = 8;
          place(cpu, c.address, c.written);
        },
        100);
    if (!o) continue;
    EXPECT_EQ(o->word(kSmallCode), c.written);
    if (c.written == 0) {
      EXPECT_EQ(o->machine->stop.kind, StopKind::UnknownInsn);
      EXPECT_EQ(o->machine->stop.pc, kSmallCode);
    } else {
      // li r3,2 ran and fell through into the data after it.
      EXPECT_EQ(o->machine->stop.kind, StopKind::ExecOutside);
      EXPECT_EQ(o->machine->stop.pc, kSmallCode + 4);
      EXPECT_EQ(o->cpu().r[3], 2u);
    }
  }
}

}  // namespace
