// SplitMix64: a small generator defined entirely by these few lines, so a
// seed gives the same numbers with every compiler and C++ library (the
// standard library's distributions are implementation-defined). The suite's
// seeded draws (fault-injection campaigns, random instruction sequences)
// use it.
#pragma once

#include <cstdint>

namespace suite_random {

// A uniform 64-bit number scaled to [0, n): multiply and keep the high half.
inline std::uint64_t scale_below(std::uint64_t uniform, std::uint64_t n) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(uniform) * n) >> 64);
}

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state) : state_(state) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n), n > 0, exactly: multiply, and draw again in the rare
  // case that would favour some values.
  std::uint64_t below(std::uint64_t n) {
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(next()) * n;
      if (static_cast<std::uint64_t>(product) >= (0 - n) % n) return static_cast<std::uint64_t>(product >> 64);
    }
  }

 private:
  std::uint64_t state_;
};

}  // namespace suite_random
