// Outcome classes and the Wilson interval.
#include "outcome.h"

#include <gtest/gtest.h>

namespace campaign {
namespace {

struct WilsonCase {
  std::uint64_t k, n;
  double low, high;
};

// The score interval without continuity correction, as Newcombe tabulates
// it (Statistics in Medicine 17, 1998, table I) to four decimals.
TEST(WilsonInterval, MatchesPublishedValues) {
  const WilsonCase cases[] = {
      {81, 263, 0.2553, 0.3662}, {15, 148, 0.0624, 0.1605}, {0, 20, 0.0, 0.1611},
      {1, 29, 0.0061, 0.1718},   {29, 29, 0.8830, 1.0},     {0, 10, 0.0, 0.2775},
  };
  for (const auto& c : cases) {
    const Interval ci = wilson_interval(c.k, c.n);
    EXPECT_NEAR(ci.low, c.low, 5e-5) << c.k << "/" << c.n;
    EXPECT_NEAR(ci.high, c.high, 5e-5) << c.k << "/" << c.n;
  }
}

TEST(WilsonInterval, NoTrialsTellNothing) {
  const Interval ci = wilson_interval(0, 0);
  EXPECT_EQ(ci.low, 0);
  EXPECT_EQ(ci.high, 1);
}

struct ClassifyCase {
  RunEnd end;
  bool globals_equal;
  int golden_status;
  Outcome expected;
};

TEST(Classify, EachEndFallsInOneClass) {
  const ClassifyCase cases[] = {
      {{true, 0, ""}, true, 0, Outcome::masked},
      {{true, 0, ""}, false, 0, Outcome::sdc},
      {{true, 3, ""}, true, 0, Outcome::detected},   // the program said something went wrong
      {{true, 3, ""}, false, 0, Outcome::detected},  // ... whatever its globals
      {{true, 3, ""}, true, 3, Outcome::masked},     // a golden run that exits 3 itself
      {{true, 0, ""}, true, 3, Outcome::sdc},        // exit 0 where the golden run did not
      {{false, 0, "unmapped-access"}, true, 0, Outcome::crash},
      {{false, 0, "unknown-instruction"}, false, 0, Outcome::crash},
      {{false, 0, kBudgetFault}, true, 0, Outcome::hang},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome_name(classify(c.end, c.globals_equal, c.golden_status)), outcome_name(c.expected))
        << "end " << (c.end.exited ? "exit " + std::to_string(c.end.status) : c.end.fault) << ", globals "
        << (c.globals_equal ? "equal" : "differ") << ", golden " << c.golden_status;
}

}  // namespace
}  // namespace campaign
