#include "cli_support.hpp"

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "suite_version.hpp"
#include "whole_number.hpp"

namespace suite_cli {

CLI::Option* add_whole_number(CLI::App& app, const std::string& name, std::uint64_t& value, std::uint64_t lo,
                              std::uint64_t hi, const std::string& description) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  auto* option = app.add_option_function<std::string>(
      name,
      [&value, name, lo, hi, range](const std::string& text) {
        const auto parsed = parse_whole_number(text);
        if (!parsed) throw CLI::ValidationError(name, "needs a whole number (" + range + "), not '" + text + "'");
        if (*parsed < lo || *parsed > hi) throw CLI::ValidationError(name, "out of range (" + range + "): " + text);
        value = *parsed;
      },
      description);
  return option->type_name("N");
}

std::string version_text(std::string_view tool) {
  return std::string(tool) + " " + kSuiteVersion + " (commit " + kSuiteCommit + ")";
}

void add_version_flag(CLI::App& app, std::string_view tool) {
  const std::string text = version_text(tool);
  app.add_flag_callback(
      "--version",
      [text] {
        std::cout << text << '\n';
        std::exit(0);
      },
      "print the version and the commit built from, then exit");
}

bool json_requested(int argc, char** argv) {
  for (int k = 1; k < argc; ++k)
    if (std::strcmp(argv[k], "--json") == 0) return true;
  return false;
}

int report_error(std::string_view tool, const std::string& what, bool json, int status) {
  std::cerr << tool << ": " << what << '\n';
  if (json) {
    // Bytes that are not UTF-8 (a file name) are replaced, never a throw.
    const nlohmann::json doc = {{"error", what}};
    std::cout << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    std::cout.flush();
  }
  return status;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, const CommandLineRefusal& refusal) {
  add_version_flag(app, refusal.tool);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help (and CLI11's other requests that end well) print and exit 0.
    if (error.get_exit_code() == 0) return app.exit(error);
    const bool json = app.get_option_no_throw("--json") != nullptr && json_requested(argc, argv);
    return report_error(refusal.tool, std::string(refusal.prefix) + error.what(), json, refusal.status);
  }
  return std::nullopt;
}

}  // namespace suite_cli
