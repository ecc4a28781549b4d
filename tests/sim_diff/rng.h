// Deterministic random numbers for the sequence generator. Our own
// splitmix64 so the same seed gives the same programs with every compiler
// and standard library (std:: distributions are implementation-defined).
#pragma once

#include <cstdint>
#include <vector>

namespace sim_diff {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  std::uint32_t u32() { return static_cast<std::uint32_t>(next() >> 32); }

  // Uniform in [0, n); n > 0.
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
  }

  // Uniform in [lo, hi].
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1))); }

  bool percent(unsigned p) { return below(100) < p; }

  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(static_cast<std::uint32_t>(items.size()))];
  }

 private:
  std::uint64_t state_;
};

// One independent stream per (seed, sequence index), so any single sequence
// can be regenerated without generating the ones before it.
inline std::uint64_t sequence_stream(std::uint64_t seed, std::uint64_t index) {
  Rng mix(seed * 0x2545f4914f6cdd1dULL + 0x1234567);
  return mix.next() ^ (index * 0x9e3779b97f4a7c15ULL + 0x7f4a7c159e3779b9ULL);
}

}  // namespace sim_diff
