#include "numbers.hpp"

#include <charconv>

namespace ppcsim {

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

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
