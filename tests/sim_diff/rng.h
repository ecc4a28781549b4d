// Deterministic random numbers for the sequence generator, from the suite's
// SplitMix64, so the same seed gives the same programs everywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "splitmix64.hpp"

namespace sim_diff {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : mix_(seed) {}

  std::uint64_t next() { return mix_.next(); }

  std::uint32_t u32() { return static_cast<std::uint32_t>(next() >> 32); }

  // Uniform in [0, n); n > 0.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(suite_random::scale_below(next(), n)); }

  // Uniform in [lo, hi].
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1))); }

  bool percent(unsigned p) { return below(100) < p; }

  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(static_cast<std::uint32_t>(items.size()))];
  }

 private:
  suite_random::SplitMix64 mix_;
};

// One independent stream per (seed, sequence index), so any single sequence
// can be regenerated without generating the ones before it.
inline std::uint64_t sequence_stream(std::uint64_t seed, std::uint64_t index) {
  Rng mix(seed * 0x2545f4914f6cdd1dULL + 0x1234567);
  return mix.next() ^ (index * 0x9e3779b97f4a7c15ULL + 0x7f4a7c159e3779b9ULL);
}

}  // namespace sim_diff
