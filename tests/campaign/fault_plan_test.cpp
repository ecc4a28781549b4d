// The seeded draws of a campaign: masks of exactly the asked bits within the
// target, instruction numbers within the golden run, models in turn.
#include "fault_plan.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

namespace campaign {
namespace {

TEST(PlanFault, MasksHaveTheBitsAskedWithinTheTarget) {
  const std::vector<FaultModel> models{FaultModel::reg, FaultModel::fpr, FaultModel::mem, FaultModel::insn};
  for (unsigned bits : {1u, 2u, 8u}) {
    std::set<std::pair<FaultModel, int>> positions_seen;
    for (std::uint64_t i = 0; i < 4000; ++i) {
      const PlannedFault f = plan_fault(42, i, models, bits, 12345);
      ASSERT_EQ(f.model, models[i % models.size()]);
      ASSERT_EQ(std::popcount(f.mask), static_cast<int>(bits)) << "injection " << i;
      ASSERT_EQ(f.mask >> (model_width(f.model) - 1) >> 1, 0u) << "injection " << i;
      ASSERT_LT(f.when, 12345u);
      ASSERT_LT(f.reg, 32u);
      for (int b = 0; b < 64; ++b)
        if (f.mask >> b & 1) positions_seen.emplace(f.model, b);
    }
    // Every bit of every target is reachable.
    EXPECT_EQ(positions_seen.size(), 32u + 64u + 8u + 32u) << bits << " bits";
  }
}

TEST(PlanFault, DependsOnSeedAndIndexOnly) {
  const std::vector<FaultModel> reg{FaultModel::reg};
  const PlannedFault a = plan_fault(1, 77, reg, 1, 1000000), b = plan_fault(1, 77, reg, 1, 1000000);
  EXPECT_EQ(a.when, b.when);
  EXPECT_EQ(a.reg, b.reg);
  EXPECT_EQ(a.mask, b.mask);
  // Neighbouring indices and seeds give unrelated draws.
  std::set<std::uint64_t> whens;
  for (std::uint64_t i = 0; i < 100; ++i) whens.insert(plan_fault(1, i, reg, 1, 1000000).when);
  for (std::uint64_t seed = 2; seed < 102; ++seed) whens.insert(plan_fault(seed, 0, reg, 1, 1000000).when);
  EXPECT_GT(whens.size(), 195u);
}

TEST(PlanFault, InstructionNumbersSpreadOverTheRun) {
  // Ten equal parts of the run get about a tenth of 10000 draws each.
  int parts[10] = {};
  for (std::uint64_t i = 0; i < 10000; ++i) ++parts[plan_fault(9, i, {FaultModel::reg}, 1, 1000).when / 100];
  for (int count : parts) {
    EXPECT_GT(count, 880);
    EXPECT_LT(count, 1120);
  }
}

TEST(PickOffset, CoversTheLiveBytesEnds) {
  EXPECT_EQ(pick_offset(0, 100), 0u);
  EXPECT_EQ(pick_offset(~std::uint64_t{0}, 100), 99u);
  EXPECT_EQ(pick_offset(std::uint64_t{1} << 63, 100), 50u);
  EXPECT_EQ(pick_offset(12345, 1), 0u);
}

}  // namespace
}  // namespace campaign
