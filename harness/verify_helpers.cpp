#include "verify_helpers.h"

#include <fstream>
#include <iterator>

namespace harness {

Check check_exit_status(const RunOutcome& outcome, int expected) {
  Check check{"exit status " + std::to_string(expected), outcome.exited_with(expected), describe_end(outcome)};
  return check;
}

Check check_value(const std::string& name, ScalarType type, std::int64_t actual, std::int64_t expected) {
  bool equal = actual == expected;
  std::string detail =
      format_value(type, actual) + (equal ? " as expected" : ", expected " + format_value(type, expected));
  return Check{name, equal, detail};
}

Check failed_check(const std::string& name, const std::string& detail) { return Check{name, false, detail}; }

std::optional<std::vector<std::uint8_t>> read_input(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // One read of the whole file: a byte at a time is slow for megabytes.
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (!in) return std::nullopt;
  return bytes;
}

std::int64_t scalar_of(const DecodedGlobals& globals, const std::string& name) {
  auto found = globals.find(name);
  return found == globals.end() ? 0 : found->second.scalar();
}

}  // namespace harness
