// Orchestration: generate sequences, batch them into programs, run each
// program on QEMU (the oracle) and on ppcsim, compare, and report.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "sequence_generator.h"
#include "toolchain.h"

namespace sim_diff {

struct SequenceId {
  std::uint64_t seed;
  std::uint64_t index;
};

struct CampaignOptions {
  std::vector<SequenceId> sequences;  // generated ones,
  std::vector<Sequence> saved;        // then these, read from a file
  std::size_t batch_size = 1000;
  GeneratorOptions generator;
  Toolchain tools;
  std::string ppcsim;  // empty: QEMU only (checks generator and oracle)
  bool compare_undefined = false;
  std::size_t max_reports = 5;  // mismatching sequences printed in full
  std::string keep_dir;         // keep programs and dumps here; empty: temporary
  unsigned jobs = 1;
  std::uint64_t max_insns = 200'000'000;
  std::chrono::milliseconds timeout = std::chrono::seconds(90);
  std::string rerun_prefix;     // how to invoke this tool, for rerun hints
  std::string save_mismatches;  // append mismatching sequences here as text
};

struct CampaignSummary {
  std::uint64_t sequences = 0;              // compared (or run on QEMU only)
  std::uint64_t mismatching = 0;            // sequences with a defined difference
  std::uint64_t undefined_differences = 0;  // sequences differing only where undefined
  std::uint64_t failed_batches = 0;         // could not be built or run on QEMU
  std::uint64_t ppcsim_failures = 0;        // programs ppcsim did not run to their exit
};

CampaignSummary run_campaign(const CampaignOptions& options, std::ostream& out);

// Reads "SEED FIRST COUNT" lines ('#' starts a comment). Throws
// std::runtime_error naming the file and line on bad input.
std::vector<SequenceId> read_case_file(const std::string& path);

}  // namespace sim_diff
