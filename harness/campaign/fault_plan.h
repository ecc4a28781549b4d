// What one injection of a campaign does, drawn from the campaign's seed and
// the injection's index alone. Drawing from (seed, index) rather than from
// one stream makes every injection the same whatever the number of workers
// or shards, and whichever of them runs it.
#pragma once

#include <cstdint>
#include <vector>

#include "fault_model.h"

namespace campaign {

struct PlannedFault {
  std::uint64_t index = 0;
  FaultModel model = FaultModel::reg;
  std::uint64_t when = 0;  // completed instructions before the flip
  unsigned reg = 0;        // reg, fpr: the register
  std::uint64_t pick = 0;  // mem: uniform 64-bit number that picks the byte among those live at `when`
  std::uint64_t mask = 0;  // `bits` distinct bits within model_width(model)
};

// A campaign's models take turns: injection i uses models[i % size].
// `when` is uniform over [0, golden_instructions): one of the executed
// instructions, the flip coming just before it runs.
PlannedFault plan_fault(std::uint64_t seed, std::uint64_t index, const std::vector<FaultModel>& models, unsigned bits,
                        std::uint64_t golden_instructions);

// The `pick` of a mem fault as an offset in [0, live_bytes), uniform.
std::uint64_t pick_offset(std::uint64_t pick, std::uint64_t live_bytes);

}  // namespace campaign
