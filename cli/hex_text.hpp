// Hexadecimal text the way every tool of the suite prints numbers: lowercase
// digits, "0x" and eight digits for a 32-bit word.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace suite_text {

// The bare digits, zero-padded to at least `width`.
inline std::string hex_digits(std::uint64_t value, int width = 0) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llx", width, static_cast<unsigned long long>(value));
  return text;
}

// "0x" and the shortest digits: 0x0, 0x1f.
inline std::string hex(std::uint64_t value) { return "0x" + hex_digits(value); }

// "0x" and eight digits: 0x0000001f.
inline std::string hex32(std::uint32_t value) { return "0x" + hex_digits(value, 8); }

}  // namespace suite_text
