// The sieve kernel compiled for the host, checked against the harness's
// trial-division list of primes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernels/sieve_reference.h"

extern "C" {
extern std::int32_t results[500000];
extern std::int32_t m[2];
void sieve(void);
}
// The program's main, renamed for this test so that it does not clash with GoogleTest's.
extern "C" int sieve_program_main();

namespace {

using harness::sieve::expected_results;

std::vector<std::int32_t> results_now() { return std::vector<std::int32_t>(results, results + 500000); }

TEST(SieveKernelHost, StartsFromTheInitialValuesOfTheGlobals) {
  // ctest runs every test in a process of its own; in one process this test
  // comes first, before any call of the kernel.
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 1);
  EXPECT_TRUE(std::all_of(results, results + 500000, [](std::int32_t v) { return v == 0; }));
}

TEST(SieveKernelHost, ListsThePrimesBelowTheLimitThenZeros) {
  const std::int32_t second_word = m[1];
  EXPECT_EQ(sieve_program_main(), 0);
  EXPECT_EQ(results_now(), expected_results());
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], second_word);
}

TEST(SieveKernelHost, NeverListsZeroOrOne) {
  // Zeros only pad the list after its last prime.
  sieve();
  std::int32_t* listed_end = std::find(results, results + 500000, 0);
  EXPECT_EQ(listed_end - results, 41538);
  EXPECT_TRUE(std::all_of(results, listed_end, [](std::int32_t v) { return v >= 2; }));
  EXPECT_EQ(std::count(results, results + 500000, 1), 0);
}

TEST(SieveKernelHost, OverwritesEveryEntryAndLeavesTheSecondWordOfMAlone) {
  // Whatever was there before, results is cleared and refilled; only m[0] is written.
  std::fill(results, results + 500000, -7);
  m[0] = 5;
  m[1] = 9;
  sieve();
  EXPECT_EQ(results_now(), expected_results());
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], 9);
}

}  // namespace
