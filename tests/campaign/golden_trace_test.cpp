// What the golden trace tells an injected run that differs from it only in
// some registers: up to which checkpoint the golden run leaves them alone
// (neither reads nor writes them, serves no system call), so that the run
// may skip there. One checkpoint too far would skip a read of the flipped
// register and change the outcome.
#include "golden_trace.h"

#include <elf.h>
#include <gtest/gtest.h>

#include "encode.hpp"
#include "test_machine.hpp"

namespace campaign {
namespace {

using namespace enc;

constexpr u32 cmpw(u32 ra, u32 rb) { return X(31, 0, ra, rb, 0); }
constexpr u32 bne(std::int32_t words) { return B(4, 2, 4 * words); }
constexpr u32 mr(u32 ra, u32 rs) { return ori(ra, rs, 0); }

constexpr std::uint32_t kLoop = 40000;  // 3 instructions a turn: several checkpoints
// Two loops with gettimeofday between them, then r20 read once.
const std::vector<u32> kProgram = {li(3, 0),      lis(4, 0),  ori(4, 4, kLoop),        // 0
                                   addi(3, 3, 1), cmpw(3, 4), bne(-2),                 // 3: first loop
                                   li(0, 116),    li(3, 0),   li(4, 0),         sc(),  // 6: gettimeofday(0, 0)
                                   li(6, 0),      lis(7, 0),  ori(7, 7, kLoop),        // 10
                                   addi(6, 6, 1), cmpw(6, 7), bne(-2),                 // 13: second loop
                                   mr(5, 20),                                          // 16
                                   li(0, 1),      sc()};
constexpr std::uint64_t kSystemCallAt = 3 + 3 * kLoop + 3;            // instructions before the sc
constexpr std::uint64_t kReadAt = kSystemCallAt + 1 + 3 + 3 * kLoop;  // before mr r5,r20

RegisterSet gprs(std::initializer_list<unsigned> rs) {
  RegisterSet set;
  for (unsigned r : rs) set.gpr |= std::uint32_t{1} << r;
  return set;
}

TEST(GoldenTrace, TellsHowLongTheGoldenRunLeavesRegistersAlone) {
  const auto bytes = simtest::words_to_bytes(kProgram);
  const ppcsim::ElfImage image = ppcsim::parse_elf(simtest::build_elf(
      simtest::kCode, {{simtest::kCode, bytes, static_cast<std::uint32_t>(bytes.size()), PF_R | PF_X},
                       {simtest::kData, {}, 4096, PF_R | PF_W}}));
  ppcsim::Machine m(image, ppcsim::LoadOptions{});
  const GoldenTrace trace(m, 1'000'000);
  ASSERT_EQ(m.stop.kind, ppcsim::StopKind::Exit);
  constexpr std::uint64_t kI = GoldenTrace::kInterval;
  const std::uint64_t after_call = kSystemCallAt / kI + 1;
  ASSERT_LT(after_call, kReadAt / kI);
  ASSERT_EQ(trace.checkpoints(), trace.instructions() / kI);

  RegisterSet f1;
  f1.fpr = 2;
  struct Case {
    const char* what;
    std::uint64_t from;
    RegisterSet registers;
    std::uint64_t until;
  } cases[] = {
      {"r20 up to the system call", 1, gprs({20}), kSystemCallAt / kI},
      {"r20 after it, up to its read", after_call, gprs({20}), kReadAt / kI},
      {"r20 and r6, the second loop's counter", after_call, gprs({20, 6}), after_call},
      {"r3, the first loop's counter", 1, gprs({3}), 1},
      {"f1, never used, to the last checkpoint", after_call, f1, trace.checkpoints()},
      {"nothing, to the last checkpoint", after_call, RegisterSet{}, trace.checkpoints()},
  };
  for (const Case& c : cases) EXPECT_EQ(trace.untouched_until(c.from, c.registers), c.until) << c.what;
  // Read later: live all the way to its read.
  EXPECT_TRUE(trace.live_after(kReadAt / kI).meets(gprs({20})));
}

}  // namespace
}  // namespace campaign
