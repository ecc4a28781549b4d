#include "fault_plan.h"

#include <numeric>

#include "splitmix64.hpp"

namespace campaign {

using suite_random::SplitMix64;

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
  return suite_random::scale_below(pick, live_bytes);
}

}  // namespace campaign
