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
