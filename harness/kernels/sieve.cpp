#include "sieve.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../verify_helpers.h"
#include "sieve_reference.h"

namespace harness {

namespace {

// The values of a one-field global; empty when it is missing. A reference,
// not a copy: the results are half a million values.
const std::vector<std::int64_t>& values_of(const DecodedGlobals& globals, const std::string& name) {
  static const std::vector<std::int64_t> none;
  auto found = globals.find(name);
  if (found == globals.end() || found->second.fields.empty()) return none;
  return found->second.fields.front().values;
}

// Passes when `actual[from, to)` equals `expected[from, to)`; the detail names
// the first entry that differs.
Check check_range(const std::string& name, const std::vector<std::int64_t>& actual,
                  const std::vector<std::int32_t>& expected, std::size_t from, std::size_t to) {
  if (actual.size() != expected.size())
    return failed_check(name, std::to_string(actual.size()) + " entries, expected " + std::to_string(expected.size()));
  for (std::size_t i = from; i < to; ++i) {
    if (actual[i] != expected[i])
      return failed_check(name, "results[" + std::to_string(i) + "] is " + std::to_string(actual[i]) + ", expected " +
                                    std::to_string(expected[i]));
  }
  return Check{name, true, std::to_string(to - from) + " entries as expected"};
}

std::vector<Check> verify_sieve(const VerifyContext& context) {
  // Computed once by trial division, independently of any sieve.
  static const std::vector<std::int32_t> expected = sieve::expected_results();
  static const std::size_t prime_count =
      static_cast<std::size_t>(std::count_if(expected.begin(), expected.end(), [](std::int32_t v) { return v != 0; }));

  std::vector<Check> checks;
  checks.push_back(check_exit_status(context.outcome, 0));

  const std::vector<std::int64_t>& results = values_of(context.globals, "results");
  checks.push_back(check_range("results lists the " + std::to_string(prime_count) + " primes below " +
                                   std::to_string(sieve::sieve_limit) + " in order",
                               results, expected, 0, prime_count));
  checks.push_back(
      check_range("results is zero after the last prime", results, expected, prime_count, expected.size()));

  const std::vector<std::int64_t>& m = values_of(context.globals, "m");
  if (m.size() != 2) {
    checks.push_back(failed_check("m is 0, 1", std::to_string(m.size()) + " words, expected 2"));
  } else {
    checks.push_back(check_value("m[0] is 0", ScalarType::i32, m[0], 0));
    checks.push_back(check_value("m[1] is 1", ScalarType::i32, m[1], 1));
  }
  return checks;
}

std::vector<KeyResult> sieve_key_results(const VerifyContext& context) {
  const DecodedGlobals& globals = context.globals;
  const std::vector<std::int64_t>& results = values_of(globals, "results");
  const auto listed_end = std::find(results.begin(), results.end(), 0);
  const std::int64_t listed = listed_end - results.begin();
  const std::int64_t largest = listed > 0 ? *(listed_end - 1) : 0;
  return {
      {"prime_count", listed, std::to_string(listed)},
      {"largest_prime", largest, format_value(ScalarType::i32, largest)},
  };
}

}  // namespace

const KernelEntry& sieve_kernel() {
  static const KernelEntry entry{
      "sieve",
      {{"sieve-x86-64", Target::x86_64}, {"sieve-ppc", Target::ppc}},
      {
          scalar_global("results", ScalarType::i32, sieve::sieve_limit),
          scalar_global("m", ScalarType::i32, 2),
      },
      verify_sieve,
      sieve_key_results,
  };
  return entry;
}

}  // namespace harness
