// suite-runner: runs every deliverable in the bin directory on its target,
// verifies its results against independent references and against the other
// target, and prints a table (or --json). Exits non-zero unless every row is
// verified. `suite-runner inject` and `suite-runner merge` run fault-injection
// campaigns (campaign/campaign_cli.h).
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>

#include "campaign_cli.h"
#include "cli_support.hpp"
#include "record.h"
#include "report.h"
#include "suite_run.h"

namespace {

constexpr const char* program_name = "suite-runner";

bool json = false;

// One line on stderr; under --json also one JSON object on stdout.
int fail(const std::string& what, const std::string& value) {
  return suite_cli::report_error(program_name, what + ": " + value, json, 2);
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{"Runs the suite's deliverables and verifies their results.", program_name};
  std::string bin_dir = "build/bin", inputs_dir = "inputs", build_dir, source_dir = ".", ppcsim, ppc_runner, cell,
              records_path;
  bool json_lines = false, csv = false;
  json = suite_cli::json_requested(argc, argv);
  double timeout_seconds = 300;
  int repeat = 1;
  app.add_option("--bin-dir", bin_dir, "directory holding the deliverables (and ppcsim)");
  app.add_option("--inputs-dir", inputs_dir, "directory holding the input files");
  app.add_option("--build-dir", build_dir,
                 "the build that made the deliverables, whose records of how it built them go into the "
                 "results (default: the bin directory's parent)");
  app.add_option("--source-dir", source_dir, "the source tree, for its git commit (default: .)");
  app.add_option("--ppcsim", ppcsim, "the simulator (default: ppcsim in the bin directory)");
  app.add_option("--ppc-runner", ppc_runner,
                 "runs the PowerPC deliverables (default: ppcsim if there is one, else qemu)")
      ->check(CLI::IsMember({"ppcsim", "qemu"}));
  // A range that NaN fails too, and that keeps the milliseconds far inside
  // the duration's range: a day is more than any run needs.
  app.add_option("--timeout", timeout_seconds, "seconds one run may take (0.001 to 86400)")
      ->check(CLI::Validator(
          [](std::string& text) {
            const double v = std::strtod(text.c_str(), nullptr);
            return v >= 0.001 && v <= 86400 ? std::string() : "out of range (0.001 to 86400 seconds): " + text;
          },
          "SECONDS"));
  app.add_option("--repeat", repeat,
                 "runs of each deliverable; wall time is their median (with more than one, the deliverables run "
                 "one at a time)")
      ->check(CLI::Range(1, 1000));
  app.add_option("--cell", cell, "names the build in every record (a cell of a matrix)");
  app.add_option("--records", records_path,
                 "runs nothing: writes the records of this --json-lines file as --json or --csv");
  auto* json_flag = app.add_flag("--json", json, "write one JSON object instead of the table");
  auto* lines_flag = app.add_flag("--json-lines", json_lines, "write one JSON record a line instead of the table");
  auto* csv_flag = app.add_flag("--csv", csv, "write CSV, one record a line, instead of the table");
  json_flag->excludes(lines_flag, csv_flag);
  lines_flag->excludes(csv_flag);
  if (const auto status = suite_cli::parse_command_line(app, argc, argv, {.tool = program_name})) return *status;

  // Messages from helper programs may hold bytes that are not UTF-8.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  if (!records_path.empty()) {
    if (!json && !csv) return fail("bad command line", "--records needs --json or --csv");
    std::ifstream in(records_path);
    if (!in) return fail("cannot read the records", records_path);
    std::vector<nlohmann::ordered_json> records;
    bool verified = true;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      auto record = nlohmann::ordered_json::parse(line, nullptr, false);
      if (record.is_discarded() || !record.is_object() || !record.contains("verified"))
        return fail("not a record a line", records_path);
      verified = verified && record["verified"] == true;
      records.push_back(std::move(record));
    }
    if (json) {
      std::cout << harness::report_json(records).dump(2, ' ', false, replace) << '\n';
    } else {
      std::cout << harness::csv_header();
      for (const auto& record : records) std::cout << harness::csv_line(record);
    }
    return verified ? 0 : 1;
  }

  if (!std::filesystem::is_directory(bin_dir)) return fail("no such bin directory", bin_dir);
  if (!std::filesystem::is_directory(inputs_dir)) return fail("no such inputs directory", inputs_dir);
  if (build_dir.empty()) build_dir = std::filesystem::absolute(bin_dir).parent_path().string();
  if (!std::filesystem::is_directory(build_dir)) return fail("no such build directory", build_dir);
  if (!std::filesystem::is_directory(source_dir)) return fail("no such source directory", source_dir);

  harness::SuiteOptions options;
  options.bin_dir = bin_dir;
  options.inputs_dir = inputs_dir;
  options.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
  options.repeat = repeat;
  options.ppcsim = ppcsim.empty() ? options.bin_dir / "ppcsim" : std::filesystem::path(ppcsim);
  const bool have_ppcsim = std::filesystem::exists(options.ppcsim);
  if (!ppcsim.empty() && !have_ppcsim) return fail("no such simulator", ppcsim);
  if (ppc_runner.empty()) ppc_runner = have_ppcsim ? "ppcsim" : "qemu";
  if (ppc_runner == "ppcsim" && !have_ppcsim) return fail("no ppcsim in the bin directory", bin_dir);
  options.ppc_runner = ppc_runner == "ppcsim" ? harness::PpcRunner::ppcsim : harness::PpcRunner::qemu;

  // The environment (git, tool versions) is gathered while the programs run.
  const bool on_ppcsim = options.ppc_runner == harness::PpcRunner::ppcsim;
  auto environment = std::async(std::launch::async, [&] {
    return harness::collect_environment(source_dir, on_ppcsim ? options.ppcsim : std::filesystem::path(), !on_ppcsim);
  });
  std::vector<harness::Row> rows = harness::run_suite(options);
  if (rows.empty()) return fail("no deliverable found", bin_dir);
  const harness::Environment env = environment.get();
  const harness::RecordContext context{env, build_dir, bin_dir, cell};
  std::vector<nlohmann::ordered_json> records;
  for (const auto& row : rows) records.push_back(harness::result_record(row, context));

  if (json) {
    std::cout << harness::report_json(records).dump(2, ' ', false, replace) << '\n';
  } else if (json_lines) {
    for (const auto& record : records) std::cout << record.dump(-1, ' ', false, replace) << '\n';
  } else if (csv) {
    std::cout << harness::csv_header();
    for (const auto& record : records) std::cout << harness::csv_line(record);
  } else {
    harness::print_table(std::cout, rows, records);
  }
  for (const auto& row : rows)
    if (!row.verified()) return 1;
  return 0;
}

int main(int argc, char** argv) {
  // Fault-injection campaigns are subcommands of their own.
  if (argc > 1 && std::string_view(argv[1]) == "inject") return campaign::inject_command(argc - 1, argv + 1);
  if (argc > 1 && std::string_view(argv[1]) == "merge") return campaign::merge_command(argc - 1, argv + 1);
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    return fail("internal error", error.what());
  }
}
