// The harness's list of primes against published facts about the primes:
// the prime-counting function and the n-th prime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernels/sieve_reference.h"

namespace {

using harness::sieve::expected_results;
using harness::sieve::primes_below;
using harness::sieve::sieve_limit;

TEST(SieveReference, CountsPrimesBelowPowersOfTenAndTheLimit) {
  struct Case {
    std::int32_t limit;
    std::size_t count;  // pi(limit - 1)
  };
  const Case cases[] = {
      {0, 0}, {2, 0}, {3, 1}, {10, 4}, {100, 25}, {1000, 168}, {10000, 1229}, {100000, 9592}, {sieve_limit, 41538},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(primes_below(c.limit).size(), c.count) << "below " << c.limit;
  }
}

TEST(SieveReference, NamesTheNthPrime) {
  const std::vector<std::int32_t> primes = primes_below(sieve_limit);
  struct Case {
    std::size_t n;  // 1-based
    std::int32_t prime;
  };
  const Case cases[] = {
      {1, 2}, {2, 3}, {3, 5}, {25, 97}, {168, 997}, {1229, 9973}, {9592, 99991}, {10000, 104729}, {41538, 499979},
  };
  for (const Case& c : cases) {
    ASSERT_LT(c.n - 1, primes.size());
    EXPECT_EQ(primes[c.n - 1], c.prime) << "prime number " << c.n;
  }
}

TEST(SieveReference, ListsEveryPrimeOnceInAscendingOrder) {
  const std::vector<std::int32_t> primes = primes_below(sieve_limit);
  EXPECT_TRUE(std::is_sorted(primes.begin(), primes.end()));
  EXPECT_EQ(std::adjacent_find(primes.begin(), primes.end()), primes.end());
  // 499979 is the last prime below the limit: 499980..499999 are composite.
  EXPECT_EQ(primes.back(), 499979);
}

TEST(SieveReference, ExpectedResultsArePrimesThenZeros) {
  const std::vector<std::int32_t> results = expected_results();
  ASSERT_EQ(results.size(), static_cast<std::size_t>(sieve_limit));
  EXPECT_EQ(results[0], 2);
  EXPECT_EQ(results[1], 3);
  EXPECT_EQ(results[41537], 499979);
  EXPECT_EQ(results[41538], 0);
  EXPECT_TRUE(std::all_of(results.begin() + 41538, results.end(), [](std::int32_t v) { return v == 0; }));
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 0);
}

}  // namespace
