// suite-runner: runs every deliverable in the bin directory on its target,
// verifies its results against independent references and against the other
// target, and prints a table (or --json). Exits non-zero unless every row is
// verified. `suite-runner inject` and `suite-runner merge` run fault-injection
// campaigns (campaign/campaign_cli.h).
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "campaign_cli.h"
#include "cli_support.hpp"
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
  std::string bin_dir = "build/bin", inputs_dir = "inputs", toolchains_path, ppc_runner;
  json = suite_cli::json_requested(argc, argv);
  double timeout_seconds = 300;
  app.add_option("--bin-dir", bin_dir, "directory holding the deliverables (and ppcsim)");
  app.add_option("--inputs-dir", inputs_dir, "directory holding the input files");
  app.add_option("--toolchains", toolchains_path, "toolchains.json written by the build, embedded in --json");
  app.add_option("--ppc-runner", ppc_runner,
                 "runs the PowerPC deliverables (default: ppcsim if the bin directory has it, else qemu)")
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
  app.add_flag("--json", json, "write one JSON object instead of the table");
  suite_cli::add_version_flag(app, program_name);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    return fail("bad command line", error.what());
  }

  if (!std::filesystem::is_directory(bin_dir)) return fail("no such bin directory", bin_dir);
  if (!std::filesystem::is_directory(inputs_dir)) return fail("no such inputs directory", inputs_dir);
  nlohmann::ordered_json toolchains = nullptr;
  if (!toolchains_path.empty()) {
    std::ifstream in(toolchains_path);
    if (!in) return fail("cannot read the toolchains file", toolchains_path);
    toolchains = nlohmann::ordered_json::parse(in, nullptr, false);
    if (toolchains.is_discarded()) return fail("the toolchains file is not valid JSON", toolchains_path);
  }

  harness::SuiteOptions options;
  options.bin_dir = bin_dir;
  options.inputs_dir = inputs_dir;
  options.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
  const bool have_ppcsim = std::filesystem::exists(options.bin_dir / "ppcsim");
  if (ppc_runner.empty()) ppc_runner = have_ppcsim ? "ppcsim" : "qemu";
  if (ppc_runner == "ppcsim" && !have_ppcsim) return fail("no ppcsim in the bin directory", bin_dir);
  options.ppc_runner = ppc_runner == "ppcsim" ? harness::PpcRunner::ppcsim : harness::PpcRunner::qemu;

  std::vector<harness::Row> rows = harness::run_suite(options);
  if (rows.empty()) return fail("no deliverable found", bin_dir);

  if (json) {
    // Messages from helper programs may hold bytes that are not UTF-8.
    std::cout << harness::report_json(rows, toolchains).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
  } else {
    harness::print_table(std::cout, rows);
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
