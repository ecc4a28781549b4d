// The golden run of a campaign, run once in process with a checkpoint every
// kInterval instructions: the registers there, and the pages of writable
// memory written in each interval with their content at its end. An
// injected run that reaches a checkpoint with the same registers and the
// same writable memory as the golden run there will do all the golden run
// does from then on, so it can stop: masked. Comparing the whole memory at
// each checkpoint would cost too much; only the pages that either run wrote
// since the injection can differ, and those are known (write_tracker.h).
// Where writable memory grows or shrinks (the heap), every page of it counts
// as written in that interval. Files and the heap change only through
// system calls, so a run is taken for golden only where neither run served
// one since the injection. Registers that the golden run, after a
// checkpoint, writes before it reads them or never reads (register_use.h)
// need not be equal. A run that differs from the golden one at a checkpoint
// only in registers that the golden run leaves alone for a while may skip
// ahead to where it first touches them (untouched_until).
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "interpreter.hpp"
#include "machine.hpp"
#include "register_use.h"

namespace campaign {

// [lo, hi) host ranges of a machine's writable memory, whole pages.
std::vector<std::pair<std::uint8_t*, std::uint8_t*>> writable_ranges(ppcsim::Machine& m);

class GoldenTrace {
 public:
  static constexpr std::uint64_t kInterval = 16384;

  // Runs `m` (freshly loaded) to its end or max_insns instructions.
  GoldenTrace(ppcsim::Machine& m, std::uint64_t max_insns);

  std::uint64_t instructions() const { return instructions_; }
  // Checkpoint k (1..checkpoints()) is after k * kInterval instructions;
  // the golden run was still running there.
  std::uint64_t checkpoints() const { return cpus_.size(); }
  const ppcsim::Cpu& cpu_at(std::uint64_t k) const { return cpus_[k - 1]; }
  // Registers that the run after checkpoint k may read before it writes
  // them; what the others hold at k never matters.
  RegisterSet live_after(std::uint64_t k) const { return live_after_[k - 1]; }
  // The last checkpoint j >= k such that the golden run, from checkpoint k
  // to j, neither reads nor writes any of `registers` nor serves a system
  // call. A run that is the golden run at k but for those registers is the
  // golden run at j but for them, with the same values in them.
  std::uint64_t untouched_until(std::uint64_t k, RegisterSet registers) const;
  // System calls served by checkpoint k.
  std::uint64_t served_at(std::uint64_t k) const { return served_[k - 1]; }
  // Guest pages written in the intervals ending at checkpoints from..to.
  void written_between(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& pages) const;
  // A guest page's content at checkpoint k, or nullptr when the golden run
  // had not written it by then (it is as loaded).
  const std::uint8_t* page_at(std::uint32_t page, std::uint64_t k) const;

 private:
  std::uint64_t instructions_ = 0;
  std::vector<ppcsim::Cpu> cpus_;
  std::vector<std::uint64_t> served_;
  std::vector<RegisterSet> live_after_;
  std::vector<RegisterSet> touched_;                 // by interval
  std::vector<std::vector<std::uint32_t>> written_;  // by interval
  std::vector<std::uint8_t> contents_;
  // page -> (checkpoint, offset into contents_), in checkpoint order
  std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::size_t>>> versions_;
};

}  // namespace campaign
