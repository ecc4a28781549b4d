// The generator: reproducible, covering every instruction it promises, and
// producing programs the cross assembler accepts.
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "program_writer.h"
#include "sequence_generator.h"
#include "temp_dir.h"
#include "toolchain.h"

namespace sim_diff {
namespace {

std::string first_word(const std::string& line) {
  std::istringstream words(line);
  std::string w;
  words >> w;
  return w;
}

TEST(Generator, SameSeedAndIndexGiveTheSameSequence) {
  const GeneratorOptions options;
  const Sequence a = generate_sequence(7, 42, options), b = generate_sequence(7, 42, options);
  EXPECT_EQ(a.body, b.body);
  EXPECT_EQ(a.initial.gpr, b.initial.gpr);
  EXPECT_EQ(a.initial.scratch, b.initial.scratch);
  EXPECT_NE(generate_sequence(7, 43, options).body, a.body);
  EXPECT_NE(generate_sequence(8, 42, options).body, a.body);
}

TEST(Generator, CoversEveryInstructionItLists) {
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < 3000; ++i)
    for (const auto& line : generate_sequence(1, i, GeneratorOptions{}).body) seen.insert(first_word(line));
  for (const auto& m : covered_mnemonics()) EXPECT_TRUE(seen.count(m)) << m;
}

TEST(Generator, FloatingPointSequencesEmitEveryListedMnemonic) {
  GeneratorOptions fp;
  fp.floating_point = true;
  std::set<std::string> seen;
  for (std::uint64_t i = 0; i < 2000; ++i)
    for (const auto& line : generate_sequence(1, i, fp).body) seen.insert(first_word(line));
  for (const auto& m : covered_fp_mnemonics()) EXPECT_TRUE(seen.count(m)) << m;
}

// What keeps the random FPSCR clear of QEMU's departures: no enables, no
// NI, FX set whenever a status bit is, VX the summary of its causes.
TEST(Generator, StartsFromAnFpscrWhereQemuFollowsTheBooks) {
  GeneratorOptions fp;
  fp.floating_point = true;
  std::set<std::uint32_t> modes;
  for (std::uint64_t i = 0; i < 500; ++i) {
    const MachineState s = generate_sequence(4, i, fp).initial;
    EXPECT_EQ(s.fpscr & 0x000000fcu, 0u) << std::hex << s.fpscr;  // VE OE UE ZE XE NI, reserved bit 20 below
    EXPECT_EQ(s.fpscr & 0x40000800u, 0u) << std::hex << s.fpscr;  // FEX, bit 20
    if (s.fpscr & 0x1ff7ff00u) {
      EXPECT_TRUE(s.fpscr & 0x80000000u) << std::hex << s.fpscr;
    }
    EXPECT_EQ((s.fpscr & 0x20000000u) != 0, (s.fpscr & 0x01f80700u) != 0) << std::hex << s.fpscr;
    EXPECT_NE(s.fpr[31] << 1, 0u);
    modes.insert(s.fpscr & 3);
  }
  EXPECT_EQ(modes.size(), 4u);
}

TEST(Generator, StartsFromEdgeValuesOften) {
  std::set<std::uint32_t> values;
  for (std::uint64_t i = 0; i < 50; ++i)
    for (auto v : generate_sequence(3, i, GeneratorOptions{}).initial.gpr) values.insert(v);
  for (std::uint32_t edge : {0x0u, 0xffffffffu, 0x1u, 0x7fffffffu, 0x80000000u, 0xffffu, 0x8000u})
    EXPECT_TRUE(values.count(edge)) << std::hex << edge;
}

TEST(Generator, LeavesTheXerReservedBitsClear) {
  for (std::uint64_t i = 0; i < 200; ++i)
    EXPECT_EQ(generate_sequence(5, i, GeneratorOptions{}).initial.xer & ~kXerDefinedMask, 0u);
}

TEST(Generator, UsesAtMostTheUndefinedResultSlots) {
  for (std::uint64_t i = 0; i < 2000; ++i)
    EXPECT_LE(generate_sequence(11, i, GeneratorOptions{}).undefined_slots_used, kUndefinedSlots);
}

TEST(Generator, ProgramsAssembleAndLink) {
  std::vector<Sequence> batch;
  for (std::uint64_t i = 0; i < 300; ++i) batch.push_back(generate_sequence(2, i, GeneratorOptions{}));
  harness::TempDir dir("sim-diff-test");
  ASSERT_TRUE(dir.ok());
  EXPECT_NO_THROW(build_program(Toolchain{}, write_program(batch), dir.path().string(), "gen"));
}

TEST(Generator, RecordsRoundTripTheInitialState) {
  const Sequence seq = generate_sequence(4, 9, GeneratorOptions{});
  const MachineState s = read_record(initial_record(seq), 0);
  EXPECT_EQ(s.gpr, seq.initial.gpr);
  EXPECT_EQ(s.cr, seq.initial.cr);
  EXPECT_EQ(s.xer, seq.initial.xer);
  EXPECT_EQ(s.lr, seq.initial.lr);
  EXPECT_EQ(s.ctr, seq.initial.ctr);
  EXPECT_EQ(s.scratch, seq.initial.scratch);
}

}  // namespace
}  // namespace sim_diff
