// embed: turns an input file into the in_Data/ARR_SIZE definitions that a
// kernel program compiles in.
//
//   embed --type u8|i16 --count N [--arr-size M] INPUT OUTPUT
//
// Takes the first N elements of INPUT; ARR_SIZE is M (default N, at most N).
// Errors are one line on stderr and a non-zero exit, with OUTPUT untouched.

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cli_support.hpp"
#include "element_type.hpp"
#include "embed_error.hpp"
#include "format_fragment.hpp"
#include "read_elements.hpp"
#include "write_atomically.hpp"

namespace {

struct Arguments {
  std::string type;
  std::string count;
  std::string arr_size;
  std::string input;
  std::string output;
};

std::uint32_t parse_count(const std::string& text, const char* name) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    throw EmbedError{std::string(name) + " is not a whole number below 2^32", text};
  }
  return value;
}

void run(const Arguments& args) {
  const std::optional<ElementType> type = parse_element_type(args.type);
  if (!type) throw EmbedError{"unknown element type (expected u8 or i16)", args.type};
  const std::uint32_t count = parse_count(args.count, "count");
  if (count == 0) {
    throw EmbedError{"count must be at least 1 (an empty array is not valid C++)", args.count};
  }
  std::uint32_t arr_size = count;
  if (!args.arr_size.empty()) {
    arr_size = parse_count(args.arr_size, "arr-size");
    if (arr_size > count) {
      throw EmbedError{"arr-size exceeds the count " + std::to_string(count), args.arr_size};
    }
  }
  // Writing the fragment over the input would destroy it.
  std::error_code same_error;
  if (std::filesystem::equivalent(args.input, args.output, same_error)) {
    throw EmbedError{"OUTPUT is the INPUT file", args.output};
  }
  const auto values = read_elements(args.input, *type, count);
  const std::string name = std::filesystem::path(args.input).filename().string();
  write_atomically(args.output, format_fragment(name, *type, values, arr_size));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes a C++ fragment defining in_Data and ARR_SIZE from an input file."};
  Arguments args;
  app.add_option("--type", args.type, "element type: u8 (bytes) or i16 (16-bit, little-endian)")->required();
  app.add_option("--count", args.count, "number of elements taken from the start of INPUT")->required();
  app.add_option("--arr-size", args.arr_size, "value of ARR_SIZE (default: the count)");
  app.add_option("INPUT", args.input, "input file")->required();
  app.add_option("OUTPUT", args.output, "C++ fragment to write")->required();
  if (const auto status = suite_cli::parse_command_line(app, argc, argv, {.tool = "embed"})) return *status;
  try {
    run(args);
  } catch (const EmbedError& e) {
    std::fprintf(stderr, "embed: %s: %s\n", e.what.c_str(), e.subject.c_str());
    return 1;
  }
  return 0;
}
