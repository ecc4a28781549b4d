// A scratch machine set to the golden state must hold nothing of the run it
// made before: whatever either machine did in between (stores to data and
// stack, a file descriptor taken, the heap grown), both then run on to the
// same end, registers, memory and all.
#include "scratch_machine.h"

#include <elf.h>
#include <gtest/gtest.h>

#include "encode.hpp"
#include "test_machine.hpp"

namespace campaign {
namespace {

using namespace enc;
using simtest::kCode;
using simtest::kData;

constexpr u32 cmpwi(u32 ra, std::int32_t v) { return D(11, 0, ra, v); }
constexpr u32 beq(std::int32_t words) { return B(12, 2, 4 * words); }
constexpr u32 stw(u32 rs, u32 ra, std::int32_t d) { return D(36, rs, ra, d); }
constexpr u32 mr(u32 ra, u32 rs) { return ori(ra, rs, 0); }

// r20 != 0: brk grows the heap by two pages and a word is stored there;
// r21 != 0: a word into the data segment and one below the stack pointer,
// and dup(1). Then, whatever they were, the tail: dup(1) into r22, exit.
const std::vector<u32> kProgram = {cmpwi(20, 0),
                                   beq(8),  // 0
                                   li(0, 17),
                                   lis(3, 0x1001),
                                   ori(3, 3, 0x3000),
                                   sc(),  // 2: brk(0x10013000)
                                   lis(4, 0x1001),
                                   ori(4, 4, 0x2ff0),
                                   stw(20, 4, 0),  // 6
                                   cmpwi(21, 0),
                                   beq(8),  // 9
                                   lis(6, 0x1001),
                                   stw(21, 6, 8),
                                   stw(21, 1, -16),
                                   li(0, 41),
                                   li(3, 1),
                                   sc(),
                                   mr(23, 3),  // 11
                                   li(0, 41),
                                   li(3, 1),
                                   sc(),
                                   mr(22, 3),  // 19: the tail
                                   li(0, 1),
                                   sc()};
constexpr std::uint32_t kTail = kCode + 4 * 19;

ppcsim::ElfImage image() {
  const auto bytes = simtest::words_to_bytes(kProgram);
  return ppcsim::parse_elf(simtest::build_elf(
      kCode, {{kCode, bytes, static_cast<std::uint32_t>(bytes.size()), PF_R | PF_X}, {kData, {}, 4096, PF_R | PF_W}}));
}

struct Case {
  const char* what;
  std::uint32_t golden_r20, golden_r21;    // the golden run's path
  std::uint32_t scratch_r20, scratch_r21;  // the scratch run's path, before it is set again
};

TEST(ScratchMachine, SetToTheGoldenStateRunsOnAsTheGoldenMachine) {
  const Case cases[] = {
      {"the scratch run stores and takes a file descriptor", 0, 0, 0, 1},
      {"the golden run stores after the first copy", 0, 1, 0, 0},
      {"both take the same path", 0, 1, 0, 1},
      {"the scratch run grows the heap", 0, 0, 1, 1},
      {"the golden run grows the heap after the first copy", 1, 1, 0, 0},
  };
  const ppcsim::ElfImage program = image();
  for (const Case& c : cases) {
    ppcsim::Machine golden(program, ppcsim::LoadOptions{});
    golden.cpu.r[20] = c.golden_r20;
    golden.cpu.r[21] = c.golden_r21;
    ppcsim::Runner golden_runner(golden, true);
    ScratchMachine scratch(program, golden);
    // A first copy, and a run of the scratch machine on its own path.
    scratch.take_golden_state();
    scratch.machine().cpu.r[20] = c.scratch_r20;
    scratch.machine().cpu.r[21] = c.scratch_r21;
    scratch.runner().run(100);
    ASSERT_EQ(scratch.machine().stop.kind, ppcsim::StopKind::Exit) << c.what;
    // The golden machine goes on to its tail; the scratch machine follows.
    while (golden.cpu.pc != kTail && golden_runner.run(1) == 1) {
    }
    ASSERT_EQ(golden.cpu.pc, kTail) << c.what;
    scratch.take_golden_state();
    EXPECT_TRUE(scratch.written().empty()) << c.what;
    const ppcsim::RunResult golden_end{golden.executed + golden_runner.run(100), {}};
    const ppcsim::RunResult scratch_end{scratch.machine().executed + scratch.runner().run(100), {}};
    EXPECT_EQ(golden.stop.kind, ppcsim::StopKind::Exit) << c.what;
    EXPECT_EQ(simtest::differences(golden, golden_end, scratch.machine(), scratch_end), "") << c.what;
    EXPECT_EQ(golden.mem.regions().size(), scratch.machine().mem.regions().size()) << c.what;
    EXPECT_EQ(golden.os.served(), scratch.machine().os.served()) << c.what;
  }
}

TEST(ScratchMachine, RestoresCodeAnInjectionChanged) {
  const ppcsim::ElfImage program = image();
  ppcsim::Machine golden(program, ppcsim::LoadOptions{});
  ppcsim::Runner golden_runner(golden, true);
  ScratchMachine scratch(program, golden);
  scratch.take_golden_state();
  scratch.runner().run(100);  // translates the code as it is
  // The tail's dup becomes an exit, in the scratch machine only.
  std::uint8_t* word = scratch.machine().mem.host(kTail);
  word[3] = 1;  // li r0,1
  scratch.runner().code_written(kTail, 4);
  scratch.take_golden_state();
  scratch.restore_code(kTail, 4);
  const ppcsim::RunResult golden_end{golden_runner.run(100), {}};
  const ppcsim::RunResult scratch_end{scratch.runner().run(100), {}};
  EXPECT_EQ(simtest::differences(golden, golden_end, scratch.machine(), scratch_end), "");
}

}  // namespace
}  // namespace campaign
