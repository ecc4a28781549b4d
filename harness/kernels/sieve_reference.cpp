#include "sieve_reference.h"

namespace harness::sieve {

std::vector<std::int32_t> primes_below(std::int32_t limit) {
  std::vector<std::int32_t> primes;
  for (std::int32_t n = 2; n < limit; ++n) {
    // n is prime when no prime p with p * p <= n divides it.
    bool prime = true;
    for (std::int32_t p : primes) {
      if (p * p > n) break;
      if (n % p == 0) {
        prime = false;
        break;
      }
    }
    if (prime) primes.push_back(n);
  }
  return primes;
}

std::vector<std::int32_t> expected_results() {
  std::vector<std::int32_t> results = primes_below(sieve_limit);
  results.resize(sieve_limit, 0);
  return results;
}

}  // namespace harness::sieve
