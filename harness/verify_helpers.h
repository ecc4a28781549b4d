// Small building blocks for the kernels' verify functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kernel_entry.h"

namespace harness {

// "exit status N": passes when the run exited with `expected`.
Check check_exit_status(const RunOutcome& outcome, int expected);

// Passes when `actual` equals `expected`; the detail shows both, formatted for `type`.
Check check_value(const std::string& name, ScalarType type, std::int64_t actual, std::int64_t expected);

// A failed check, for a reference that could not be computed.
Check failed_check(const std::string& name, const std::string& detail);

// The whole content of an input file, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_input(const std::filesystem::path& path);

// The value of a scalar global; 0 when it is missing (the runner only calls
// verify once every catalogue global has been decoded).
std::int64_t scalar_of(const DecodedGlobals& globals, const std::string& name);

}  // namespace harness
