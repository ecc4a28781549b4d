// The primes the sieve program must list, found by trial division rather than
// by sieving, so a fault shared by every sieve cannot hide in both.
#pragma once

#include <cstdint>
#include <vector>

namespace harness::sieve {

// The range the program sieves (0 to limit - 1) and the length of `results`.
inline constexpr std::int32_t sieve_limit = 500000;

// The primes below `limit`, ascending; empty when limit <= 2.
std::vector<std::int32_t> primes_below(std::int32_t limit);

// What `results` holds after a run: the primes below sieve_limit, then zeros
// up to sieve_limit entries.
std::vector<std::int32_t> expected_results();

}  // namespace harness::sieve
