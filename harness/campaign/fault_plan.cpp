#include "fault_plan.h"

#include <numeric>

namespace campaign {

namespace {

// SplitMix64: a small generator fully defined by its few lines, so draws
// are the same with any compiler and C++ library (the standard library's
// distributions are not).
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t state) : state_(state) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n > 0, without modulo bias (multiply and reject).
  std::uint64_t below(std::uint64_t n) {
    for (;;) {
      const unsigned __int128 product = static_cast<unsigned __int128>(next()) * n;
      const auto low = static_cast<std::uint64_t>(product);
      if (low >= (0 - n) % n) return static_cast<std::uint64_t>(product >> 64);
    }
  }

 private:
  std::uint64_t state_;
};

}  // namespace

PlannedFault plan_fault(std::uint64_t seed, std::uint64_t index, const std::vector<FaultModel>& models, unsigned bits,
                        std::uint64_t golden_instructions) {
  // The index goes through the generator once so that neighbouring
  // (seed, index) pairs start far apart.
  SplitMix64 rng(seed ^ SplitMix64(index).next());
  PlannedFault fault;
  fault.index = index;
  fault.model = models[index % models.size()];
  fault.when = rng.below(golden_instructions);
  if (fault.model == FaultModel::reg || fault.model == FaultModel::fpr)
    fault.reg = static_cast<unsigned>(rng.below(32));
  if (fault.model == FaultModel::mem) fault.pick = rng.next();
  // `bits` distinct positions: the first steps of a Fisher-Yates shuffle.
  const unsigned width = model_width(fault.model);
  std::vector<unsigned> positions(width);
  std::iota(positions.begin(), positions.end(), 0u);
  for (unsigned k = 0; k < bits && k < width; ++k) {
    const auto j = k + static_cast<unsigned>(rng.below(width - k));
    std::swap(positions[k], positions[j]);
    fault.mask |= std::uint64_t{1} << positions[k];
  }
  return fault;
}

std::uint64_t pick_offset(std::uint64_t pick, std::uint64_t live_bytes) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(pick) * live_bytes) >> 64);
}

}  // namespace campaign
