/*
 * Parses typed integers, keeping the sign apart from the 64-bit magnitude: "-5" becomes negative
 * with magnitude 5, and nothing is ever negated.
 */
#include "numbers.hpp"

#include "whole_number.hpp"

namespace ppcsim {

std::optional<std::uint64_t> parse_unsigned(std::string_view s) { return suite_cli::parse_whole_number(s); }

std::optional<SignedInteger> parse_signed(std::string_view s) {
  SignedInteger r;
  r.negative = !s.empty() && s.front() == '-';
  if (r.negative) s.remove_prefix(1);
  const auto m = parse_unsigned(s);
  if (!m) return std::nullopt;
  r.magnitude = *m;
  return r;
}

}  // namespace ppcsim
