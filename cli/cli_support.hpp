// What every command-line tool of the suite does the same way: the parse
// step, whole-number options checked against a range, --version, and errors
// that stay one line on stderr and, under --json, one JSON object on stdout.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace suite_cli {

// Adds an option that takes a whole number, decimal or 0x hexadecimal,
// within [lo, hi], into `value`. Signs, empty values, octal-looking leading
// zeros' other readings, fractions and values out of range are refused with
// a message naming the option, the value and the range.
CLI::Option* add_whole_number(CLI::App& app, const std::string& name, std::uint64_t& value, std::uint64_t lo,
                              std::uint64_t hi, const std::string& description);

// Adds --version, printing "TOOL VERSION (commit HASH)" and exiting 0.
void add_version_flag(CLI::App& app, std::string_view tool);
std::string version_text(std::string_view tool);

// Whether --json is among the arguments, for errors met before (or while)
// the command line is parsed.
bool json_requested(int argc, char** argv);

// "TOOL: WHAT" on stderr; under json also {"error": WHAT} on stdout.
// Returns status.
int report_error(std::string_view tool, const std::string& what, bool json, int status);

// How a tool refuses a bad command line: "TOOL: PREFIX<reason>" through
// report_error (the JSON object only where the tool has --json), then
// exit status `status`.
struct CommandLineRefusal {
  std::string_view tool;
  int status = 2;
  std::string_view prefix = "bad command line: ";
};

// The parse step every tool shares: adds --version, parses, prints --help.
// Returns nothing to go on, else the status to exit with (0 after --help).
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv, const CommandLineRefusal& refusal);

}  // namespace suite_cli
