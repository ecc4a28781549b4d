#include "cli_support.hpp"

#include <charconv>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "suite_version.hpp"

namespace suite_cli {
namespace {

// Digits only: decimal, or hexadecimal after 0x.
bool parse_whole(std::string_view s, std::uint64_t& out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

CLI::Option* add_whole_number(CLI::App& app, const std::string& name, std::uint64_t& value, std::uint64_t lo,
                              std::uint64_t hi, const std::string& description) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  auto* option = app.add_option_function<std::string>(
      name,
      [&value, name, lo, hi, range](const std::string& text) {
        std::uint64_t v = 0;
        if (!parse_whole(text, v))
          throw CLI::ValidationError(name, "needs a whole number (" + range + "), not '" + text + "'");
        if (v < lo || v > hi) throw CLI::ValidationError(name, "out of range (" + range + "): " + text);
        value = v;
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

}  // namespace suite_cli
