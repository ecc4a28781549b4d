#include "suite_run.h"

#include <algorithm>
#include <future>
#include <system_error>

#include "kernels/registry.h"
#include "native_reader.h"
#include "ppcsim_reader.h"
#include "qemu_gdb_reader.h"

namespace harness {

bool Row::verified() const { return !checks.empty() && first_failure() == nullptr; }

const Check* Row::first_failure() const {
  for (const auto& check : checks)
    if (!check.passed) return &check;
  return nullptr;
}

std::string Row::verdict() const {
  if (const Check* failure = first_failure()) return "FAILED: " + failure->name;
  return checks.empty() ? "FAILED: nothing checked" : "verified";
}

namespace {

RunOutcome run_on_target(const Deliverable& deliverable, const std::vector<std::string>& globals,
                         const SuiteOptions& options) {
  const std::string program = (options.bin_dir / deliverable.name).string();
  if (deliverable.target == Target::x86_64) return run_native(program, globals, options.timeout);
  if (options.ppc_runner == PpcRunner::ppcsim)
    return run_ppcsim((options.ppcsim.empty() ? options.bin_dir / "ppcsim" : options.ppcsim).string(), program, globals,
                      options.timeout);
  return run_qemu_gdb(program, globals, options.timeout);
}

}  // namespace

Row run_deliverable(const KernelEntry& kernel, const Deliverable& deliverable, const SuiteOptions& options) {
  Row row;
  row.kernel = &kernel;
  row.deliverable = deliverable;
  // Wall time of the whole run under its reader, start-up included.
  for (int run = 0; run < std::max(options.repeat, 1); ++run) {
    const auto start = std::chrono::steady_clock::now();
    RunOutcome outcome = run_on_target(deliverable, kernel.global_names(), options);
    row.wall_times_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (run == 0) {
      row.outcome = std::move(outcome);
    } else if (outcome.instructions != row.outcome.instructions) {
      // Counts are exact: every run of the same program gives the same.
      row.checks.push_back(Check{"same instruction count in every run", false,
                                 "run " + std::to_string(run + 1) + " differs from the first"});
    }
  }

  DecodedGlobals decoded;
  std::string problem;
  if (row.outcome.end == RunEnd::not_started || row.outcome.end == RunEnd::timeout) problem = describe_end(row.outcome);
  for (const auto& layout : kernel.globals) {
    if (!problem.empty()) break;
    auto bytes = row.outcome.globals.find(layout.name);
    if (bytes == row.outcome.globals.end()) {
      problem = layout.name + " was not read (" + describe_end(row.outcome) + ")";
      break;
    }
    DecodeResult result = decode(layout, bytes->second, byte_order(deliverable.target));
    if (!result.global) {
      problem = result.error;
      break;
    }
    decoded.emplace(layout.name, std::move(*result.global));
  }
  if (!problem.empty()) {
    row.checks.push_back(Check{"results read", false, problem});
    return row;
  }
  row.checks.push_back(Check{"results read", true, std::to_string(decoded.size()) + " globals"});
  VerifyContext context{decoded, row.outcome, options.inputs_dir};
  // A kernel's checks that throw fail their row, not the whole run.
  try {
    for (auto& check : kernel.verify(context)) row.checks.push_back(std::move(check));
    row.key_results = kernel.key_results(context);
  } catch (const std::exception& error) {
    row.checks.push_back(Check{"verify", false, std::string("stopped by an error: ") + error.what()});
  }
  row.globals = std::move(decoded);
  return row;
}

void cross_check(std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows.size(); ++j) {
      Row& row = rows[i];
      const Row& other = rows[j];
      if (i == j || row.kernel != other.kernel || row.deliverable.target == other.deliverable.target) continue;
      if (!row.globals || !other.globals) continue;  // the row without results fails on its own
      std::optional<std::string> difference;
      for (const auto& layout : row.kernel->globals) {
        difference = first_difference(row.globals->at(layout.name), other.globals->at(layout.name));
        if (difference) break;
      }
      row.checks.push_back(
          Check{"same as " + other.deliverable.name, !difference, difference ? *difference : "every value equal"});
    }
  }
}

std::vector<Row> run_suite(const SuiteOptions& options) {
  std::vector<std::future<Row>> runs;
  const auto policy = options.repeat > 1 ? std::launch::deferred : std::launch::async;
  for (const KernelEntry* kernel : kernel_registry()) {
    for (const auto& deliverable : kernel->deliverables) {
      std::error_code ignored;
      if (!std::filesystem::exists(options.bin_dir / deliverable.name, ignored)) continue;
      runs.push_back(std::async(
          policy, [kernel, deliverable, &options] { return run_deliverable(*kernel, deliverable, options); }));
    }
  }
  std::vector<Row> rows;
  for (auto& run : runs) rows.push_back(run.get());
  cross_check(rows);
  return rows;
}

}  // namespace harness
