// Integers as people type them on a command line or in a spec: decimal or
// 0x-prefixed hexadecimal, with a sign only where a value may be negative.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ppcsim {

// Digits only (decimal, or hex after 0x); nothing else, nothing empty.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

struct SignedInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
// An optional '-' followed by what parse_unsigned takes.
std::optional<SignedInteger> parse_signed(std::string_view text);

}  // namespace ppcsim
