// Runs every deliverable found in the bin directory on its target, reads and
// verifies its results, then checks the two targets of each kernel against
// each other value by value.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel_entry.h"

namespace harness {

enum class PpcRunner { ppcsim, qemu };

struct SuiteOptions {
  std::filesystem::path bin_dir;
  std::filesystem::path inputs_dir;
  std::filesystem::path ppcsim;  // the simulator for PpcRunner::ppcsim; empty: ppcsim in bin_dir
  PpcRunner ppc_runner = PpcRunner::ppcsim;
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
  // Runs of each deliverable; the first is verified, all are timed. With
  // more than one, the deliverables run one at a time so that the times do
  // not disturb each other.
  int repeat = 1;
};

struct Row {
  const KernelEntry* kernel = nullptr;
  Deliverable deliverable;
  RunOutcome outcome;
  std::optional<DecodedGlobals> globals;  // set when every catalogue global was read and decoded
  std::vector<KeyResult> key_results;
  std::vector<Check> checks;
  std::vector<double> wall_times_s;  // of every run, in order

  bool verified() const;
  const Check* first_failure() const;
  std::string verdict() const;  // "verified" or "FAILED: <first failed check>"
};

// Runs one deliverable and verifies it on its own (no cross-target check).
Row run_deliverable(const KernelEntry& kernel, const Deliverable& deliverable, const SuiteOptions& options);

// Adds the cross-target check to every pair of rows of the same kernel that
// both have results.
void cross_check(std::vector<Row>& rows);

// Every deliverable of every registered kernel that exists in the bin
// directory, run in parallel, in registry order.
std::vector<Row> run_suite(const SuiteOptions& options);

}  // namespace harness
